// Where the shell keeps its config.json.
#pragma once

#include <string>

namespace nexil::look {

// <config home>/nexil/config.json, or the legacy family directory's file
// when that directory is real (a link to it counts only while the product
// directory is missing).
std::string ConfigPath();

}  // namespace nexil::look
