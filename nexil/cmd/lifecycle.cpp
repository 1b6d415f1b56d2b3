#include "nexil/cmd/lifecycle.h"

#include "nexil/cmd/unbuilt.h"
#include "base/writer.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

LifecycleOptions parseLifecycle(const std::string& command, Args args) {
  LifecycleOptions o;
  bool foreground = command == "run";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-c" || a == "--config") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return o;
      o.configDir = args[++i];
    } else if ((a == "-q" || a == "--quiet") && command == "restart") {
      o.quiet = true;
    } else if (a == "--debug" && command == "run") {
      o.debug = true;
    } else if (a == "--daemon" && command == "run") {
      foreground = false;
    } else if (a == "--foreground" && command == "run") {
      foreground = true;
    } else {
      return o;
    }
  }
  o.foreground = foreground || o.debug;
  o.ok = true;
  return o;
}

std::optional<int> runLifecycle(const std::string& command, Args args) {
  LifecycleOptions o = parseLifecycle(command, args);
  if (!o.ok) {
    base::proc::Stderr().write("nexil " + command + ": unexpected arguments: " + text::joinWords(args) +
                         "\nUsage: nexil help " + command + "\n");
    return 1;
  }
  return runLifecycleOptions(command, o.configDir, o.foreground, o.quiet, o.debug);
}

}  // namespace nexil::cmd
