// Live instances of the shell in the runtime's per-user directory
// (<runtime dir>/quickshell/by-pid, by-shell/nexil), and signalling them.
// Every answer is a fresh snapshot: instances come and go while we look.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "nexil/shell/process.h"

namespace nexil::shell {

// XDG_RUNTIME_DIR, else /run/user/<uid>.
std::string runtimeDir();

// The pids of live runtime processes that hold their instance lock and run
// `entry` (a shell.qml) on `display`; an empty display matches any.
std::vector<pid_t> instances(const std::string& entry, const std::string& display);

// Whether one of the instances accepts a connection on its ipc.sock within
// 200 ms.
bool runningIPC(const std::vector<pid_t>& pids);

bool Running(const std::string& dir);
bool RunningOnDisplay(const std::string& dir, const std::string& display);

// The executable of a live instance of this shell.
std::optional<std::string> RunningExe();

// RunningExe, else LaunchRuntime.
std::string Runtime(const std::string& dataDir, const ProgramLookup& lookPath);

// Sends SIGTERM to every instance of `entry` on the display.
std::optional<std::string> StopDisplay(const std::string& entry, const std::string& display);

// Sends `sig` to those of `pids` that are still instances of `entry` on the
// display, checked again just before each signal.
std::optional<std::string> SignalDisplay(const std::string& entry, const std::string& display,
                                         const std::vector<pid_t>& pids, int sig);

}  // namespace nexil::shell
