// Filters the application, plugin and widget scanners run over a
// directory listing. Each is a lazy, single-pass sequence: it lists the
// directory as it is walked and yields full paths (the directory joined
// with the entry name) in the order the directory gives them, keeping no
// list of its own; callers that need an order sort what they collect.
// A directory that cannot be listed yields nothing; "." and ".." are never
// entries.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/lazy.h"

namespace accel::apps {

namespace detail {

// Which entries a listing yields.
enum class Keep { Folders, DesktopNames };

// One pass over a directory's entries; listing stops at the first error,
// as an unreadable entry leaves nothing to go on with.
struct ListingCursor {
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };

  std::string dir;
  Keep keep;
  std::unique_ptr<DIR, Close> handle;
  std::string path;
  bool opened = false;

  ListingCursor(std::string dir, Keep keep);
  bool next();
  const std::string& get() const { return path; }
};

}  // namespace detail

using Listing = base::Lazy<detail::ListingCursor>;

// The entries that are directories, links to directories included.
inline Listing folder_entries(std::string dir) {
  return Listing(detail::ListingCursor(std::move(dir), detail::Keep::Folders));
}

// The entries whose name has the extension "desktop": exactly that text
// (case-sensitive) after the name's last '.', which must not be its first
// character. The entry's type is not looked at.
inline Listing desktop_entry_files(std::string dir) {
  return Listing(detail::ListingCursor(std::move(dir), detail::Keep::DesktopNames));
}

}  // namespace accel::apps
