#include "nexil/cmd/cli_stage.h"

#include "base/writer.h"
#include "nexil/prebuilt/cli_stage.h"

namespace nexil::cmd {

std::optional<int> cliStageWord(Args words) {
  // The script waits for the answer; nothing here cancels it.
  return prebuilt::CLIStageCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                   base::proc::Stderr());
}

}  // namespace nexil::cmd
