#include "nexil/cmd/user_modifications.h"

#include "base/interrupt.h"
#include "base/writer.h"
#include "nexil/payload/usermods.h"

namespace nexil::cmd {

std::optional<int> userModificationsWord(Args words) {
  // An interruption cancels the action, whose clean-up then runs.
  base::proc::InterruptScope interrupts;
  // The script waits for the answer; nothing here cancels it.
  return payload::UserChangesCommand(payload::Context{}, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
