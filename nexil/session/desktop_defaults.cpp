#include "nexil/session/desktop_defaults.h"

namespace nexil::session {

std::expected<void, std::string> SetupDesktop(Env&, const std::string&, base::proc::Writer&) {
  return std::unexpected("setting up the desktop's look and behaviour defaults is not built into this nexil yet");
}

}  // namespace nexil::session
