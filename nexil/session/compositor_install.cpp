#include "nexil/session/compositor_install.h"

namespace nexil::session {

std::expected<CompositorInstall, std::string> InstallCompositorConfig(const std::string&, const std::string&,
                                                                      const std::string&, bool) {
  return std::unexpected("installing the shell's compositor configuration is not built into this nexil yet");
}

std::expected<void, std::string> CompositorLogin(Env&, const std::string&) {
  return std::unexpected("the compositor's login-time refresh is not built into this nexil yet");
}

}  // namespace nexil::session
