// `nexil cli setup-assets desktop|templates|bundled|walls|yamis …`: the
// setup script's helper for desktop defaults, colour templates, wallpapers
// and the icon theme.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupAssetsWord(Args words);

}  // namespace nexil::cmd
