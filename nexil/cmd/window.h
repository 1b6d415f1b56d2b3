// `nexil settings-window`, `ferrow-settings-window`, `welcome` and
// `kill-dialog`: the shell's windows that run as shell instances of their
// own, opened in the environment of the shell on this display. A per-window
// lock, and a reservation left in the lock file across the replacement of
// this process by the window, keep two launches of one window apart.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> windowWord(Args words);

// Returns only when no window was started: otherwise this process becomes
// the window.
int runWindow(const std::string& word, Args args);

// The shell a window belongs to: a live instance, or (pid 0) the launch
// environment a lifecycle start would prepare.
struct WindowOwner {
  std::string dir;
  pid_t pid = 0;
  std::string runtime;
  std::vector<std::string> env;
};
std::expected<WindowOwner, std::string> windowOwner(const std::string& dir);

// The error of an operation on a window's lock file; `code` is the errno
// behind it, or 0.
struct WindowError {
  std::string text;
  int code = 0;
};

// An open lock file, held until it goes (or until this process is
// replaced: the descriptor is close-on-exec).
class WindowLock {
 public:
  explicit WindowLock(int fd) : fd_(fd) {}
  WindowLock(WindowLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WindowLock& operator=(WindowLock&&) = delete;
  ~WindowLock();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// <runtimeDir>/nexil/window-<hash>.lock, taken without waiting; held
// elsewhere is the error EWOULDBLOCK.
std::expected<WindowLock, WindowError> windowLock(const std::string& runtimeDir, const std::string& windowPath,
                                                  const std::string& display);
// Whether the reservation names a process that still runs and is the one
// that wrote it (same start time).
std::expected<bool, WindowError> windowPending(const WindowLock& lock);
std::expected<void, WindowError> reserveWindow(const WindowLock& lock, pid_t pid);

// The start time of a process in clock ticks, as /proc prints it; a zombie
// or dead process is ENOENT.
std::expected<std::string, WindowError> procStart(pid_t pid);

namespace detail {
// The owner's environment without its service variables and settings
// overrides, then the caller's settings overrides.
std::vector<std::string> windowEnv(const std::vector<std::string>& owner, const std::vector<std::string>& caller);
// procStart over the text of a stat file.
std::expected<std::string, WindowError> statStart(std::string_view stat);
}  // namespace detail

}  // namespace nexil::cmd
