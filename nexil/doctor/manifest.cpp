#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void manifest(checker&, step& s) { unbuiltCheck(s, "Checking file manifest"); }

}  // namespace nexil::doctor
