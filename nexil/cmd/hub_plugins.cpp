/*
 * Drops the leading word and runs the installer's plugin command on a default environment and the
 * standard streams.
 */
#include "nexil/cmd/hub_plugins.h"

#include "base/writer.h"
#include "nexil/hub/installer_plugins.h"

namespace nexil::cmd {

std::optional<int> hubPluginsWord(Args words) {
  hub::Env env = hub::Default();
  return hub::InstallerPluginsCommand(env, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
