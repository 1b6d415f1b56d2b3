#include "nexil/cmd/setup_config.h"

#include "base/writer.h"
#include "nexil/payload/setup_config.h"

namespace nexil::cmd {

std::optional<int> setupConfigWord(Args words) {
  // The command sets the limit of its action itself.
  return payload::SetupConfigCommand(payload::Context{}, words.subspan(1), base::proc::Stdout(),
                                     base::proc::Stderr());
}

}  // namespace nexil::cmd
