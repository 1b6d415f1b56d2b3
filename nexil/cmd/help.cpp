#include "nexil/cmd/help.h"

namespace nexil::cmd {

HelpAsk wantsHelp(Args args) {
  if (args.empty()) return {true, {}};
  const std::string& first = args[0];
  if (first == "help" || first == "--help" || first == "-h") return {true, {args.begin() + 1, args.end()}};
  const std::string& last = args.back();
  if (last == "--help" || last == "-h") {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i].rfind("-", 0) == 0) return {};
    }
    return {true, {args.begin(), args.end() - 1}};
  }
  return {};
}

}  // namespace nexil::cmd
