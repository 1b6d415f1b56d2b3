/*
 * Passes the words after the first to the session's command with this process's environment and
 * streams, so words must not be empty.
 */
#include "nexil/cmd/restart_verify.h"

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/restart_verify.h"

namespace nexil::cmd {

std::optional<int> restartVerifyWord(Args words) {
  return session::RestartVerifyCommand(std::nullopt, session::NewEnv(base::proc::Environment()), words.subspan(1),
                                       base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
