#include "nexil/doctor/unbuilt.h"

namespace nexil::doctor {

namespace {

Error missing(const std::string& what) { return {what + " is not built into this nexil yet"}; }

// Every service of the doctor's checks stops with the same message, so a
// user sees one cause whichever of them a command reached.
Error noChecks() { return {"the doctor's checks are not built into this nexil yet"}; }

int reportNoChecks(base::proc::Writer& out) {
  out.write("nexil doctor: " + noChecks().text + "\n");
  return 1;
}

}  // namespace

std::expected<void, Error> InstallWebEngine(const Env&, base::proc::Writer&) {
  return std::unexpected(missing("installing the web-engine add-on"));
}

int PerfSnapshot(const Env&, base::proc::Writer&, base::proc::Writer& err) { return reportNoChecks(err); }

int FixABI(const Env&, bool, base::proc::Writer& out) { return reportNoChecks(out); }

Preflight GraphicsPreflight(const Lookup&) { return {"nexil doctor: " + noChecks().text, 1}; }

Preflight VoidReleaseProfile(const Lookup&) { return {"nexil doctor: " + noChecks().text, 1}; }

}  // namespace nexil::doctor
