#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void stateDirectories(checker&, step& s) { unbuiltCheck(s, "Checking state directories"); }

}  // namespace nexil::doctor
