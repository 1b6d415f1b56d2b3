/*
 * Tries an activity first, then the session entry, then the lifecycle, and stops at the first that
 * takes the arguments.
 */
#include "nexil/cmd/run.h"

#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/session.h"
#include "base/writer.h"
#include "nexil/activity/run.h"

namespace nexil::cmd {

int runActivity(Args command, const std::string& title) {
  if (command.empty()) {
    base::proc::Stderr().write(
        "usage: nexil run [--title TEXT] -- COMMAND [ARGS...]\n"
        "Runs COMMAND here with a notification that follows it: the percentage it\n"
        "prints, or the time so far, then how it ended. Plain \"nexil run\" starts the shell.\n");
    return 2;
  }
  return activity::Run(command, title);
}

RunServices::RunServices()
    : runActivity(cmd::runActivity), runSession(cmd::runSession), runLifecycle(cmd::runLifecycle) {}

// For "--title A -t B -- ls" the title is B and the command is ls; a bare "--" still counts as an
// activity, with an empty command.
RunActivity readRunActivity(Args rest) {
  RunActivity r;
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == "--") {
      r.activity = true;
      r.command = rest.subspan(i + 1);
      return r;
    }
    if ((rest[i] == "--title" || rest[i] == "-t") && i + 1 < rest.size()) {
      r.title = rest[i + 1];
      i += 2;
      continue;
    }
    break;
  }
  // Returns a fresh value, so a title read before the odd word is dropped.
  return {};
}

std::optional<int> runWord(Args words) { return runRun(words.subspan(1)); }

std::optional<int> runRun(Args rest, const RunServices& s) {
  // Comes first, so arguments with a valid "--" never reach the two handlers below.
  if (RunActivity a = readRunActivity(rest); a.activity) return s.runActivity(a.command, a.title);
  if (auto status = s.runSession(rest)) return status;
  if (auto status = s.runLifecycle("run", rest)) return status;
  return std::nullopt;
}

}  // namespace nexil::cmd
