// applycolor-native: applies the published palette to every enabled
// theming target, at most once for a given set of inputs.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "accel/theming/app_theming/manifests.h"

namespace accel::app_theming {

// The words after `applycolor-native`; the process's exit status.
int run_cli(std::span<const std::string> words);

// The pipeline proper, with the words after the colors root.
Result<void> run(std::span<const std::string> words, const Paths& paths);

// A dotted configuration path counts as enabled unless it leads to the
// boolean false.
bool enabled(const Json& config, std::string_view key);

// The bash modules of <colors>/modules when no manifest exists.
std::vector<Module> modules(const std::string& colors);

// NEXIL_THEME_MAX_JOBS, else the processors this process may use, capped
// at four workers (one for 0).
unsigned worker_count();

}  // namespace accel::app_theming
