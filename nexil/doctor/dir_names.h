// The names in a directory, as the checks that look through one need them.
#pragma once

#include <string>
#include <vector>

namespace nexil::doctor {

// The directory's entries but "." and "..", in byte order of their names;
// none when it cannot be read.
std::vector<std::string> sortedNames(const std::string& dir);

}  // namespace nexil::doctor
