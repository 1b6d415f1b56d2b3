#include "nexil/cmd/snapshot_restore.h"

#include "base/interrupt.h"
#include "base/writer.h"
#include "nexil/installer/restore.h"

namespace nexil::cmd {

// The script waits for the answer; the restore's own steps carry their
// limits.
std::optional<int> snapshotRestoreWord(Args words) {
  // An interruption cancels the restore, whose clean-up then runs.
  base::proc::InterruptScope interrupts;
  return installer::SnapshotRestoreCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                           base::proc::Stderr());
}

std::optional<int> snapshotRestoreVerifiedWord(Args words) {
  base::proc::InterruptScope interrupts;
  return installer::SnapshotRestoreVerifiedCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                                   base::proc::Stderr());
}

}  // namespace nexil::cmd
