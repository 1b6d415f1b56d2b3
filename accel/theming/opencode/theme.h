// The OpenCode theme: a `defs` table of the palette's named colours and a
// `theme` table whose entries each carry a dark variant (mostly names from
// `defs`) and a light one (mixed from the inverse roles), one file for
// both. Pure: the callers gather the palette and place the text.
#pragma once

#include <string>
#include <string_view>

#include "accel/theming/gotheme/j.h"
#include "accel/theming/gotheme/string_map.h"

namespace accel::opencode {

// The theme's `$schema`: where OpenCode publishes its theme schema. An
// existing theme file carrying it (and a `defs` object) is one of ours.
inline constexpr std::string_view kSchema = "https://opencode.ai/theme.json";

// a moved toward b by t, channel by channel, truncated; a short text
// counts as black.
std::string mix(std::string_view a, std::string_view b, double t);

gotheme::J generate(const gotheme::StringMap& palette);
// The file's text: the document indented by two spaces, one final "\n".
std::string render(const gotheme::StringMap& palette);

}  // namespace accel::opencode
