#include "nexil/doctor/unbuilt.h"

namespace nexil::doctor {

namespace {

// Every service of the doctor's checks stops with the same message, so a
// user sees one cause whichever of them a command reached.
Error noChecks() { return {"the doctor's checks are not built into this nexil yet"}; }

int reportNoChecks(base::proc::Writer& out) {
  out.write("nexil doctor: " + noChecks().text + "\n");
  return 1;
}

}  // namespace

int PerfSnapshot(const Env&, base::proc::Writer&, base::proc::Writer& err) { return reportNoChecks(err); }

}  // namespace nexil::doctor
