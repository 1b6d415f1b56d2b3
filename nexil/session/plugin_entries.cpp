#include "nexil/session/plugin_entries.h"

namespace nexil::session {

std::expected<void, std::string> SyncPluginEntries(Env&, std::span<const std::string>) {
  return std::unexpected("writing desktop entries for shell plugins is not built into this nexil yet");
}

}  // namespace nexil::session
