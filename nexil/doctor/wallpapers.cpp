#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void wallpapers(checker&, step& s) { unbuiltCheck(s, "Checking wallpapers"); }

}  // namespace nexil::doctor
