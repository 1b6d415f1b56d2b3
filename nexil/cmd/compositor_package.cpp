/*
 * Hands the words after the command word to the package helper, with a default context and default
 * streams and the process's own output writers.
 */
#include "nexil/cmd/compositor_package.h"

#include "base/writer.h"
#include "nexil/deps/compositor_package.h"
#include "nexil/prebuilt/context.h"

namespace nexil::cmd {

std::optional<int> compositorPackageWord(Args words) {
  return deps::CompositorPackageCommand(prebuilt::Context{}, words.subspan(1), deps::Streams{}, base::proc::Stdout(),
                                        base::proc::Stderr());
}

}  // namespace nexil::cmd
