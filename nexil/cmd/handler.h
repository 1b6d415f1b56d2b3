// The one shape of a command word's handler, and the rows of the tables that
// point at them: the entry's words (words.h), the helper words after `cli`
// (cli.h) and the sub-words of `setup` (setup.h).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// A handler gets the arguments from its word on, the word first, and
// returns the exit status; nothing when it declines, and whoever looked the
// word up goes on as if it had not matched.
using Handler = std::optional<int> (*)(Args words);

struct Word {
  std::string_view name;
  Handler run = nullptr;
  // `<word> --probe` alone is answered with "<word>-v1" before the handler
  // (only the table after `cli` has probed words).
  bool probe = false;
};

// The row of `name` in a table sorted by name (compared byte for byte,
// whole); null when there is none.
const Word* findWord(std::span<const Word> table, std::string_view name);

// Whether the rows are sorted by name, as findWord needs.
constexpr bool sortedByName(std::span<const Word> table) {
  for (size_t i = 1; i < table.size(); ++i) {
    if (!(table[i - 1].name < table[i].name)) return false;
  }
  return true;
}

}  // namespace nexil::cmd
