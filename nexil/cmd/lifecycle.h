// The lifecycle commands (start, stop, kill, restart, run): the shell of one
// payload directory on the current display, through the user's systemd
// unit, the runit user service or started directly, one operation at a
// time per directory and display. Other commands accept the same `-c PATH`
// and start the shell quietly through the same entry.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"
#include "nexil/session/env.h"
#include "nexil/session/systemd.h"

namespace nexil::cmd {

struct LifecycleOptions {
  std::string configDir;
  bool foreground = false;
  bool quiet = false;
  bool debug = false;
  bool ok = false;
};

// `-c`/`--config DIR` for every command (DIR non-empty, the last wins),
// `-q`/`--quiet` only for restart, `--debug`, `--daemon`, `--foreground`
// only for run; anything else is not ok.
LifecycleOptions parseLifecycle(const std::string& command, Args args);

// Parses, then runs the command; bad arguments print the usage lines.
std::optional<int> runLifecycle(const std::string& command, Args args);

// The command-word handler of start, stop, kill and restart.
std::optional<int> lifecycleWord(Args words);

// Runs the command; errors are printed with the command's prefix. A quiet
// start (command "start", quiet) is what other commands use to make sure
// the shell runs: 0 when it was started or already running.
std::optional<int> runLifecycleOptions(const std::string& command, const std::string& configDir, bool foreground,
                                       bool quiet, bool debug);

// The shell directory a command acts on: the given one, else the first
// installed candidate already running on the display, else the first
// installed candidate.
std::expected<std::string, std::string> lifecycleDir(const std::string& dir, const std::string& display,
                                                     const std::vector<std::string>& candidates);

// Whether the manager runs in this session's display.
bool sameDisplay(const session::Env& env, session::Systemd& manager);

// Polls `done` every 100 ms for up to 10 s.
std::expected<void, std::string> waitLifecycle(const std::function<bool()>& done);

// Until no instance of the shell is left on the display.
std::expected<void, std::string> waitStopped(const std::string& entry, const std::string& display);

// <runtime dir>/nexil/lifecycle-<24 hex digits of the directory and
// display>.lock
std::string lifecycleLockPath(const std::string& runtimeDir, const std::string& shellDir, const std::string& display);

// The lifecycle lock, held until it goes; never blocks.
class LifecycleLock {
 public:
  static std::expected<LifecycleLock, std::string> take(const std::string& path);
  LifecycleLock(LifecycleLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LifecycleLock& operator=(LifecycleLock&&) = delete;
  LifecycleLock(const LifecycleLock&) = delete;
  ~LifecycleLock();

 private:
  explicit LifecycleLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

inline bool isStopCommand(const std::string& command) { return command == "stop" || command == "kill"; }

}  // namespace nexil::cmd
