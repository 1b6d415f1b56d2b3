#include "nexil/cmd/has_command.h"

#include "nexil/proc/child.h"

namespace nexil::cmd {

std::optional<int> hasCommandWord(Args words) {
  if (words.size() != 2) return 2;
  return proc::LookPath(words[1], proc::PathVar()) ? 0 : 1;
}

}  // namespace nexil::cmd
