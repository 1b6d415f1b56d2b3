/*
 * Hands the running shell's session over with at most one mode word. A second word ends it with
 * status 2 before any service is called.
 */
#include "nexil/cmd/session_handoff.h"

namespace nexil::cmd {

std::optional<int> sessionHandoffWord(Args words) { return runSessionHandoff(words.subspan(1), base::proc::Stderr()); }

int runSessionHandoff(Args rest, base::proc::Writer& err, const HelperServices& s) {
  if (rest.size() > 1) {
    err.write("nexil session: expected one supervisor mode\n");
    return 2;
  }
  session::Env env = s.sessionEnv();
  // Without a mode the service gets an empty string.
  if (auto done = s.handoff(env, rest.empty() ? std::string() : rest[0]); !done) {
    return serviceFailed(err, "nexil session", done.error());
  }
  return 0;
}

}  // namespace nexil::cmd
