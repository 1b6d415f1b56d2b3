/*
 * Parses the arguments once and shows a page only when help was wanted.
 */
#include "nexil/cmd/help.h"

#include "nexil/help/help.h"

namespace nexil::cmd {

std::optional<int> helpWord(Args args) {
  help::HelpAsk ask = help::wantsHelp(args);
  if (!ask.wanted) return std::nullopt;
  return help::runHelp(ask.path);
}

}  // namespace nexil::cmd
