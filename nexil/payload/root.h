// A directory opened once, beneath which every name is resolved. No name
// reaches outside it: `..` stops at the directory itself and a symbolic
// link is followed only while its text keeps the walk inside (an absolute
// link, or one that climbs out, is refused with EXDEV). A final link is
// followed only where a call says so. Every file access of the payload and
// prebuilt code goes through one of these, so that a link planted in a
// runtime directory cannot turn a read or a write elsewhere.
//
// Where the kernel offers it, names are resolved by openat2 with
// RESOLVE_BENEATH (magic links refused); elsewhere by a walk of one
// element at a time, each opened without following links, with the links
// met expanded by hand (at most 40).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/error.h"

namespace nexil::payload {

// A descriptor that closes itself.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the failure of close(2), if any, as "close <name>: …".
  std::expected<void, Error> close(std::string_view name);

 private:
  int fd_ = -1;
};

// How names are resolved. Beneath is openat2 and is taken whenever the
// kernel has it; tests force Walk so that both forms are exercised.
enum class Resolution { Beneath, Walk };

// The form in use in this process.
Resolution resolution();
// Makes every later resolution take `r` (Beneath only where the kernel has
// openat2); for tests.
void forceResolution(Resolution r);
// Back to the kernel's best.
void resetResolution();

class Root {
 public:
  // The directory at `path`; links in `path` itself are followed.
  static std::expected<Root, Error> Open(const std::string& path);

  Root() = default;
  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;

  // Closes the handle; the failure of close(2), if any.
  std::expected<void, Error> Close();

  bool isOpen() const { return static_cast<bool>(dir_); }
  int fd() const { return dir_.fd(); }
  // The path it was opened with, for messages.
  const std::string& path() const { return path_; }

  // open(2) of `name` with `flags` (O_CLOEXEC is added). A final link is
  // refused (ELOOP; with O_PATH the link itself is opened) unless `follow`.
  std::expected<File, Error> open(std::string_view name, int flags, mode_t mode = 0, bool follow = false) const;
  // Read-only, without blocking, a final link not followed.
  std::expected<File, Error> openRead(std::string_view name) const;

  // The status of `name` itself (a final link is not followed).
  std::expected<struct stat, Error> lstat(std::string_view name) const;
  // The status of what `name` leads to, links followed inside.
  std::expected<struct stat, Error> stat(std::string_view name) const;
  std::expected<std::string, Error> readLink(std::string_view name) const;

  // The whole content of the file `name` (final link not followed, opened
  // without blocking). More than `limit` bytes fail with EFBIG.
  std::expected<std::string, Error> readFile(std::string_view name, size_t limit = static_cast<size_t>(-1)) const;

  // The names in the directory `name` ("." for this one), in the order
  // the directory gives them, without "." and "..".
  std::expected<std::vector<std::string>, Error> entries(std::string_view name) const;
  // A handle on the directory `name` beneath this one (final link not
  // followed).
  std::expected<Root, Error> openDir(std::string_view name) const;

  std::expected<void, Error> mkdir(std::string_view name, mode_t mode) const;
  // A file, link or empty directory.
  std::expected<void, Error> remove(std::string_view name) const;
  // renameat2(2); `flags` may hold RENAME_NOREPLACE or RENAME_EXCHANGE.
  std::expected<void, Error> rename(std::string_view from, std::string_view to, unsigned flags = 0) const;
  // A hard link `to` of `from` (a final link of `from` is linked itself).
  std::expected<void, Error> link(std::string_view from, std::string_view to) const;
  std::expected<void, Error> symlink(std::string_view target, std::string_view name) const;

 private:
  File dir_;
  std::string path_;
};

}  // namespace nexil::payload
