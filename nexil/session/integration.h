// How every writer of this package replaces a file in the user's own
// directories, where the user, a package manager or another run may change
// it at any moment: take a snapshot (identity and whole content) first,
// decide what the file should hold, write a temporary sibling through a
// handle on the directory, re-check that the directory and the file are
// still what was read, and only then move the sibling into place. A file
// changed since its snapshot is left as the other writer left it.
//
// The order a writer keeps: resolve its directories with integrationPath,
// snapshot every file it reads or replaces (installed sources with
// integrationAsset), check copied sources with unchanged(), then publish
// each target; a writer of several targets takes all snapshots before its
// first publication.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nexil/session/env.h"

namespace nexil::session {

// An integration file holds at most this many bytes.
inline constexpr std::size_t kIntegrationMaxBytes = 16u << 20;

struct IntegrationError {
  std::string text;
  // The errno of the system call that failed ("open <path>: ..."), which
  // callers test for (ENOENT of an absent asset, EEXIST of a new file
  // that appeared meanwhile); 0 for the checks' own refusals.
  int code = 0;
};

// Same device and inode, whole mode, size, modification and status-change
// times; two absent values are the same, one absent and one present are not.
bool integrationIdentity(const std::optional<struct stat>& a, const std::optional<struct stat>& b);

struct integrationEntry {
  std::string path;
  // lstat of the path; none when it did not exist.
  std::optional<struct stat> info;
  // A regular file's whole content.
  std::string data;
  // A symbolic link's target text, as stored.
  std::string link;

  // Nothing when the path is still exactly as snapshotted.
  std::expected<void, IntegrationError> unchanged() const;
  // Replaces the path with a regular file holding `body` and the
  // permission bits of `mode`, or, with a non-empty `link`, with a
  // symbolic link to it. True only when the new file or link took the
  // name; a path that did not exist is never replaced by something that
  // appeared there meanwhile. Temporaries that killed publications left
  // in the directory go first. Fault seam (base/fault.h): the process dies
  // at "integration_temporary" once the temporary is complete, and at
  // "integration_placed" once it has taken the name.
  std::expected<bool, IntegrationError> publish(std::string_view body, std::string_view link, mode_t mode) const;
};

// A file or link, examined without following the link. An absent path is
// an entry without `info`; a directory, FIFO, socket or device is refused.
std::expected<integrationEntry, IntegrationError> integrationSnapshot(const std::string& path);

// The regular file `name` (relative, one or more elements) inside `root`,
// opened without leaving `root`; the entry's path is the two joined.
std::expected<integrationEntry, IntegrationError> integrationAsset(const std::string& root, const std::string& name);

// The directory `variable` names in `env`, else HOME joined with
// `fallback`, cleaned; refused unless absolute and free of NUL, CR and LF.
std::expected<std::string, std::string> integrationPath(const Env& env, std::string_view variable,
                                                        std::string_view fallback);

// An exclusive flock on `path`, the lock file of writers that must keep
// each other out for longer than one publication. The file (0600, its
// directory 0755) is made when missing and never removed; a link or any
// other non-regular entry there is refused. The wait, in the lock's
// queue, ends with `deadline` (base's message for a wait that ran out,
// ETIMEDOUT); none waits for as long as it takes. Closing the file
// releases the lock.
class IntegrationLock {
 public:
  IntegrationLock() = default;
  explicit IntegrationLock(int fd) : fd_(fd) {}
  IntegrationLock(IntegrationLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  IntegrationLock& operator=(IntegrationLock&& other) noexcept;
  IntegrationLock(const IntegrationLock&) = delete;
  IntegrationLock& operator=(const IntegrationLock&) = delete;
  ~IntegrationLock() { close(); }

  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

std::expected<IntegrationLock, IntegrationError> integrationLock(
    std::optional<std::chrono::steady_clock::time_point> deadline, const std::string& path);

// The lock "<settings>.lock" beside the shell's settings file, which every
// writer of the file takes, waited for as long as they wait (5 s): base's
// message for a wait that ran out, else "<settings> is locked: <why>", its
// errno kept.
std::expected<IntegrationLock, IntegrationError> settingsLock(const std::string& settings);

// mkdir -p, each directory it makes 0755 whatever the umask; a path that
// already is a directory (or a link to one) needs nothing.
std::expected<void, IntegrationError> integrationMakeDirs(const std::string& dir);

// A path made lexically shortest: duplicate separators, "." and ".."
// elements and a trailing separator removed.
std::string cleanPath(std::string_view path);

namespace detail {
// Test builds only: runs inside publish once the temporary is complete,
// just before the directory and the file are checked again, with the
// target's path; a test changes them there to see the checks refuse. An
// empty function removes it.
void setPublishHook(std::function<void(const std::string& path)> hook);
}  // namespace detail

}  // namespace nexil::session
