#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void repo(checker&, step& s) { unbuiltCheck(s, "Checking repo checkout"); }
void criticalFiles(checker&, step& s) { unbuiltCheck(s, "Checking critical files"); }
void scriptPermissions(checker&, step& s) { unbuiltCheck(s, "Checking script permissions"); }

}  // namespace nexil::doctor
