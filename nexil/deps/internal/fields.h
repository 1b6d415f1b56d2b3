// The words of a package tool's output line.
#pragma once

#include <string_view>
#include <vector>

namespace nexil::deps::internal {

// The runs between ASCII white space, as Go's strings.Fields sees ASCII
// text.
std::vector<std::string_view> fields(std::string_view line);

}  // namespace nexil::deps::internal
