// `nexil path` and the overlay words `settings`, `open` and `colorpicker`,
// which call one function of the live shell (starting it first).
#pragma once

#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

int runPath(Args args);
int runOverlay(const std::string& word, Args args);

}  // namespace nexil::cmd
