#include "nexil/cmd/unbuilt.h"

#include "base/writer.h"

namespace nexil::cmd {

namespace {

int missing(const std::string& prefix, const std::string& what) {
  base::proc::Stderr().write(prefix + ": " + what + " is not built into this nexil yet\n");
  return 1;
}

}  // namespace

int runAniMenu(Args) { return missing("rofi", "the anime player's menu"); }

int runAniMpv(Args) { return missing("nexil-mpv", "the anime player's mpv helper"); }

int runPrepareSleep(const std::string&) { return missing("nexil lock", "preparing the shell for sleep"); }

}  // namespace nexil::cmd
