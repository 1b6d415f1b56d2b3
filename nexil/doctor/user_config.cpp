#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void userConfig(checker&, step& s) { unbuiltCheck(s, "Checking user config"); }

}  // namespace nexil::doctor
