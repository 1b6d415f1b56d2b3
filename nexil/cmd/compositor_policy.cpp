/*
 * Builds a session environment from the process's variables and runs the policy command on the
 * words after the first.
 */
#include "nexil/cmd/compositor_policy.h"

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/compositor_policy.h"

namespace nexil::cmd {

std::optional<int> compositorPolicyWord(Args words) {
  session::Env env = session::NewEnv(base::proc::Environment());
  return session::CompositorPolicyCommand(env, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
