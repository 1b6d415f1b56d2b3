// `nexil service <word>`: administers the user service that runs the shell,
// nexil.service when the user's systemd manager answers, otherwise the
// runit service under <config home>/service/nexil. Unlike the lifecycle
// commands it needs no graphical session and takes no lifecycle lock.
// `status` and `logs` hand the terminal to systemctl or journalctl and pass
// their exit code on; `logs --full` shows the runtime's own log of the shell
// the service runs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/handler.h"
#include "nexil/doctor/env.h"

namespace nexil::cmd {

// Always handled: the arguments after `service`.
std::optional<int> serviceWord(Args words);
int runService(Args args);

// Under runit (the manager is not there at all).
int runRunitService(const doctor::Env& env, const std::string& sub, Args extra);

// How to read the full log of the service's shell: the runtime, its
// arguments, and the environment to run it with (empty: this process's).
struct FullLogPlan {
  std::string exe;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// `mainPid` is the service's main process, 0 when it is not running; the
// candidates are shell directories in the order they are tried.
std::expected<FullLogPlan, std::string> fullServiceLog(pid_t mainPid, const std::vector<std::string>& candidates,
                                                       const std::string& dataHome);

}  // namespace nexil::cmd
