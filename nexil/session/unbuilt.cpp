/*
 * Each command here does no work and fails with a fixed message, which BindCommand writes to its
 * error stream before returning 1 and the others hand back as their error value.
 */
#include "nexil/session/unbuilt.h"

namespace nexil::session {

namespace {

// The std::unexpected made here converts to the failed std::expected<void, std::string> that its
// callers return.
std::unexpected<std::string> missing(const std::string& what) {
  return std::unexpected(what + " is not built into this nexil yet");
}

}  // namespace

int BindCommand(Env&, const ipc::Registry*, const std::string&, Args, base::proc::Writer&, base::proc::Writer& err) {
  err.write("nexil bind: binding keys to shell functions is not built into this nexil yet\n");
  return 1;
}

std::expected<void, std::string> CompositorSettings(Args, base::proc::Writer&, base::proc::Writer&) {
  return missing("editing compositor settings");
}

std::expected<void, std::string> SyncPluginEntries(Env&, Args) {
  return missing("writing desktop entries for shell plugins");
}

std::expected<void, std::string> SetupDesktop(Env&, const std::string&, base::proc::Writer&) {
  return missing("setting up the desktop's look and behaviour defaults");
}

}  // namespace nexil::session
