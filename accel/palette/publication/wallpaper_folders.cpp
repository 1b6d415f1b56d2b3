/*
 * Lists directories and checks file status for two commands, printing results as JSON on standard
 * output and answering through exit codes. Both commands walk directories through list(), which
 * hands each entry and its own type to a callback that filters it. Names and paths that are not
 * valid UTF-8 are dropped before they reach the JSON. Directory order is arbitrary, so the
 * callbacks keep the bytewise smallest path, which makes the chosen picture repeatable. A
 * directory that cannot be opened counts as empty.
 */
#include "accel/palette/publication/wallpaper_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::publication::wallpaper_folders {

namespace detail {

std::optional<std::string_view> extension(std::string_view name) {
  // Without this test the last dot, at index 1, would yield an empty extension. For other names
  // "a.tar.gz" gives "gz", "a." gives an empty extension and ".png" gives none.
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace detail

namespace {

struct FolderInfo {
  std::uint64_t count = 0;
  // Stays empty exactly while count is 0.
  std::string cover;
};

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only A to Z, so the result does not depend on the locale.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  // Both "/a" and "/a/" joined with "b" give "/a/b"; an empty directory leaves the name alone.
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

enum class Type { Directory, Regular, Other, Unknown };

// The entry's own type, a symbolic link not followed.
Type own_type(DIR* d, const dirent* e) {
  switch (e->d_type) {
    case DT_DIR: return Type::Directory;
    case DT_REG: return Type::Regular;
    // Some file systems do not report a type in the listing, so the status call below has to
    // decide.
    case DT_UNKNOWN: break;
    default: return Type::Other;
  }
  struct stat st{};
  if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Type::Unknown;
  if (S_ISDIR(st.st_mode)) return Type::Directory;
  if (S_ISREG(st.st_mode)) return Type::Regular;
  return Type::Other;
}

// Calls `each` with every entry name of `dir` and its type; false when the
// directory cannot be opened.
template <class F>
bool list(const std::string& dir, F&& each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (const dirent* e = ::readdir(d)) {
    // Points into the entry, which the next readdir may overwrite, so a callback must copy what it
    // keeps.
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    each(name, own_type(d, e));
  }
  ::closedir(d);
  return true;
}

bool visible_text(std::string_view name) { return !name.starts_with('.') && base::utf8::valid(name); }

// Extensions are compared without their dot: "jpg" matches "A.JPG", while ".jpg" can match
// nothing. Symbolic links are not counted, since their own type is not Regular.
FolderInfo scan_folder(const std::string& folder, std::span<const std::string> extensions) {
  FolderInfo info;
  list(folder, [&](std::string_view name, Type type) {
    if (!visible_text(name) || type != Type::Regular) return;
    auto ext = detail::extension(name);
    if (!ext || !base::utf8::valid(*ext)) return;
    if (std::none_of(extensions.begin(), extensions.end(), [&](const std::string& x) { return ascii_iequal(*ext, x); })) {
      return;
    }
    std::string picture = join(folder, name);
    if (!base::utf8::valid(picture)) return;
    ++info.count;
    // Bytewise order puts "10.png" before "2.png" and "B.png" before "a.png".
    if (info.cover.empty() || picture < info.cover) info.cover = std::move(picture);
  });
  return info;
}

std::string string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    jsonvalue::write_string(items[i], out);
  }
  return out + "]\n";
}

bool is_picture(std::string_view name) {
  auto ext = detail::extension(name);
  if (!ext) return false;
  for (std::string_view p : {"jpg", "jpeg", "png", "webp"}) {
    if (ascii_iequal(*ext, p)) return true;
  }
  return false;
}

// Folders are tried in the order given and the first one holding a picture wins, even if a later
// one has a smaller path. Returns 1 and prints nothing when none has one.
int first_picture(std::span<const std::string> dirs) {
  for (const std::string& dir : dirs) {
    std::optional<std::string> best;
    list(dir, [&](std::string_view name, Type type) {
      if (type != Type::Regular || !is_picture(name)) return;
      std::string path = join(dir, name);
      if (!base::utf8::valid(path)) return;
      if (!best || path < *best) best = std::move(path);
    });
    if (best) {
      std::string out;
      jsonvalue::write_string(*best, out);
      (void)base::out(out + "\n");
      return 0;
    }
  }
  return 1;
}

}  // namespace

int run_cli(std::span<const std::string> args) {
  if (args.size() < 2 || args[0].empty()) return 2;
  const std::string& dir = args[0];
  const auto extensions = args.subspan(1);
  // The map sorts by path, so the output order is stable.
  std::map<std::string, FolderInfo> folders;
  list(dir, [&](std::string_view name, Type type) {
    if (!visible_text(name) || type != Type::Directory) return;
    std::string folder = join(dir, name);
    // The name is valid by now, but the directory argument in front of it may not be.
    if (!base::utf8::valid(folder)) return;
    // A folder with no matching picture is still reported, with count 0 and an empty cover.
    folders[folder] = scan_folder(folder, extensions);
  });
  std::string out = "{\"folders\":{";
  bool first = true;
  for (const auto& [path, info] : folders) {
    if (!first) out += ',';
    first = false;
    jsonvalue::write_string(path, out);
    out += ":{\"count\":" + std::to_string(info.count) + ",\"cover\":";
    jsonvalue::write_string(info.cover, out);
    out += '}';
  }
  out += "}}\n";
  (void)base::out(out);
  return 0;
}

int run_paths(std::span<const std::string> args) {
  if (args.empty()) return 2;
  const std::string& what = args[0];
  const auto paths = args.subspan(1);
  if (what == "type") {
    if (paths.size() != 1) return 2;
    struct stat st{};
    if (::stat(paths[0].c_str(), &st) != 0) return 2;
    // The answer is the exit code alone; unlike the listings, stat follows symbolic links.
    return S_ISDIR(st.st_mode) ? 0 : S_ISREG(st.st_mode) ? 1 : 2;
  }
  if (what == "missing" || what == "directories") {
    const bool missing = what == "missing";
    std::vector<std::string> found;
    for (const std::string& p : paths) {
      struct stat st{};
      bool known = ::stat(p.c_str(), &st) == 0;
      // An existing file of size 0 also counts as missing. The size is read only once stat has
      // succeeded.
      if (missing ? (!known || st.st_size == 0) : (known && S_ISDIR(st.st_mode))) found.push_back(p);
    }
    (void)base::out(string_array(found));
    return 0;
  }
  if (what == "first") {
    if (paths.empty()) return 2;
    return first_picture(paths);
  }
  return 2;
}

}  // namespace accel::publication::wallpaper_folders
