// `nexil run`: either a command run with a notification
// (`run [--title TEXT]… -- COMMAND…`), or the shell's session entry, or
// the lifecycle's `run`.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// `run … -- COMMAND`: the command with its notification; the usage and 2
// for an empty command.
int runActivity(Args command, const std::string& title);

struct RunServices {
  std::function<int(Args command, const std::string& title)> runActivity;
  std::function<std::optional<int>(Args)> runSession;
  std::function<std::optional<int>(const std::string& word, Args)> runLifecycle;

  // The real ones.
  RunServices();
};

// Pairs of --title/-t and a value, then "--": the command after it and the
// last title. Anything else (a title option without its value included)
// means the arguments are not an activity.
struct RunActivity {
  bool activity = false;
  std::string title;
  Args command;
};
RunActivity readRunActivity(Args rest);

// Declines when the run is neither an activity nor taken by the session
// entry or the lifecycle.
std::optional<int> runWord(Args words);

// The arguments after the word; nothing when every handler declined.
std::optional<int> runRun(Args rest, const RunServices& services = {});

}  // namespace nexil::cmd
