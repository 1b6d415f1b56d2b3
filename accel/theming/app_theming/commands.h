// The commands that apply theming targets one by one, outside a full
// palette run: by manifest under the engine-wide lock
// (apply-targets-native), or one native target with its extra options
// (editor-target-native, and app-target-native with its probe).
#pragma once

#include <span>
#include <string>

namespace accel::app_theming {

int apply_targets_cli(std::span<const std::string> args);
int editor_target_cli(std::span<const std::string> args);
int app_target_cli(std::span<const std::string> args);

}  // namespace accel::app_theming
