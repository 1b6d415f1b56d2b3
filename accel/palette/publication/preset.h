// `preset-publish CONFIG GENERATED REQUEST_JSON`: a ready-made theme's
// palette files published under the palette lock through a stage, only
// while the shell configuration still selects that preset ("superseded"
// otherwise).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "accel/palette/publication/json_names.h"

namespace accel::publication {

// The request: the complete text of each published file. An empty
// `chromium` publishes no chromium.theme.
struct Preset {
  std::string colors;    // colors.json
  std::string palette;   // palette.json
  std::string apps;      // app-palette.json
  std::string terminal;  // terminal.json
  std::string scss;      // material_colors.scss
  std::string meta;      // theme-meta.json
  std::string chromium;  // chromium.theme
};

// The request as an object of the seven strings (other members skipped)
// or as an array of them in that order; the reader's errors ("missing
// field `chromium` at line 1 column 9").
Result<Preset> decode_preset(std::string_view text);

// Whether the configuration still selects the preset `identity`: its
// /appearance/theme is that text and /appearance/palette/type is "auto"
// or absent.
Result<bool> preset_still_current(const std::string& config_path, std::string_view identity);

// The command, with the arguments after the word.
int preset_cli(std::span<const std::string> args);

}  // namespace accel::publication
