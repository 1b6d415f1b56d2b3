// The answer of `nexil __complete` as each shell's script reads it, and the
// short form of a description that candidates carry.
#pragma once

#include <string>
#include <string_view>

#include "nexil/complete/complete.h"

namespace nexil::complete {

// ":dirs", ":hint TEXT", or one line per candidate: for zsh
// "kind<TAB>0|1<TAB>value<TAB>desc", for bash the values that begin with
// `cur`, for any other shell (fish) "value<TAB>desc" or the value alone.
std::string Format(std::string_view shell, const Result& r, std::string_view cur);

// The first sentence without backquotes, at most 60 characters, cut at a
// blank where one is near the end, with an ellipsis when shortened.
std::string Summary(std::string_view desc);

}  // namespace nexil::complete
