// `nexil find <words>`: the launcher's search; on a terminal the launcher
// itself opens before the word table is reached.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> findWord(Args words);

}  // namespace nexil::cmd
