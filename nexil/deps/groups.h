// The system groups the shell's devices need (video, i2c and input; on Void
// also network and, with bluetooth wanted, bluetooth): the setup script's
// `cli setup-groups DISTRO BLUETOOTH` creates the missing ones, adds the
// user to those the account lacks and says whether the running session
// still lacks one, so that the user has to log in again.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/deps/attached.h"
#include "nexil/deps/system.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

struct GroupSetup {
  std::string groups;    // the handled groups, joined by commas
  bool relogin = false;  // the session lacks one of them
  bool operator==(const GroupSetup&) const = default;
};

// Asks `id` and `getent` through `system.Query`; creates groups
// (`groupadd --system`, in order) and adds the user to all that are
// missing in one `usermod -aG` through `system.Run`. A bluetooth group
// the system does not have is left out altogether. Groups made before a
// later failure stay.
std::expected<GroupSetup, std::string> setupGroups(const System& system, bool onVoid, bool bluetooth);

// `--probe` alone prints "setup-groups-v1"; `DISTRO true|false` prints
// "GROUPS<TAB>true|false" (re-login needed) and gives 0, or 1 after
// "setup groups: …" on `err`; any other arguments give 2 and print
// nothing. The root commands go through the privileged runner on
// `streams`' input, with its error stream as their output.
int SetupGroupsCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams,
                       base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::deps
