/*
 * Hands the word's arguments and the session's environment to the plugin entry service, and turns
 * its failure into a reported exit status.
 */
#include "nexil/cmd/plugin_entries.h"

namespace nexil::cmd {

std::optional<int> pluginEntriesWord(Args words) { return runPluginEntries(words.subspan(1), base::proc::Stderr()); }

int runPluginEntries(Args rest, base::proc::Writer& err, const HelperServices& s) {
  session::Env env = s.sessionEnv();
  if (auto done = s.syncPluginEntries(env, rest); !done) {
    return serviceFailed(err, "nexil plugin entries", done.error());
  }
  return 0;
}

}  // namespace nexil::cmd
