#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void helpers(checker&, step& s) { unbuiltCheck(s, "Checking helpers"); }
void staleQuickshell(checker&, step& s) { unbuiltCheck(s, "Checking stale local quickshell"); }

}  // namespace nexil::doctor
