// Stand-ins for sudo and pkexec that record each call as one line of words
// and then run the command without privilege. As root they run it as given;
// as another user they drop what only root may do (install's -o and -g, a
// chown), so the staged system writes still take place under a test root.
//
// Beside the log, "<log>.nopass" makes `sudo -n` refuse, and
// "<log>.fail-<program>" makes every elevated run of that program fail.
// The command runs with TESTKIT_ELEVATED=1, by which the stand-in manager
// of tests/fakes tells a run as root from a plain one.
#pragma once

#include <string>

#include "tests/testkit/testkit.h"

namespace testkit {

inline fs::path fake_elevator(const Sandbox& box, const std::string& name) {
  const fs::path log = box.fakes / (name + ".log");
  write_file(box.bin / name,
             "#!/bin/sh\n"
             "log='" + log.string() + "'\n"
             "printf '%s\\n' \"$*\" >> \"$log\"\n"
             "if [ \"$1\" = -n ]; then shift; [ -e \"$log.nopass\" ] && exit 1; fi\n"
             "[ \"$1\" = true ] && exit 0\n"
             "[ -e \"$log.fail-$1\" ] && exit 1\n"
             "if [ \"$(id -u)\" != 0 ]; then\n"
             "  [ \"$1\" = chown ] && exit 0\n"
             "  if [ \"$1\" = install ]; then\n"
             "    skip=0\n"
             "    for a do\n"
             "      shift\n"
             "      if [ $skip = 1 ]; then skip=0; continue; fi\n"
             "      case \"$a\" in -o|-g) skip=1; continue;; esac\n"
             "      set -- \"$@\" \"$a\"\n"
             "    done\n"
             "  fi\n"
             "fi\n"
             "export TESTKIT_ELEVATED=1\n"
             "exec \"$@\"\n",
             fs::perms(0755));
  return log;
}

// The recorded calls, one line each; none when it never ran.
inline std::vector<std::string> elevated(const fs::path& log) {
  std::error_code ec;
  if (!fs::exists(log, ec)) return {};
  return split_lines(read_file(log));
}

}  // namespace testkit
