// `nexil cli sddm-theme REPO THEME SERVICE GREETER`: the login-screen theme
// for the setup script.
#pragma once

#include "nexil/cmd/handler.h"
#include "nexil/session/sddm.h"

namespace nexil::cmd {

// The distribution of the system root and the accelerator's path.
session::SDDMServices sddmThemeServices();

std::optional<int> sddmThemeWord(Args words);

}  // namespace nexil::cmd
