// Calling any function of the running shell by name: the fallback
// `nexil <target> <function> [args…]`, which dispatches only what the
// shell's registry (or the live shell) knows, and the explicit
// `nexil ipc [-c PATH] <target> <function> [args…]`, which passes any call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/handler.h"
#include "nexil/ipc/registry.h"
#include "base/writer.h"

namespace nexil::cmd {

struct NamedCall {
  std::string configPath;
  std::vector<std::string> call;  // target, function, arguments
  bool help = false;
  bool ok = false;
};

// The entry's fallback: handles the arguments unless the first word is an
// option, a helper word, or a command of the table that names no target.
std::optional<int> callIPC(Args args);

NamedCall namedIPCArgs(Args args);
std::optional<int> dispatchNamedIPC(Args args);

// `nexil ipc [-c PATH] <target> <function> [args…]`; without a target and
// a function, the usage line and 2.
std::optional<int> ipcWord(Args words);

// The arguments after the word `ipc`.
NamedCall ipcArgs(Args args);

std::optional<int> dispatchIPC(const std::string& configPath, std::vector<std::string> call, bool explicitCall);

void printTargetHelp(base::proc::Writer& w, const ipc::Target& target);
void unknownTarget(base::proc::Writer& w, const std::string& word, const ipc::Registry* registry);

// Whether the shell's configuration leaves the equaliser panel off.
bool equalizerDisabled(const std::string& configFile);

}  // namespace nexil::cmd
