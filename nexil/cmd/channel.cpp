/*
 * Answers the channel word, whatever its arguments, with a fixed notice on standard error and
 * status 0.
 */
#include "nexil/cmd/channel.h"

#include "base/writer.h"

namespace nexil::cmd {

std::optional<int> channelWord(Args) {
  base::proc::Stderr().write(
      "nexil: the shell is a frozen snapshot; there are no update channels. New versions arrive with a nexil system "
      "update (ISO or package).\n");
  return 0;
}

}  // namespace nexil::cmd
