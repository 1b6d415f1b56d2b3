// `nexil cli void-warp`: Cloudflare's WARP client and its runit service on
// Void, for the setup script.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> voidWarpWord(Args words);

}  // namespace nexil::cmd
