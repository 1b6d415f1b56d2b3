#include "nexil/cmd/unbuilt.h"

#include <cstdlib>

#include "nexil/proc/writer.h"

namespace nexil::cmd {

namespace {

int missing(const std::string& prefix, const std::string& what) {
  proc::Stderr().write(prefix + ": " + what + " is not built into this nexil yet\n");
  return 1;
}

}  // namespace

int runAniMenu(Args) { return missing("rofi", "the anime player's menu"); }

int runAniMpv(Args) { return missing("nexil-mpv", "the anime player's mpv helper"); }

int runPrepareSleep(const std::string&) { return missing("nexil lock", "preparing the shell for sleep"); }

Handled runLifecycleOptions(const std::string& command, const std::string&, bool, bool, bool) {
  return {missing("nexil " + command, "the shell lifecycle (starting and stopping the shell)"), true};
}

int installerMain(Args) { return missing("nexil install", "the guided installer"); }

int runMaintenance(const std::string& word, Args) { return missing("nexil setup " + word, "this maintenance command"); }

void setupDirUnavailable() {
  missing("nexil setup", "finding the setup directory through the installation environment");
  std::exit(1);
}

}  // namespace nexil::cmd
