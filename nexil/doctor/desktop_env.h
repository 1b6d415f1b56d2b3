// What the Qt theming, environment and graphics checks offer their tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nexil/doctor/preflight.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// Whether one line of a profile, split at line feeds and not trimmed, is
// the environment block's first line.
bool carriesEnvironmentBlock(std::string_view profile);

// The preflight's answer as lines: its first line passes or fails, and
// on a failure the rest of the message is the hint.
void addPreflight(step& s, const Preflight& answer);

}  // namespace nexil::doctor
