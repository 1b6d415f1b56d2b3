// Where the terminal colours come from and the two the writers derive: the
// SCSS variables, the palette and terminal JSON files, and the colour
// arithmetic (luminance, contrast, blends, channel texts) as the theming
// script did it, to the last bit.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "accel/theming/terminals/dict.h"

namespace accel::terminals {

// Every `$name: #rrggbb;` line of the SCSS file (after Python's strip);
// a missing file prints "Error: Could not find <path>" on standard error
// and is SystemExit "1".
std::expected<Dict, Exc> scss_colors(std::string_view path);

// The string entries of the JSON object at `path`, in order; a missing
// file is an empty dictionary.
std::expected<Dict, Exc> load_json_colors(std::string_view path);

// Relative luminance of "#rrggbb" (leading "#" all removed, channels by
// int(…, 16)); a value that is not a str fails as .lstrip() would.
std::expected<double, Exc> lum(const Json& colour);
double contrast(double l1, double l2);

// a towards b by t (clamped to [0, 1], NaN giving 1), each channel
// truncated toward zero: "#" and three hex2 texts.
std::expected<std::string, Exc> blend_hex(const Json& a, const Json& b, double t);

// format(n, '02X'): "0A", "FF", "100", "-5".
std::string hex2(std::int64_t n);

// Adds `selectionBg` (the first blend of background towards the accent
// readable against the foreground) and `tabInactiveBg` where they are
// absent; both are computed whatever is present.
std::expected<void, Exc> derive(Dict& colours);

// A colour text may not carry a setting or code into the file it goes to:
// a control character, a quote or a backslash in the value of any of the
// keys is the ValueError "unsafe colour value for <key>: <repr>". Absent
// keys (their fallbacks) pass.
std::expected<void, Exc> check_colours(const Dict& colours, std::initializer_list<std::string_view> keys);
// term0 … term15 and the extra keys.
std::expected<void, Exc> check_terminal_colours(const Dict& colours, std::initializer_list<std::string_view> extra);

// The fallbacks of term0 … term15.
inline constexpr std::string_view kTermFallback[16] = {
    "#282828", "#CC241D", "#98971A", "#D79921", "#458588", "#B16286", "#689D6A", "#A89984",
    "#928374", "#FB4934", "#B8BB26", "#FABD2F", "#83A598", "#D3869B", "#8EC07C", "#EBDBB2",
};
inline constexpr std::string_view kTermKeys[16] = {
    "term0", "term1", "term2",  "term3",  "term4",  "term5",  "term6",  "term7",
    "term8", "term9", "term10", "term11", "term12", "term13", "term14", "term15",
};

// The text of term<i> (its fallback when absent).
inline std::string term(const Dict& colours, int i) {
  return hexes(colours, kTermKeys[i], kTermFallback[i]);
}

}  // namespace accel::terminals
