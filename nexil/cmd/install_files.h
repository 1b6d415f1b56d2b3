// `nexil cli install-files copy|backup-clashes|sort-list …`: the versioned
// helper through which the shell's setup script installs configuration
// files with their ledger.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> installFilesWord(Args words);

}  // namespace nexil::cmd
