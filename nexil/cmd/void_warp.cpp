/*
 * Hands the words after the command name to the WARP command.
 */
#include "nexil/cmd/void_warp.h"

#include "nexil/deps/warp.h"

namespace nexil::cmd {

std::optional<int> voidWarpWord(Args words) {
  return deps::WarpCommand(prebuilt::Context{}, words.subspan(1), deps::Streams{});
}

}  // namespace nexil::cmd
