/*
 * Passes the words after the command's own to prebuilt::Command, with this process's output
 * streams and variables.
 */
#include "nexil/cmd/runtime_bundle.h"

#include "base/proc.h"
#include "nexil/prebuilt/command.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

std::optional<int> runtimeBundleWord(Args words) {
  return prebuilt::Command(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(), base::proc::Stderr(),
                           shell::Getenv);
}

}  // namespace nexil::cmd
