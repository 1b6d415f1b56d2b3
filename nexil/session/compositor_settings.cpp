#include "nexil/session/compositor_settings.h"

namespace nexil::session {

std::expected<void, std::string> CompositorSettings(std::span<const std::string>, base::proc::Writer&,
                                                    base::proc::Writer&) {
  return std::unexpected("editing compositor settings is not built into this nexil yet");
}

}  // namespace nexil::session
