/*
 * Builds a session environment from the process's own and hands it, the words after the first and
 * the standard streams to the session's integration command.
 */
#include "nexil/cmd/integration.h"

#include <unistd.h>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/integration_command.h"

namespace nexil::cmd {

std::optional<int> integrationWord(Args words) {
  session::Env env = session::NewEnv(base::proc::Environment());
  return session::IntegrationCommand(std::nullopt, env, words.subspan(1), STDIN_FILENO, base::proc::Stdout(),
                                     base::proc::Stderr());
}

}  // namespace nexil::cmd
