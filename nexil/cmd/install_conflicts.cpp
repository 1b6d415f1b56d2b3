#include "nexil/cmd/install_conflicts.h"

#include "base/writer.h"
#include "nexil/installer/conflicts.h"

namespace nexil::cmd {

std::optional<int> installConflictsWord(Args words) {
  // The script waits for the answer; nothing here cancels it.
  return installer::ConflictCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout());
}

}  // namespace nexil::cmd
