/*
 * Prints one fixed notice to standard error and returns 0 whatever words follow; it runs and
 * changes nothing.
 */
#include "nexil/cmd/update.h"

#include "base/writer.h"

namespace nexil::cmd {

std::optional<int> updateWord(Args) {
  base::proc::Stderr().write(
      "nexil: the shell is a frozen snapshot; new versions arrive with a nexil system update (ISO or package), not "
      "from an upstream repository.\n");
  return 0;
}

}  // namespace nexil::cmd
