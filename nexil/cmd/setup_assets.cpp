#include "nexil/cmd/setup_assets.h"

#include "base/writer.h"
#include "nexil/payload/setup_assets.h"

namespace nexil::cmd {

std::optional<int> setupAssetsWord(Args words) {
  // The command sets its own limit; nothing else cancels it.
  return payload::SetupAssetsCommand(payload::Context{}, words.subspan(1), base::proc::Stdout(),
                                     base::proc::Stderr());
}

}  // namespace nexil::cmd
