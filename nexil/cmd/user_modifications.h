// `nexil cli user-modifications`: the setup script's view of the user's
// own edits and additions in the installed runtime, and their backup
// before an update replaces it.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> userModificationsWord(Args words);

}  // namespace nexil::cmd
