// Colour texts taken from palette maps, Material roles resolved with their
// fallbacks, and the "{{colors.<role>.<mode>.hex}}" placeholders of a
// template rendered.
#pragma once

#include <string>
#include <string_view>

#include "accel/theming/gotheme/j.h"
#include "accel/theming/gotheme/string_map.h"
#include "accel/theming/zed/styles.h"

namespace accel::zed {

// "#" and six or eight hex digits once trimmed.
bool valid_hex(std::string_view text);

// The entries whose value is a valid colour, lower-cased (white space
// around it kept).
StringMap sanitize_hex_map(const StringMap& map);

// The same, for the keys "term" and one or two ASCII digits only.
StringMap parse_term_map(const StringMap& map);

// The mode's colour of the role: the palette's valid value, else the fixed
// table, else a substitute role's.
std::string resolve_material_color(std::string role, std::string_view mode, const Palettes& palettes);

// A copy with every recognised placeholder in its strings replaced; keys
// and other values untouched.
J render_template(const J& value, const Palettes& palettes);

}  // namespace accel::zed
