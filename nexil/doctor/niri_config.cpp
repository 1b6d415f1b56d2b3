#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void niriConfig(checker&, step& s) { unbuiltCheck(s, "Checking compositor config"); }

}  // namespace nexil::doctor
