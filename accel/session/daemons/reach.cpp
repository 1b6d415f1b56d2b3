/*
 * Finds the QML and JavaScript files a shell loads by following import headers and neighbouring
 * components from shell.qml, and sets inotify watches on a source tree. Both jobs are depth-first
 * walks on an explicit stack, and a record of the places already entered ends cycles. scan_file
 * and scan_dir share walk() and add to the caller's sets, so whatever an earlier call visited is
 * not scanned again. Files and directories that cannot be read are passed over without an error.
 */
#include "accel/session/daemons/reach.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "accel/runtime/unitext/text.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::daemons {

namespace {

// A QML file is a few hundred lines; anything far larger is not one.
constexpr std::size_t kMaxQml = 16u << 20;

// An absolute name stands for itself, as in a path join.
std::string join(const std::string& dir, std::string_view name) {
  return !name.empty() && name.front() == '/' ? std::string(name) : base::join_path(dir, name);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives "".
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_dir(const std::string& p) {
  // stat follows links, so a link to a directory counts as one.
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Nothing when the directory cannot be opened, as against an empty list for an empty one. The
// order is whatever readdir gives, so callers that need an order sort.
std::optional<std::vector<std::string>> list(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// Gives a directory reached through different links one name, so that the set of scanned
// directories recognises it.
std::string canonical_or_same(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), std::free);
  return r ? std::string(r.get()) : p;
}

bool module_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// The paths an import header names, in line order.
std::vector<std::string> imports(std::string_view text, const std::string& file_dir, const std::string& root) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = unitext::strip(line);
    if (!t.starts_with("import")) {
      if (t.find('{') != std::string_view::npos) break;
      continue;
    }
    // "import qs.modules.bar" becomes <root>/modules/bar. A bare "import qs" has no dot after it
    // and no quotes, so it names nothing.
    if (const std::size_t qs = t.find(" qs."); qs != std::string_view::npos) {
      std::size_t end = qs + 4;
      while (end < t.size() && module_char(t[end])) ++end;
      std::string name(t.substr(qs + 4, end - qs - 4));
      if (!name.empty()) {
        std::replace(name.begin(), name.end(), '.', '/');
        out.push_back(join(root, name));
      }
      continue;
    }
    const std::size_t open = t.find('"');
    if (open == std::string_view::npos) continue;
    const std::size_t close = t.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    std::string_view quoted = t.substr(open + 1, close - open - 1);
    if (quoted.size() > 4 && quoted.starts_with("root:")) {
      quoted.remove_prefix(5);
      while (quoted.starts_with('/')) quoted.remove_prefix(1);
      out.push_back(join(root, quoted));
    } else {
      out.push_back(join(file_dir, quoted));
    }
  }
  return out;
}

bool component_name(std::string_view name) {
  // Compares the first byte, so capitals outside ASCII do not count.
  return base::utf8::valid(name) && name.size() > 3 && name.front() >= 'A' && name.front() <= 'Z' &&
         name.ends_with(".qml");
}

// The reach walk without recursion: a file or a directory still to scan.
struct File {
  std::string path;
};
struct Dir {
  std::string path;
};
using Work = std::variant<File, Dir>;

void walk(Work first, const std::string& root, PathSet& files, PathSet& dirs) {
  std::vector<Work> stack{std::move(first)};
  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    if (auto* f = std::get_if<File>(&w)) {
      // Entered before it is read, so an unreadable file still counts as reached, and files that
      // import each other do not loop.
      if (!files.insert(f->path).second) continue;
      const std::string dir = parent_of(f->path);
      std::vector<std::string> named;
      base::ReadOptions read;
      read.regular_only = true;
      read.follow_link = true;
      read.max_bytes = kMaxQml;
      // Text that is not UTF-8 yields no imports, but the file's own directory is still scanned.
      if (auto text = base::read_file(f->path, read); text && base::utf8::valid(*text)) {
        named = imports(*text, dir, root);
      }
      // Pushed in reverse, so the directory comes first and the imports in
      // their order, as a recursive walk would take them.
      for (auto it = named.rbegin(); it != named.rend(); ++it) {
        // Only directories are followed. An import of "lib.js" stops here, and scanner_reach()
        // picks up the script from its directory.
        if (is_dir(*it)) stack.push_back(Dir{canonical_or_same(*it)});
      }
      stack.push_back(Dir{dir});
    } else {
      const std::string& dir = std::get<Dir>(w).path;
      if (!dirs.insert(dir).second) continue;
      auto names = list(dir);
      if (!names) continue;
      std::vector<std::string> paths;
      for (const auto& name : *names) {
        std::string path = join(dir, name);
        // is_regular keeps out a directory that happens to be called Sub.qml.
        if (component_name(name) && is_regular(path)) paths.push_back(std::move(path));
      }
      // Sorted, then pushed in reverse, so that files are popped by name whatever order the
      // directory was listed in.
      std::sort(paths.begin(), paths.end());
      for (auto it = paths.rbegin(); it != paths.rend(); ++it) stack.push_back(File{*it});
    }
  }
}

}  // namespace

void scan_file(const std::string& file, const std::string& root, PathSet& files, PathSet& dirs) {
  walk(File{file}, root, files, dirs);
}

void scan_dir(const std::string& dir, const std::string& root, PathSet& files, PathSet& dirs) {
  walk(Dir{dir}, root, files, dirs);
}

PathSet scanner_reach(const std::string& root) {
  PathSet files, dirs;
  const std::string shell = join(root, "shell.qml");
  struct stat st{};
  if (::stat(shell.c_str(), &st) != 0) return files;
  scan_file(shell, root, files, dirs);
  // Scripts are added after the walk, once every directory is known; they are not read for
  // imports.
  for (const std::string& dir : dirs) {
    auto names = list(dir);
    if (!names) continue;
    for (const auto& name : *names) {
      const std::size_t dot = name.rfind('.');
      // A dot at 0 means the name has no stem: ".js" is left out, while ".hidden.js" counts.
      if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "js") files.insert(join(dir, name));
    }
  }
  return files;
}

void add_tree(int inotify_fd, const std::string& dir, WatchTable& watches, const std::vector<std::string>& skip) {
  // Directories entered in this call, by device and inode: a cycle of
  // links ends instead of watching for ever.
  std::set<std::pair<dev_t, ino_t>> entered;
  std::vector<std::string> stack{dir};
  while (!stack.empty()) {
    const std::string path = std::move(stack.back());
    stack.pop_back();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!entered.emplace(st.st_dev, st.st_ino).second) continue;
    // An inotify watch does not reach into subdirectories, so each directory needs its own.
    const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    // The kernel returns the same number for a directory already watched, so a later call replaces
    // the path stored for it. When the watch fails, the directories below are still tried.
    if (wd >= 0) watches.insert_or_assign(wd, path);
    auto names = list(path);
    if (!names) continue;
    std::vector<std::string> children;
    for (const auto& name : *names) {
      const std::string child = join(path, name);
      // Compares bare names at any depth below dir; dir itself is not checked.
      const bool skipped = base::utf8::valid(name) && std::find(skip.begin(), skip.end(), name) != skip.end();
      if (!skipped && is_dir(child)) children.push_back(child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

}  // namespace accel::daemons
