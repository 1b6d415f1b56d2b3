// Colon-separated directory lists such as XDG_DATA_DIRS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil::session::detail {

// The list's elements in order; an empty element names no directory and
// is left out.
std::vector<std::string> splitPathList(std::string_view list);

}  // namespace nexil::session::detail
