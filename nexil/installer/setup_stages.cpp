// `nexil cli setup-stages`: what the setup script asks of the runner's side
// (which install stages to run, which kind of update to do) and where it
// records its update status.
#include <array>
#include <string>

#include "nexil/installer/run.h"

namespace nexil::installer {

namespace {

bool set(const std::string& operand) { return operand == "true"; }

int installStages(std::span<const std::string> o, base::proc::Writer& out) {
  const std::string &a = o[0], &b = o[1], &c = o[2], &d = o[3], &e = o[4], &f = o[5];
  // Whether each row of the stage table, in its order, is left out.
  const std::array<bool, std::size(kStages)> skip = {
      true,                // conflicts: the script always checks that itself
      set(a) || set(c),    // deps
      set(d),              // system
      set(e),              // files
      set(b),              // finish
  };
  std::string text;
  for (size_t i = 0; i < skip.size(); ++i) {
    if (!skip[i]) text.append(kStages[i].key).push_back('\n');
  }
  if (f == "void" && !set(a) && !set(b) && !set(d)) text += "void-login\n";
  out.write(text);
  return 0;
}

std::string_view updateKind(std::span<const std::string> u) {
  if (set(u[0])) return "package";
  if (u[1] == "package-manager") return "managed";
  if (u[2] == "1") return "pulled";
  if (u[2] == "local") return "local";
  if (u[3] == "0.0.0" && set(u[4])) return "untracked";
  if (!u[5].empty() && u[5] == u[6]) return "current";
  return "sync";
}

}  // namespace

int SetupStagesCommand(std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err) {
  if (args.empty()) return 2;
  const std::string& verb = args[0];
  auto operands = args.subspan(1);
  if (verb == "--probe" && operands.empty()) {
    out.write("setup-stages-v1\n");
    return 0;
  }
  if (verb == "status" && operands.size() == 1) {
    if (auto r = writeUpdateStatus(operands[0]); !r) {
      err.write(r.error() + "\n");
      return 1;
    }
    return 0;
  }
  if (verb == "install" && operands.size() == 6) return installStages(operands, out);
  if (verb == "update" && operands.size() == 7) {
    out.write(std::string(updateKind(operands)) + "\n");
    return 0;
  }
  return 2;
}

}  // namespace nexil::installer
