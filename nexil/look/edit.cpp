/*
 * Reads and rewrites the settings file. Edit makes the directory, takes the lock, then loops: read
 * the bytes, parse them, let the callback change the object, and write the result only if the
 * bytes on disk are still those read. The lock is held across all the tries. The loaders share the
 * same bounded read and parser but take no lock, and shellDefaults turns their errors into an
 * empty result.
 */
#include "nexil/look/edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/fd.h"
#include "base/fault.h"
#include "base/file_writer.h"
#include "base/lock_in.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/deps/deps_command.h"
#include "nexil/look/config_path.h"

namespace nexil::look {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLockWait = 5s;
// Reads, edits and re-checks before the edit gives up on a file that
// keeps changing under it.
constexpr int kEditTries = 5;

std::string sysError(const std::string& op, const std::string& path, int e) {
  return op + " " + path + ": " + base::proc::ErrnoText(e);
}

// The bytes of the file, none when it does not exist, or the read's error.
std::expected<std::optional<std::string>, std::string> readSettings(const std::string& path) {
  auto bytes = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kSettingsMaxBytes});
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const base::ReadError& e = bytes.error();
  switch (e.step) {
    case base::ReadError::Step::Open:
      // Only a missing file counts as empty settings; other open errors stop the edit, so
      // unreadable settings are not replaced by new ones.
      if (e.code == ENOENT) return std::optional<std::string>();
      return std::unexpected(sysError("open", path, e.code));
    case base::ReadError::Step::NotRegular:
      if (e.directory) return std::unexpected(sysError("read", path, EISDIR));
      return std::unexpected(path + " is not a regular file");
    case base::ReadError::Step::TooLarge:
      // The size is written out here and has to follow kSettingsMaxBytes.
      return std::unexpected(path + " is larger than 16 MiB");
    case base::ReadError::Step::Read:
      break;
  }
  return std::unexpected(sysError("read", path, e.code));
}

// The lock descriptor, unlocked and then closed on every way out.
struct Held {
  base::Fd file;
  // Set once the lock is obtained, so a failed open or wait unlocks nothing.
  bool locked = false;
  explicit Held(int fd) : file(fd) {}
  ~Held() {
    if (locked) ::flock(file.fd, LOCK_UN);
  }
};

}  // namespace

std::expected<Object, std::string> parseObject(const std::string& path, const std::string& bytes) {
  auto value = Parse(bytes);
  if (!value) return std::unexpected(path + ": " + value.error());
  if (value->kind != Value::Kind::Object) return std::unexpected(path + " is not a JSON object");
  return std::move(value->object);
}

// Works from the nearest existing parent downwards: for /a/b/c with only /a present, the calls
// recurse up to /a, then make /a/b and /a/b/c. An empty path, or one that is its own parent, ends
// the recursion.
std::expected<void, std::string> makeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = base::dir_name(dir);
  if (parent != dir) {
    if (auto r = makeDirs(parent, mode); !r) return r;
  }
  // Another process may create the directory between the stat and this call, so EEXIST is
  // accepted.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(sysError("mkdir", dir, errno));
  return {};
}

// The callback can run up to five times, each time on a freshly parsed object, so it must not
// count on being called once or carry over results from an earlier try.
std::expected<void, std::string> Edit(const std::string& path, const EditChange& change) {
  // Has to come before the lock, whose file lives in the same directory.
  if (auto made = makeDirs(base::dir_name(path)); !made) return made;
  const std::string lockPath = path + ".lock";
  Held lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.file.fd < 0) return std::unexpected(sysError("open", lockPath, errno));
  if (const int e = base::lock_within(lock.file.fd, kLockWait); e != 0) {
    if (e == ETIMEDOUT) return std::unexpected(base::lock_wait_ran_out(lockPath, kLockWait));
    return std::unexpected(sysError("flock", lockPath, e));
  }
  lock.locked = true;

  // The running shell writes the file without the lock: what it wrote
  // after the read is found just before the rename, and the edit is made
  // again on what it wrote.
  for (int attempt = 1;; ++attempt) {
    auto bytes = readSettings(path);
    if (!bytes) return std::unexpected(bytes.error());
    Object object;
    mode_t mode = 0644;
    if (*bytes) {
      auto parsed = parseObject(path, **bytes);
      if (!parsed) return std::unexpected(parsed.error());
      object = std::move(*parsed);
      // stat follows a link, so the file that replaces the link takes the mode of the link's
      // target.
      if (struct stat st {}; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }

    auto changed = change(object);
    if (!changed) return std::unexpected(changed.error());
    // Without a change nothing is written, and a missing file stays missing.
    if (!*changed) return {};
    // Tells a refusal by verify, which is worth another try, from a real write error, which ends
    // the edit.
    bool moved = false;
    base::WriteOptions options;
    options.durable = true;
    options.replace_link = true;
    options.file_mode = mode;
    // Fault seam: "look_edit_changed" finds the file changed, as a shell
    // writing it meanwhile would leave it.
    options.verify = [&]() -> std::expected<void, std::string> {
      auto now = readSettings(path);
      // Compares optionals: missing then and missing now is equal, while a file that has appeared
      // or vanished since the read counts as changed. So does one that can no longer be read.
      if (now && *now == *bytes && !base::fault::point("look_edit_changed")) return {};
      moved = true;
      return std::unexpected(path + " changed while it was being written");
    };
    auto w = base::write_file(path, Format(object), options);
    if (w) return {};
    if (!moved) return std::unexpected(base::describe(w.error()));
    if (attempt == kEditTries)
      return std::unexpected("the shell kept changing " + path + " while it was being written; try again");
  }
}

std::expected<Object, std::string> loadConfigFile(const std::string& path) {
  auto bytes = readSettings(path);
  // A missing file and a failed read give the same message; the cause of the failure is dropped.
  if (!bytes || !*bytes) return std::unexpected("no config at " + path);
  return parseObject(path, **bytes);
}

std::expected<Object, std::string> loadConfig() { return loadConfigFile(ConfigPath()); }

std::optional<Object> shellDefaults() {
  const std::string path = deps::installedFile({"defaults", "config.json"});
  if (path.empty()) return std::nullopt;
  auto object = loadConfigFile(path);
  if (!object) return std::nullopt;
  return std::move(*object);
}

}  // namespace nexil::look
