// `nexil man`: the manual page of the whole command tree. Only the word
// alone; `nexil man page` declines and goes on to the call by target name.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> manWord(Args words);

}  // namespace nexil::cmd
