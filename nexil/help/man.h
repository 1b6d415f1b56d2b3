// `nexil man`: the manual page of the whole command tree, in roff.
#pragma once

#include <string>
#include <string_view>

#include "nexil/help/tree.h"

namespace nexil::help {

// Every visible node of the tree with its flags and examples, in the
// tree's order; texts are escaped so that any description is shown as
// written (non-ASCII characters as named glyphs).
std::string manPage(const HelpNode& root, std::string_view version);

// Text escaped for a roff text line.
std::string roffEscape(std::string_view text);

// Prints the manual page of the tree (with the shell's actions when a
// registry is installed).
int runMan();

}  // namespace nexil::help
