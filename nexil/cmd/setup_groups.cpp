/*
 * Passes the arguments after the command word to the groups command with default context and
 * streams; words must not be empty.
 */
#include "nexil/cmd/setup_groups.h"

#include "base/writer.h"
#include "nexil/deps/groups.h"

namespace nexil::cmd {

std::optional<int> setupGroupsWord(Args words) {
  return deps::SetupGroupsCommand(prebuilt::Context{}, words.subspan(1), deps::Streams{}, base::proc::Stdout(),
                                  base::proc::Stderr());
}

}  // namespace nexil::cmd
