#include "nexil/cmd/runtime_maintenance.h"

#include "base/writer.h"
#include "nexil/payload/maintenance.h"

namespace nexil::cmd {

std::optional<int> runtimeMaintenanceWord(Args words) {
  // The script waits for the answer; nothing here cancels it.
  return payload::MaintenanceCommand(payload::Context{}, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
