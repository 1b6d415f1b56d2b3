#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void dependencies(checker&, step& s) { unbuiltCheck(s, "Checking dependencies"); }

}  // namespace nexil::doctor
