// The one way the media features start an outside decoder (ffmpeg,
// magick): at the lowest CPU and I/O priority, in a process group of its
// own that is killed whole at the time limit or on cancellation; and the
// flock on <cache file>.lock that serialises makers of one cache file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace accel::thumbgen {

enum class ErrorKind { Os, NotFound, Interrupted, TimedOut, InvalidInput, BrokenPipe, Other };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  int code = 0;  // errno for operating-system errors
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

Error os_error(int code);
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected(Error{kind, 0, std::move(text)});
}

// `text` as the whole of the file at `path`, created or truncated in place:
// for the cache's own temporary records, which are renamed into place once
// whole.
Result<void> write_text(const std::string& path, const std::string& text);

// A fully built command. A stream is inherited (-1 kept as it is) or taken
// from the given descriptor (e.g. one opened on /dev/null).
struct Command {
  std::string program;  // looked up on PATH when it has no slash
  std::vector<std::string> args;
  int in = -1;
  int out = -1;
  int err = -1;
};

// A path as an argument of ffmpeg or magick: one that does not begin with
// '/' gets "./" in front, so that no file name reads as an option, a
// protocol ("concat:") or a coder ("ephemeral:").
std::string outside_path(const std::string& path);

// How the program ended: `exited` with `code`, or killed by `signal`.
struct Status {
  bool exited = false;
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
};

// Runs `cmd` for at most `limit_seconds` ("media decoder timed out");
// a readable `cancel` descriptor ends it ("media request cancelled").
Result<Status> run_media_command_cancellable(const Command& cmd, std::uint64_t limit_seconds,
                                             std::optional<int> cancel);

// The open lock file with the lock held; closing it releases the lock.
class CacheLock {
 public:
  explicit CacheLock(int fd) : fd_(fd) {}
  CacheLock(CacheLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  CacheLock& operator=(CacheLock&&) = delete;
  CacheLock(const CacheLock&) = delete;
  ~CacheLock();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An exclusive flock on <cache_file>.lock, tried every 10 ms so that a
// cancel is seen between tries; base's message for a lock wait that ran
// out once `limit_seconds` have passed (a limit of 0 tries once).
Result<CacheLock> cache_lock_cancellable(const std::string& cache_file, std::uint64_t limit_seconds,
                                         std::optional<int> cancel);

}  // namespace accel::thumbgen
