// `nexil cli snapshot-restore` and `nexil cli snapshot-restore-verified`:
// the setup script's native restore of a snapshot, the second followed by
// a verified restart of the shell's user service.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> snapshotRestoreWord(Args words);
std::optional<int> snapshotRestoreVerifiedWord(Args words);

}  // namespace nexil::cmd
