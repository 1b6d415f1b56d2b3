// Package tools that colour their listings even into a pipe (moss does).
#pragma once

#include <string>
#include <string_view>

namespace nexil::deps::internal {

// The text without terminal colour sequences (ESC [ digits and ; m).
std::string withoutColour(std::string_view text);

}  // namespace nexil::deps::internal
