#include "nexil/cmd/man.h"

#include "nexil/help/man.h"

namespace nexil::cmd {

std::optional<int> manWord(Args words) {
  if (words.size() != 1) return std::nullopt;
  return help::runMan();
}

}  // namespace nexil::cmd
