#include "nexil/cmd/snapshot.h"

#include "base/interrupt.h"
#include "base/writer.h"
#include "nexil/installer/snapshot.h"

namespace nexil::cmd {

std::optional<int> snapshotWord(Args words) {
  // No limit of its own: the lease wait sets one, and the copies take as
  // long as the runtime needs.
  // An interruption cancels a creation, whose clean-up then runs.
  base::proc::InterruptScope interrupts;
  return installer::SnapshotCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
