// The headings of the shell's target families, built once when the program
// starts; help groups the shell's actions under them and the launcher puts
// them in front of a function's description.
#pragma once

#include <string_view>

namespace nexil::help {

// The heading of a shell family; an unknown id is shown as itself.
std::string_view familyTitle(std::string_view family);

}  // namespace nexil::help
