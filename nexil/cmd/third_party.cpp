/*
 * Passes two command words on to their commands in deps with the word itself cut off, and returns
 * their status unchanged; the words must therefore hold at least one.
 */
#include "nexil/cmd/third_party.h"

#include "base/writer.h"
#include "nexil/deps/gsr.h"
#include "nexil/deps/third_party.h"
#include "nexil/prebuilt/context.h"

namespace nexil::cmd {

std::optional<int> thirdPartyWord(Args words) {
  return deps::ExternalCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> gsrSourceWord(Args words) {
  return deps::GSRCommand(prebuilt::Context{}, words.subspan(1), deps::Streams{});
}

}  // namespace nexil::cmd
