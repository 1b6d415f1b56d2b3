// `nexil __has-command NAME`: whether a program NAME is on the search path
// (0) or not (1); any other count of arguments is 2, with nothing printed.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> hasCommandWord(Args words);

}  // namespace nexil::cmd
