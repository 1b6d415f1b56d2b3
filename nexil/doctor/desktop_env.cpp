#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void qtTheming(checker&, step& s) { unbuiltCheck(s, "Checking Qt theming"); }
void environment(checker&, step& s) { unbuiltCheck(s, "Checking environment variables"); }
void graphics(checker&, step& s) { unbuiltCheck(s, "Checking graphics renderer"); }

}  // namespace nexil::doctor
