// `nexil __plugin-entries ID NAME SUMMARY PATH…`: the launcher entries of
// the shell's plugins, kept in step with the session.
#pragma once

#include "nexil/cmd/handler.h"
#include "nexil/cmd/helper_services.h"
#include "base/writer.h"

namespace nexil::cmd {

std::optional<int> pluginEntriesWord(Args words);

// The arguments after the word.
int runPluginEntries(Args rest, base::proc::Writer& err, const HelperServices& services = {});

}  // namespace nexil::cmd
