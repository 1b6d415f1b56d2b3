#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void launcher(checker&, step& s) { unbuiltCheck(s, "Checking launcher"); }

}  // namespace nexil::doctor
