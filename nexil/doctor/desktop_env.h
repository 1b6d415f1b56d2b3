// The Qt theming, environment and graphics checks, and the Qt plugin
// directories they look in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nexil/doctor/preflight.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// The candidate directories of one Qt plugin kind ("platformthemes",
// "styles"), most specific first: the Qt tools' own, QT_PLUGIN_PATH, the
// Nix profiles, the user's and the system's.
std::vector<std::string> qtPluginKindDirs(std::string_view kind);

// Whether `name` is a regular file (links followed) under one of `dirs`.
bool anyPluginFile(const std::vector<std::string>& dirs, std::string_view name);

// Whether one line of a profile, split at line feeds and not trimmed, is
// the environment block's first line.
bool carriesEnvironmentBlock(std::string_view profile);

// The preflight's answer as lines: its first line passes or fails, and
// on a failure the rest of the message is the hint.
void addPreflight(step& s, const Preflight& answer);

}  // namespace nexil::doctor
