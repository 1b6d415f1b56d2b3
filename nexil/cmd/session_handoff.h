// `nexil __session-handoff [MODE]`: the running shell hands its session over
// to the supervisor.
#pragma once

#include "nexil/cmd/handler.h"
#include "nexil/cmd/helper_services.h"
#include "base/writer.h"

namespace nexil::cmd {

std::optional<int> sessionHandoffWord(Args words);

// The arguments after the word.
int runSessionHandoff(Args rest, base::proc::Writer& err, const HelperServices& services = {});

}  // namespace nexil::cmd
