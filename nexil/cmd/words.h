// The command words of the entry: a static table of word → handler,
// compared byte for byte with the first argument. A handler returns the
// exit status, or nothing when it declines and the entry goes on to the
// call by target name.
#pragma once

#include <optional>
#include <string_view>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// `rest` are the arguments after the word, `all` every argument.
using WordHandler = std::optional<int> (*)(Args rest, Args all);

struct Word {
  std::string_view name;
  WordHandler run;
};

// The table, sorted by word.
std::span<const Word> words();

// Runs the handler of the first argument's word; nothing when no word
// matches or its handler declined.
std::optional<int> runWord(Args args);

}  // namespace nexil::cmd
