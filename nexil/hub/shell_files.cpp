// The shell's plugin files: plugins.list, the qmldir files that linked
// plugin trees lack, and the scan file an older hub left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <re2/re2.h>

#include "base/output.h"
#include "base/path.h"
#include "base/read_file.h"
#include "nexil/hub/env.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/qmldir.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

constexpr int kMaxDepth = 16;
constexpr std::string_view kScanFile = "HubScan.qml";
constexpr std::string_view kScanMarker = "// Written by nexil hub";

// The names in a directory in byte order; nothing when it cannot be read.
std::optional<std::vector<std::string>> listNames(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (d == nullptr) {
    ::close(dirfd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class Walk {
 public:
  // The first qmldir write that failed.
  std::optional<Error> failure;

  void run(const std::string& dir, const std::string& modulePath, bool synthesis, int depth) {
    if (depth > kMaxDepth) return;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
      ::close(fd);
      return;
    }
    // Links that lead back into their own tree would have the walk go
    // over the same directories again and again, down to the depth limit
    // (four such links a level are 4^16 walks). Once a walk of a directory
    // has finished, another in the same state writes nothing new, unless
    // it starts nearer the top and so reaches deeper: only that one is
    // made. A walk still under way is not cut short, so which module path
    // a qmldir names stays as the full walk would have it.
    const auto key = std::make_tuple(self.st_dev, self.st_ino, synthesis);
    if (auto done = walked_.find(key); done != walked_.end() && done->second <= depth) {
      ::close(fd);
      return;
    }
    auto names = listNames(fd);
    if (!names) return;

    bool ownQmldir = false;
    std::vector<std::string> qmlFiles;
    for (const auto& name : *names) {
      const std::string path = base::join_path(dir, name);
      const std::string child = base::clean_path(base::join_path(modulePath, name));
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) continue;
        const std::string real = resolved;
        std::free(resolved);
        struct stat to {};
        if (::stat(real.c_str(), &to) != 0) continue;
        if (S_ISDIR(to.st_mode)) {
          run(real, child, true, depth + 1);
        } else if (qmlFileName(name)) {
          qmlFiles.push_back(path);
        }
      } else if (S_ISDIR(st.st_mode)) {
        if (!name.starts_with(".")) run(path, child, synthesis, depth + 1);
      } else if (name == "qmldir") {
        ownQmldir = true;
      } else if (qmlFileName(name)) {
        qmlFiles.push_back(path);
      }
    }
    if (synthesis && !ownQmldir && !qmlFiles.empty()) {
      auto r = writeAtomic(base::join_path(dir, "qmldir"), synthQmldir(modulePath, std::move(qmlFiles)));
      if (!r && !failure) failure = r.error();
    }
    walked_[key] = depth;
  }

 private:
  // The depth each finished walk of a directory started at, per
  // synthesis state.
  std::map<std::tuple<dev_t, ino_t, bool>, int> walked_;
};

// One line per module directory with a plugin.json whose name may appear
// in a module path; byte order.
std::string pluginsList(const std::string& modules) {
  std::string text;
  const int fd = ::open(modules.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return text;
  auto names = listNames(fd);
  if (!names) return text;
  for (const auto& name : *names) {
    if (!RE2::FullMatch(name, tables().modulePath)) continue;
    // The module directory may be a link into the hub's plugins; a
    // plugin.json that is itself a link still counts.
    struct stat st {};
    const std::string manifest = base::join_path(base::join_path(modules, name), "plugin.json");
    if (::lstat(manifest.c_str(), &st) != 0) continue;
    text += name + "\n";
  }
  return text;
}

}  // namespace

Result<> Env::writeShellFiles() const {
  if (Shell.empty()) return {};
  const std::string modules = base::join_path(Shell, "modules");
  Walk walk;
  walk.run(modules, "modules", false, 0);

  auto listed = writeAtomic(base::join_path(Shell, "plugins.list"), pluginsList(modules));

  const std::string scan = base::join_path(Shell, kScanFile);
  if (auto text = base::read_file(scan, detail::bounded(detail::kManifestCap)); text && text->starts_with(kScanMarker)) {
    ::remove(scan.c_str());
  }

  if (walk.failure) return std::unexpected(*walk.failure);
  return listed;
}

void Env::settleShellFiles() const {
  if (Shell.empty()) return;
  struct stat st {};
  if (::stat(Shell.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const std::string path = base::join_path(Shell, "plugins.list");
  const std::string want = pluginsList(base::join_path(Shell, "modules"));
  auto now = base::read_file(path, detail::bounded(detail::kManifestCap));
  // A missing list stands for no modules; one that cannot be read is
  // written again only where it must list some.
  const bool absent = !now && now.error().code == ENOENT;
  bool stale = now ? *now != want : (!absent || !want.empty());
  // A write there first removes the temporaries of writers that are gone,
  // so one whose content is current is made again when any is present.
  if (!stale) {
    if (DIR* dir = ::opendir(Shell.c_str())) {
      for (const dirent* e; !stale && (e = ::readdir(dir)) != nullptr;) {
        stale = std::string_view(e->d_name).starts_with(".hub-write-");
      }
      ::closedir(dir);
    }
  }
  if (!stale) return;
  if (auto r = writeAtomic(path, want); !r) {
    base::err("nexil hub: couldn't write the shell's plugin files: " + r.error().Msg + "\n");
  }
}

void Env::refreshShellFiles() const {
  std::optional<Error> failed;
  try {
    if (auto r = writeShellFiles(); !r) failed = r.error();
  } catch (const std::exception& e) {
    // Out of memory or the like: the operation that asked still stands.
    failed = Error{e.what(), 1};
  }
  if (failed) base::err("nexil hub: couldn't write the shell's plugin files: " + failed->Msg + "\n");
}

}  // namespace nexil::hub
