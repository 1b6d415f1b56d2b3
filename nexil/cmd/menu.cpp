#include "nexil/cmd/menu.h"

#include "nexil/cli/table.h"
#include "nexil/installer/interactive.h"
#include "nexil/ipc/registry.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

MenuAsk menuOpens(Args args) {
  if (!installer::Interactive({}) || !shell::Getenv("ACCESSIBLE").empty()) return {};
  if (args.empty()) return {true, ""};
  if (args.back() == "-h" || args.back() == "--help") return {};
  const std::string& first = args[0];
  if (first == "find") return {true, joinWords(args.subspan(1))};
  if (first.rfind("-", 0) == 0 || first.rfind("__", 0) == 0 || cli::Find(first)) return {};
  auto reg = ipc::LoadInstalled(shell::Getenv);
  if (!reg) return {};
  if (reg->Resolve(first)) return {};
  return {true, joinWords(args)};
}

}  // namespace nexil::cmd
