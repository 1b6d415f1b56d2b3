// `nexil channel`: the shell is a frozen snapshot, so there is no update
// channel to choose; the word says so and succeeds.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> channelWord(Args words);

}  // namespace nexil::cmd
