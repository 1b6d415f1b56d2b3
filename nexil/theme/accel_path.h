// Where the accelerator program is, for the commands that hand theming work
// to it.
#pragma once

#include <string>

#include "nexil/session/env.h"

namespace nexil::theme {

// NEXIL_ACCEL, else the activated prebuilt accelerator under the data home.
// Whether a program is there is the caller's to find out when it runs it.
std::string AccelPath(const session::Env& env);

}  // namespace nexil::theme
