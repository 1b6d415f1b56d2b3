// Which argument shapes ask for help, and for which path of words.
#pragma once

#include <string>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

struct HelpAsk {
  bool wanted = false;
  std::vector<std::string> path;
};

// No arguments; `help`, `--help` or `-h` first; or `--help`/`-h` last with
// no option before it.
HelpAsk wantsHelp(Args args);

}  // namespace nexil::cmd
