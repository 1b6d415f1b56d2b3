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
#include "nexil/doctor/preflight.h"
#include "base/writer.h"

namespace nexil::doctor {

// The running shell's performance report.
int PerfSnapshot(const Env& env, base::proc::Writer& out, base::proc::Writer& err);
// Rebuilds Quickshell against the installed Qt, reporting to `out`.
int FixABI(const Env& env, bool yes, base::proc::Writer& out);
// Whether the machine has a render node the shell can draw with.
Preflight GraphicsPreflight(const Lookup& getenv);
// Whether a Void release of this architecture and libc is supported.
Preflight VoidReleaseProfile(const Lookup& getenv);

}  // namespace nexil::doctor
