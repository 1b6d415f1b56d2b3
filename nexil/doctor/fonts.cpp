#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void fonts(checker&, step& s) { unbuiltCheck(s, "Checking fonts"); }

}  // namespace nexil::doctor
