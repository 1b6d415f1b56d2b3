/*
 * Looks a command word up by binary search; a prefix such as `hel` may land on `help` but fails
 * the equality test.
 */
#include "nexil/cmd/handler.h"

#include <algorithm>

namespace nexil::cmd {

const Word* findWord(std::span<const Word> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Word& w, std::string_view n) { return w.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace nexil::cmd
