/*
 * Passes the arguments after the command word to the services command, under an action limit made
 * from kServicesLimit.
 */
#include "nexil/cmd/setup_services.h"

#include "base/action_limit.h"
#include "nexil/deps/services.h"

namespace nexil::cmd {

std::optional<int> setupServicesWord(Args words) {
  return deps::SetupServicesCommand(prebuilt::Context{}, words.subspan(1), deps::Streams{},
                                    base::actionLimit(deps::kServicesLimit));
}

}  // namespace nexil::cmd
