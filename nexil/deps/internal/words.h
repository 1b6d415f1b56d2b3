// Reading the package tools' listings: their words, and their text without
// the colour some of them print even into a pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil::deps::internal {

// The words of `text` between runs of ASCII white space, as Go's
// strings.Fields sees ASCII text.
std::vector<std::string_view> fields(std::string_view text);

// The text without terminal colour sequences (ESC [ digits and ; m).
std::string withoutColour(std::string_view text);

}  // namespace nexil::deps::internal
