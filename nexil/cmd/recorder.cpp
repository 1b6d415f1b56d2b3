/*
 * Gathers the ids into one text and writes it in a single call; an empty list writes an empty text
 * and yields 1.
 */
#include "nexil/cmd/recorder.h"

#include <string>

namespace nexil::cmd {

std::optional<int> recorderListWord(Args) { return runRecorderList(base::proc::Stdout()); }

int runRecorderList(base::proc::Writer& out, const HelperServices& s) {
  std::vector<pid_t> pids = s.recorderPIDs(s.sessionEnv());
  std::string text;
  for (pid_t pid : pids) text += std::to_string(pid) + "\n";
  out.write(text);
  return pids.empty() ? 1 : 0;
}

}  // namespace nexil::cmd
