// The command words of the entry: a static table of word → handler, each
// handler in the file named as its word (`bind` in bind.cpp, the `open`
// family in open.cpp, the `__compositor-…` helpers in compositor.cpp).
#pragma once

#include <span>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// The table, sorted by word.
std::span<const Word> words();

// Runs the handler of the first argument's word; nothing when no word
// matches or its handler declined, and the entry goes on to the call by
// target name.
std::optional<int> dispatchWord(Args args);

}  // namespace nexil::cmd
