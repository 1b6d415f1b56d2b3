// Whether a run opens the interactive launcher, and with which query.
#pragma once

#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

struct MenuAsk {
  bool open = false;
  std::string query;
};

// Only on an interactive terminal with ACCESSIBLE empty: no arguments, the
// word `find`, or words that are neither options, helpers, commands nor
// shell targets.
MenuAsk menuOpens(Args args);

}  // namespace nexil::cmd
