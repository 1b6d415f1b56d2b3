#include "nexil/session/bind_sync.h"

namespace nexil::session {

std::expected<void, std::string> SyncCompositor(Env&, const std::string&, const std::string&, const std::string&) {
  return std::unexpected("syncing the shell's binds into the compositor configuration is not built into this nexil yet");
}

}  // namespace nexil::session
