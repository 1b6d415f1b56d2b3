// The compositor step's reader of NAME=value text, which the session
// checks use on what the user manager prints.
#pragma once

#include <string>
#include <string_view>

namespace nexil::doctor {

// The value of the first line that starts with `name` and "=", untrimmed;
// empty when no line does.
std::string envValue(std::string_view text, std::string_view name);

}  // namespace nexil::doctor
