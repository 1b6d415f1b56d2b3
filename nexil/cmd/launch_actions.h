// The shell's hidden commands that start programs and power the machine:
// each replaces this process with what it starts, so the program takes the
// process slot the shell made, and returns only on failure.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

// The replacement of this process by `path` with `argv` and `env` as its
// whole environment; returns the error only when it failed. Tests put a
// recorder in its place.
using ExecFn = std::function<std::string(const std::string& path, const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env)>;
const ExecFn& realExec();

// argv[0] found through PATH (as it is when it holds a slash), then exec
// with `env`: 2 for an empty vector or name; "nexil launch: <error>" on
// standard error and 127 when it is not found or the exec is refused.
int execApplication(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const ExecFn& exec = realExec());

// The handlers, over the words after their own.
int runExecAt(Args args, const ExecFn& exec = realExec());
int runParentBound(Args args, const ExecFn& exec = realExec());
int runLaunchApp(Args args, const ExecFn& exec = realExec());
int runOpenDirectory(Args args, const ExecFn& exec = realExec());
int runPowerAction(Args args, const ExecFn& exec = realExec());

// A launched application's environment from the session's and the user
// service manager's (absent when it did not answer): the shell's scale,
// render and GPU-policy settings and its own variables dropped, the
// desktop's filled in, PATH merged, the display's taken from the manager.
void applicationEnvironment(session::Env& env, const std::optional<std::map<std::string, std::string>>& manager);

// The desktop id to open a folder with, from the default folder handler
// `handler`: a terminal (or none) sends it to the first installed file
// manager; empty when there is none.
std::string directoryDesktopID(const std::string& handler, const std::function<bool(const std::string&)>& isRegular);

std::optional<int> execAtWord(Args words);
std::optional<int> parentBoundWord(Args words);
std::optional<int> launchAppWord(Args words);
std::optional<int> openDirectoryWord(Args words);
std::optional<int> powerWord(Args words);

}  // namespace nexil::cmd
