// Regenerating the Material palette files and publishing them under the
// palette lock through a stage: `material-publish`, and the same sequence
// for a caller that holds the lock already (the wallpaper switch), with a
// re-check that the shell's theme is still automatic.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "accel/palette/publication/json_names.h"

namespace accel::publication {

// `material-publish GENERATED TEMPLATES FORCE_DARK [material-colors
// options]`, with the arguments after the word.
int material_cli(std::span<const std::string> args);

// Generates into a stage of `generated`, writes the template renderings,
// then publishes. With `auto_only`, true only while /appearance/theme of
// the configuration at `config_path` is still "auto" (or absent) after
// the generation; false, with nothing written, otherwise. The caller holds
// the palette lock.
Result<bool> publish_material_locked(const std::string& generated, std::string_view templates, bool force_dark,
                                     std::span<const std::string> options, bool auto_only,
                                     const std::string& config_path);

}  // namespace accel::publication
