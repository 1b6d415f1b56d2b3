/*
 * Searches the path for words[1], after checking that exactly one name follows.
 */
#include "nexil/cmd/has_command.h"

#include "base/proc.h"

namespace nexil::cmd {

std::optional<int> hasCommandWord(Args words) {
  if (words.size() != 2) return 2;
  return base::proc::LookPath(words[1], base::proc::PathVar()) ? 0 : 1;
}

}  // namespace nexil::cmd
