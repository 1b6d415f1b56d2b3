#include "nexil/cmd/mascot_pack.h"

#include "nexil/prebuilt/mascot.h"

namespace nexil::cmd {

int mascotPack(const prebuilt::Context& ctx, Args args, base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("mascot-pack-v1\n");
    return 0;
  }
  if (args.size() != 5 || (args[0] != "install" && args[0] != "refresh") || !args[1].starts_with('/') ||
      !args[2].starts_with('/')) {
    return 2;
  }
  auto done = prebuilt::syncMascot(ctx, args[0] == "refresh", args[1], args[2], args[3], args[4], out);
  if (!done) {
    err.write("mascot pack: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

std::optional<int> mascotPackWord(Args words) {
  return mascotPack(prebuilt::Context::WithTimeout(kMascotPackLimit), words.subspan(1), base::proc::Stdout(),
                    base::proc::Stderr());
}

}  // namespace nexil::cmd
