/*
 * Passes the arguments after the command word to the stages command and returns its status.
 */
#include "nexil/cmd/setup_stages.h"

#include "base/writer.h"
#include "nexil/installer/run.h"

namespace nexil::cmd {

std::optional<int> setupStagesWord(Args words) {
  return installer::SetupStagesCommand(words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
