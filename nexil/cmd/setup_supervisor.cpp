/*
 * Builds a session from the process environment and runs the supervisor command in it with the
 * arguments after the word.
 */
#include "nexil/cmd/setup_supervisor.h"

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/supervisor.h"

namespace nexil::cmd {

std::optional<int> setupSupervisorWord(Args words) {
  session::Env env = session::NewEnv(base::proc::Environment());
  return session::SupervisorCommand(env, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
