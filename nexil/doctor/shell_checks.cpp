#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void polkit(checker&, step& s) { unbuiltCheck(s, "Checking password prompts"); }
void quickshellLoads(checker&, step& s) { unbuiltCheck(s, "Checking Quickshell"); }
void themeColors(checker&, step& s) { unbuiltCheck(s, "Checking theme colors"); }

}  // namespace nexil::doctor
