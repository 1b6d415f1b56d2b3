/*
 * Chooses the configuration directory from the environment and what exists on disk, and copies
 * directory trees. The copy keeps a stack of open directories: enter creates the target and pushes
 * a level, the loop reads one entry at a time from the deepest level, and a finished listing is
 * popped so that its parent resumes. Errors travel as errno-based codes up to the caller.
 */
#include "accel/session/apps/config_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/file_writer.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::apps {

namespace {

// A plugin's files are pages, scripts and icons.
constexpr std::size_t kMaxCopiedFile = 256u << 20;

// Follows links, so a link to a directory counts and a dangling one does not; is_link looks at the
// link itself.
bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A value that is not valid UTF-8 is treated as if the variable were unset.
const char* utf8_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && base::utf8::valid(v) ? v : nullptr;
}

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

std::expected<void, std::error_code> copy_file(const std::string& source, const std::string& target) {
  base::ReadOptions read;
  read.regular_only = true;
  read.follow_link = true;
  read.max_bytes = kMaxCopiedFile;
  auto bytes = base::read_file(source, read);
  if (!bytes) return std::unexpected(errno_code(bytes.error().os_code()));
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(errno_code(errno));
  base::WriteOptions write;
  // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
  // bits.
  write.file_mode = st.st_mode & 07777;
  if (auto w = base::write_file(target, *bytes, write); !w) return std::unexpected(errno_code(w.error().code));
  return {};
}

}  // namespace

std::string shell_config_dir() {
  const std::string config = base::xdg_dir(utf8_env("XDG_CONFIG_HOME"), base::home_dir(utf8_env("HOME")), ".config");
  const std::string legacy = base::join_path(config, "vivid-lattice");
  const std::string own = base::join_path(config, "nexil");
  // A link left by a migration yields to the new folder; a real older
  // folder is where the user's settings still are.
  if (is_link(legacy) && is_dir(own)) return own;
  if (is_dir(legacy)) return legacy;
  return own;
}

std::expected<void, std::error_code> copy_tree(const std::string& source, const std::string& target) {
  // Open listings, deepest last: a deep tree costs no stack.
  struct Level {
    // The deleter closes the directory on pop and on every early return, so an error leaves no
    // listing open.
    std::unique_ptr<DIR, int (*)(DIR*)> dir;
    std::string source, target;
  };
  std::vector<Level> levels;
  auto enter = [&](const std::string& from, const std::string& to) -> std::expected<void, std::error_code> {
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
    DIR* d = ::opendir(from.c_str());
    if (d == nullptr) return std::unexpected(errno_code(errno));
    levels.push_back({{d, ::closedir}, from, to});
    return {};
  };
  if (auto r = enter(source, target); !r) return r;
  while (!levels.empty()) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(levels.back().dir.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(errno_code(errno));
      levels.pop_back();
      continue;
    }
    // Copied because the entry's storage may be reused by a later readdir or freed by closedir.
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string from = base::join_path(levels.back().source, name);
    const std::string to = base::join_path(levels.back().target, name);
    bool directory = e->d_type == DT_DIR;
    // Some file systems do not report a type. lstat then keeps the same rule as d_type: a link to
    // a directory is not a directory and is not descended into.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (::lstat(from.c_str(), &st) != 0) return std::unexpected(errno_code(errno));
      directory = S_ISDIR(st.st_mode);
    }
    auto r = directory ? enter(from, to) : copy_file(from, to);
    if (!r) return r;
  }
  return {};
}

}  // namespace accel::apps
