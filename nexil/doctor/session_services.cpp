#include "nexil/doctor/checks.h"

namespace nexil::doctor {

void sessionServices(checker&, step& s) { unbuiltCheck(s, "Checking session services"); }

}  // namespace nexil::doctor
