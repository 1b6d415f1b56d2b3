#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void qtABI(checker&, step& s) { unbuiltCheck(s, "Checking Quickshell/Qt ABI"); }

}  // namespace nexil::doctor
