#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void versionTracking(checker&, step& s) { unbuiltCheck(s, "Checking version tracking"); }

}  // namespace nexil::doctor
