/*
 * Builds a session from the process environment and runs the Super command in it with the
 * remaining arguments.
 */
#include "nexil/cmd/setup_super.h"

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/super.h"

namespace nexil::cmd {

std::optional<int> setupSuperWord(Args words) {
  session::Env env = session::NewEnv(base::proc::Environment());
  return session::SuperCommand(env, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
