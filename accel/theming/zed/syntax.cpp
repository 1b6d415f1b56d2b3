/*
 * Blends a fixed table of token colours with a theme's primary colour, and copies or blanks the
 * border colours of a finished style. The blending runs one way: a table row is picked by mode,
 * split into channels, averaged with the primary and written back as hex digits into a fresh map.
 * The two border functions work on whole style objects and share one ordered key list, whose
 * positions matter as much as its names. No function here keeps state between calls.
 */
#include "accel/theming/zed/syntax.h"

#include <algorithm>
#include <cmath>

#include "accel/theming/zed/colour.h"

namespace accel::zed {

// The order is part of the contract: make_borderless_style blanks the first eight entries by index
// and sets the last two to null by name. A new colour border belongs before
// "panel.focused_border", and the loop bound there must grow with it.
const std::array<const char*, 10> kBorderKeys = {
    "border",           "border.variant",         "border.focused",         "border.selected",      "border.transparent",
    "border.disabled",  "scrollbar.thumb.border", "scrollbar.track.border", "panel.focused_border", "pane.focused_border",
};

namespace {

// One row per syntax kind, with a base colour and optional font style for each appearance. The
// weight serves both appearances.
struct Token {
  const char* kind;
  const char* dark;
  const char* light;
  const char* dark_style;   // null for none
  const char* light_style;  // null for none
  int weight;               // 0 for none
};

// Only "link_text" has a font style that differs between the appearances: normal in dark, italic
// in light. Null styles and zero weights are still written out, as JSON nulls, so each entry of
// the map has the same three members.
constexpr Token kTokens[] = {
    {"attribute", "#74ade8", "#5c78e2", nullptr, nullptr, 0},
    {"boolean", "#bf956a", "#ad6e25", nullptr, nullptr, 0},
    {"comment", "#5d636f", "#a2a3a7", nullptr, nullptr, 0},
    {"comment.doc", "#878e98", "#7c7e86", nullptr, nullptr, 0},
    {"constant", "#dfc184", "#c18401", nullptr, nullptr, 0},
    {"constructor", "#73ade9", "#5c78e2", nullptr, nullptr, 0},
    {"embedded", "#dce0e5", "#242529", nullptr, nullptr, 0},
    {"emphasis", "#74ade8", "#5c78e2", nullptr, nullptr, 0},
    {"emphasis.strong", "#bf956a", "#ad6e25", nullptr, nullptr, 700},
    {"enum", "#6eb4bf", "#3882b7", nullptr, nullptr, 0},
    {"function", "#73ade9", "#5b79e3", nullptr, nullptr, 0},
    {"hint", "#788ca6", "#7274a7", nullptr, nullptr, 0},
    {"keyword", "#b477cf", "#a449ab", nullptr, nullptr, 0},
    {"label", "#74ade8", "#5c78e2", nullptr, nullptr, 0},
    {"link_text", "#73ade9", "#5b79e3", "normal", "italic", 0},
    {"link_uri", "#6eb4bf", "#3882b7", nullptr, nullptr, 0},
    {"namespace", "#dce0e5", "#242529", nullptr, nullptr, 0},
    {"number", "#bf956a", "#ad6e25", nullptr, nullptr, 0},
    {"operator", "#6eb4bf", "#3882b7", nullptr, nullptr, 0},
    {"predictive", "#5a6a87", "#9b9ec6", "italic", "italic", 0},
    {"preproc", "#dce0e5", "#242529", nullptr, nullptr, 0},
    {"primary", "#acb2be", "#242529", nullptr, nullptr, 0},
    {"property", "#d07277", "#d3604f", nullptr, nullptr, 0},
    {"punctuation", "#acb2be", "#242529", nullptr, nullptr, 0},
    {"punctuation.bracket", "#b2b9c6", "#4d4f52", nullptr, nullptr, 0},
    {"punctuation.delimiter", "#b2b9c6", "#4d4f52", nullptr, nullptr, 0},
    {"punctuation.list_marker", "#d07277", "#d3604f", nullptr, nullptr, 0},
    {"punctuation.markup", "#d07277", "#d3604f", nullptr, nullptr, 0},
    {"punctuation.special", "#b1574b", "#b92b46", nullptr, nullptr, 0},
    {"selector", "#dfc184", "#669f59", nullptr, nullptr, 0},
    {"selector.pseudo", "#74ade8", "#5c78e2", nullptr, nullptr, 0},
    {"string", "#a1c181", "#649f57", nullptr, nullptr, 0},
    {"string.escape", "#878e98", "#7c7e86", nullptr, nullptr, 0},
    {"string.regex", "#bf956a", "#ad6e26", nullptr, nullptr, 0},
    {"string.special", "#bf956a", "#ad6e26", nullptr, nullptr, 0},
    {"string.special.symbol", "#bf956a", "#ad6e26", nullptr, nullptr, 0},
    {"tag", "#74ade8", "#5c78e2", nullptr, nullptr, 0},
    {"text.literal", "#a1c181", "#649f57", nullptr, nullptr, 0},
    {"title", "#d07277", "#d3604f", nullptr, nullptr, 400},
    {"type", "#6eb4bf", "#3882b7", nullptr, nullptr, 0},
    {"variable", "#acb2be", "#242529", nullptr, nullptr, 0},
    {"variable.special", "#bf956a", "#ad6e25", nullptr, nullptr, 0},
    {"variant", "#73ade9", "#5b79e3", nullptr, nullptr, 0},
};

// The mean of two channel values, with halves rounded away from zero: 162 and 173 give 167.5, so
// 168. The clamp keeps the result within the two hex digits hex_of has for it.
int mix(long long a, long long b) {
  const double v = std::round(static_cast<double>(a) * 0.5 + static_cast<double>(b) * 0.5);
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

// Writes two digits per channel, high half first, so 168 becomes "a8". Values must lie in 0 to
// 255, since higher bits are masked off.
std::string hex_of(int r, int g, int b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int v : {r, g, b}) {
    out.push_back(kDigits[(v >> 4) & 15]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

}  // namespace

// With primary #7aa2f7, the dark "attribute" colour #74ade8 turns into #77a8f0: 122 and 116 give
// 119, 162 and 173 give 168, 247 and 232 give 240.
J build_syntax_map(std::string_view primary, std::string_view mode) {
  const bool light = mode == "light";
  const std::string p = normalize_hex6(primary);
  // substr(1) steps over the leading "#", as channels is handed the bare digits.
  const Channels pc = channels(std::string_view(p).substr(1));
  J out = J::map();
  for (const Token& t : kTokens) {
    const std::string base = normalize_hex6(light ? t.light : t.dark);
    const Channels bc = channels(std::string_view(base).substr(1));
    const std::string mixed = hex_of(mix(pc.red, bc.red), mix(pc.green, bc.green), mix(pc.blue, bc.blue));
    const char* font_style = light ? t.light_style : t.dark_style;
    out.set(t.kind, style({
                        {"color", J::string(ha(mixed, "ff"))},
                        {"font_style", font_style ? J::string(font_style) : J::null()},
                        {"font_weight", t.weight ? J::number(t.weight) : J::null()},
                    }));
  }
  return out;
}

void apply_border_palette(J& target, const J& source) {
  if (source.members().empty()) return;
  // A key the source lacks keeps the target's own value, so a partial source overrides just the
  // borders it names.
  for (const char* key : kBorderKeys) {
    const auto it = source.members().find(key);
    if (it != source.members().end()) target.set(key, it->second.clone());
  }
}

// Works on a clone, so the caller can still use the bordered style afterwards.
J make_borderless_style(const J& style) {
  J out = style.clone();
  for (std::size_t i = 0; i < 8; ++i) {
    // A colour border is blanked only when the style already has it, so no new keys appear here.
    // The two focus outlines below are set to null whether or not they were present.
    if (out.members().contains(kBorderKeys[i])) out.set(kBorderKeys[i], J::string("#00000000"));
  }
  out.set("panel.focused_border", J::null());
  out.set("pane.focused_border", J::null());
  return out;
}

}  // namespace accel::zed
