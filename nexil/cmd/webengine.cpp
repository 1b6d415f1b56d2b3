#include "nexil/cmd/webengine.h"

#include <string>
#include <vector>

#include "nexil/cmd/lifecycle.h"
#include "nexil/doctor/unbuilt.h"

namespace nexil::cmd {

WebEngineServices::WebEngineServices()
    : doctorEnv(doctor::NewEnv), installWebEngine(doctor::InstallWebEngine), runLifecycle(cmd::runLifecycle) {}

int runWebEngine(base::proc::Writer& out, base::proc::Writer& err, const WebEngineServices& s) {
  doctor::Env env = s.doctorEnv();
  if (auto done = s.installWebEngine(env, out); !done) {
    err.write("nexil webengine: " + done.error().text + "\n");
    return done.error().pinnedArtifact ? 25 : 1;
  }
  out.write("Qt WebEngine installed; restarting the selected shell\n");
  std::vector<std::string> args;
  if (!env.RuntimeDir.empty()) args = {"-c", env.RuntimeDir};
  if (Handled h = s.runLifecycle("restart", args); h.handled) return h.status;
  err.write("WebEngine installed; restart nexil in its graphical session\n");
  return 1;
}

}  // namespace nexil::cmd
