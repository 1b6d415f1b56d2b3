#include "nexil/cmd/snapshot_restore.h"

#include "base/writer.h"
#include "nexil/installer/restore.h"

namespace nexil::cmd {

// The script waits for the answer; the restore's own steps carry their
// limits.
std::optional<int> snapshotRestoreWord(Args words) {
  return installer::SnapshotRestoreCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                           base::proc::Stderr());
}

std::optional<int> snapshotRestoreVerifiedWord(Args words) {
  return installer::SnapshotRestoreVerifiedCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                                   base::proc::Stderr());
}

}  // namespace nexil::cmd
