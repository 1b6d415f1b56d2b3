/*
 * Applies a payload's desktop defaults through two replaceable services: one builds the session,
 * the other changes it.
 */
#include "nexil/cmd/setup_desktop.h"

#include "nexil/cmd/cli.h"
#include "base/proc.h"
#include "nexil/session/desktop_defaults.h"

namespace nexil::cmd {

SetupDesktopServices::SetupDesktopServices()
    : sessionEnv([] { return session::NewEnv(base::proc::Environment()); }), setupDesktop(session::SetupDesktop) {}

std::optional<int> setupDesktopWord(Args words) { return runSetupDesktop(words.subspan(1), base::proc::Stderr()); }

int runSetupDesktop(Args rest, base::proc::Writer& err, const SetupDesktopServices& s) {
  // Checked before any service is called, so a wrong count touches nothing.
  if (rest.size() != 1) return cliUsage(err);
  session::Env env = s.sessionEnv();
  // Notes go to the same writer during the call, so they come before the error text.
  if (auto done = s.setupDesktop(env, rest[0], err); !done) {
    err.write(done.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::cmd
