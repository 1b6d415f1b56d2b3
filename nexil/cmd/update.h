// `nexil update` (and `nexil setup update`): the shell is a frozen
// snapshot, so there is nothing to fetch; the word says so and succeeds.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> updateWord(Args words);

}  // namespace nexil::cmd
