#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void service(checker&, step& s) { unbuiltCheck(s, "Checking user service"); }

}  // namespace nexil::doctor
