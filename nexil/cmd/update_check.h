// `nexil cli update-check REPO` and `nexil cli repository-update ACTION
// REPO [BRANCH]`: the setup script's questions about the shell's checkout
// against its remote, and the git changes an update makes to it.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> updateCheckWord(Args words);
std::optional<int> repositoryUpdateWord(Args words);

}  // namespace nexil::cmd
