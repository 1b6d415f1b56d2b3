// The shell's user unit nexil.service in the user's unit directory: its text
// made from the payload's template, kept in step with the install mode, and
// the files a removal may delete. Nothing here touches a file that is not
// the program's own: a masked unit, one a package or Nix provides, or a
// drop-in the user wrote is refused with a message instead.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::session {

// The first bytes of a drop-in this program wrote; any other override.conf
// is the user's.
inline constexpr std::string_view kManagedDropIn = "# Managed locally:";

// One file a removal may delete, as it was when the removal was planned.
struct removalEntry {
  std::string path;
  std::string link;       // its link text when it is a symbolic link
  struct stat info {};    // lstat of the path at planning time
  std::string data;       // its bytes when it is a regular file

  // Still the same file (device and inode), not protected, with the same
  // link text or bytes.
  bool unchanged() const;
};

struct ServiceUnit {
  std::string asset;     // <payload root>/assets/systemd/nexil.service, or empty
  std::string dir;       // <config home>/systemd/user
  std::string launcher;  // the program the unit runs
  std::string mode;      // "repo-link", "package-managed", or a copy mode

  struct Content {
    std::string unit;
    std::string dropIn;  // repo-link mode only
  };
  std::expected<Content, std::string> content() const;

  struct LegacyPin {
    std::string path;  // dir/nexil.service.d/compositor.conf
    std::string text;  // without its pin lines
    bool found = false;
  };
  std::expected<LegacyPin, std::string> legacyPin() const;

  std::expected<bool, std::string> NeedsSync() const;
  // Whether files changed; the caller reloads the manager.
  std::expected<bool, std::string> Sync() const;

  // At most the unit, then the managed drop-in.
  std::expected<std::vector<removalEntry>, std::string> removalPlan() const;
};

// The launcher in the form an Exec line's program word takes.
std::expected<std::string, std::string> serviceExec(const std::string& launcher);

// Links followed: /dev/null (masked) or under /nix/store/, or in a
// directory under /nix/store/.
bool protectedUnitFile(const std::string& path);

// A regular file, not reached through a link, holding exactly `bytes`.
bool fileEquals(const std::string& path, std::string_view bytes);

// Puts a complete file (or, with a non-empty `linkTarget`, a symbolic link)
// at `path` by one rename from a `.nexil-unit-*` directory beside it.
std::expected<void, std::string> writeUnitFile(const std::string& path, std::string_view bytes,
                                               const std::string& linkTarget);

}  // namespace nexil::session
