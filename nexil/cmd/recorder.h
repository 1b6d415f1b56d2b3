// `nexil __recorder-pids` and `nexil __recorder-gsr-pids`: the screen
// recorders this program started in the session, one pid a line; 1 when
// there are none. Arguments are ignored.
#pragma once

#include "nexil/cmd/handler.h"
#include "nexil/cmd/helper_services.h"
#include "base/writer.h"

namespace nexil::cmd {

// Both words.
std::optional<int> recorderListWord(Args words);

int runRecorderList(base::proc::Writer& out, const HelperServices& services = {});

}  // namespace nexil::cmd
