#include "nexil/session/fonts.h"

namespace nexil::session {

std::expected<int, std::string> SyncBundledFonts(std::optional<std::chrono::steady_clock::time_point>, const Env&,
                                                 const std::string&) {
  return std::unexpected("installing the payload's fonts is not built into this nexil yet");
}

}  // namespace nexil::session
