// `nexil doctor --fix-abi`: rebuilds Quickshell against the installed Qt.
#pragma once

#include "base/writer.h"
#include "nexil/doctor/env.h"

namespace nexil::doctor {

// Reports to `out` and rebuilds when the installed Quickshell no longer
// matches the installed Qt; 0 when nothing was to do or the rebuild
// removed the mismatch, 1 otherwise.
int FixABI(const Env& env, bool yes, base::proc::Writer& out);

}  // namespace nexil::doctor
