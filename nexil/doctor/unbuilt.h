// Services of the installation environment this build does not have yet.
// Those that can fail return an error naming what is missing, which their
// caller reports as it reports every error of that service. Those that
// answer with an exit status write the message themselves and give 1.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"
#include "base/writer.h"

namespace nexil::doctor {

// The running shell's performance report.
int PerfSnapshot(const Env& env, base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::doctor
