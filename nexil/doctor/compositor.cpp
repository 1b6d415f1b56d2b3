#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void niriRunning(checker&, step& s) { unbuiltCheck(s, "Checking the compositor"); }

}  // namespace nexil::doctor
