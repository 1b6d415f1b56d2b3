/*
 * Installs Qt WebEngine, then restarts the shell through the lifecycle command, whose status
 * becomes the result. The steps come from a set of replaceable functions.
 */
#include "nexil/cmd/webengine.h"

#include <string>
#include <vector>

#include "nexil/cmd/lifecycle.h"
#include "nexil/doctor/providers.h"

namespace nexil::cmd {

// The cmd:: prefix is needed: the bare name would find the member being initialized.
WebEngineServices::WebEngineServices()
    : doctorEnv(doctor::NewEnv), installWebEngine(doctor::InstallWebEngine), runLifecycle(cmd::runLifecycle) {}

std::optional<int> webengineWord(Args words) {
  if (words.size() != 1) return std::nullopt;
  return runWebEngine(base::proc::Stdout(), base::proc::Stderr());
}

int runWebEngine(base::proc::Writer& out, base::proc::Writer& err, const WebEngineServices& s) {
  doctor::Env env = s.doctorEnv();
  if (auto done = s.installWebEngine(env, out); !done) {
    err.write("nexil webengine: " + done.error().text + "\n");
    // Status 25 sets a pinned artifact's failure apart from others.
    return done.error().pinnedArtifact ? 25 : 1;
  }
  out.write("Qt WebEngine installed; restarting the selected shell\n");
  std::vector<std::string> args;
  if (!env.RuntimeDir.empty()) args = {"-c", env.RuntimeDir};
  // No status means no restart took place, so the user is told to do it.
  if (auto status = s.runLifecycle("restart", args)) return *status;
  err.write("WebEngine installed; restart nexil in its graphical session\n");
  return 1;
}

}  // namespace nexil::cmd
