#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void conflictingServices(checker&, step& s) { unbuiltCheck(s, "Checking conflicting services"); }

void conflictingShells(checker&, step& s) { unbuiltCheck(s, "Checking other shells"); }

}  // namespace nexil::doctor
