// `nexil open`, `settings` and `colorpicker`, the overlay words, which call
// one function of the live shell (starting it first), and `nexil path`.
#pragma once

#include <string>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// `open` and `settings`: lifecycle options followed by a final -h/--help
// show the whole program's help; otherwise the overlay.
std::optional<int> openWord(Args words);
std::optional<int> colorpickerWord(Args words);
// The same help test, then the payload directory of the selected shell.
std::optional<int> pathWord(Args words);

// The arguments after the word.

int runPath(Args args);
int runOverlay(const std::string& word, Args args);

}  // namespace nexil::cmd
