/*
 * Holds hand-made colour tables and turns them into theme documents. A table becomes a Palette
 * through pal, a soft variant is the full palette with some rows overridden, and paper_backgrounds
 * adds the backgrounds that depend on the terminal. monokai then walks the key map, looks each
 * colour name up in the palette it is given and collects the result in an Obj. Names tie the
 * tables together, and a misspelt one gives an empty string instead of an error.
 */
#include "accel/theming/claude_theme/fixed.h"

#include <algorithm>

#include "accel/theming/claude_theme/convert.h"
#include "accel/theming/claude_theme/obj.h"

namespace accel::claude_theme {

namespace {

// Has no row for the thirteen backgrounds, such as "umsg", "side" and "add_bg". The key map needs
// them, so a palette made from this table has to pass through paper_backgrounds before monokai, or
// those keys come out as "".
constexpr PaletteRow kPaper[] = {
    {"text", "#2A241E"},      {"inverse", "#F6F1E7"},   {"amber", "#A8480A"},       {"amber_hi", "#C8661E"},
    {"cyan", "#0B6A80"},      {"cyan_hi", "#1A88A0"},   {"green", "#4A720C"},       {"green_hi", "#5E8C1A"},
    {"red", "#B02640"},       {"red_hi", "#CC4A60"},    {"yellow", "#7F5A00"},      {"yellow_hi", "#9C7210"},
    {"purple", "#6440B8"},    {"purple_hi", "#7E5CD0"}, {"pink", "#AE1758"},        {"pink_hi", "#C83E78"},
    {"teal", "#0C7058"},      {"blue", "#2C50B0"},      {"violet", "#8438AE"},      {"inactive", "#6E6656"},
    {"inactive_hi", "#4F483B"}, {"subtle", "#8E8673"}, {"border", "#9A927D"},      {"border_hi", "#6E6656"},
    {"fast", "#B8520C"},      {"fast_hi", "#D2701E"},
};

// Overrides only the text and the ten base hues. The "_hi" shades, "inverse", the borders, the
// inactive greys and the "fast" pair stay those of kPaper.
constexpr PaletteRow kPaperSoft[] = {
    {"text", "#3A332B"},   {"amber", "#9A5524"}, {"cyan", "#2A6B78"},   {"green", "#557236"},
    {"red", "#A0414F"},    {"yellow", "#77602A"}, {"purple", "#6A5598"}, {"pink", "#9C3C64"},
    {"teal", "#2E6A58"},   {"blue", "#40589C"},  {"violet", "#7C4C98"},
};

// Complete by itself: it has a row for each colour name the key map uses, backgrounds included, so
// it needs nothing from the terminal.
constexpr PaletteRow kMonokai[] = {
    {"text", "#F8F8F2"},       {"inverse", "#1C1A17"},    {"amber", "#FFA23A"},     {"amber_hi", "#FFC57A"},
    {"cyan", "#66D9EF"},       {"cyan_hi", "#A6EAF6"},    {"green", "#A6E22E"},     {"green_hi", "#C8F26B"},
    {"red", "#FF5C73"},        {"red_hi", "#FF9AA8"},     {"yellow", "#FFD04A"},    {"yellow_hi", "#FFE58F"},
    {"purple", "#AE81FF"},     {"purple_hi", "#CDB4FF"},  {"pink", "#F92672"},      {"pink_hi", "#FF73A6"},
    {"teal", "#5FD7AF"},       {"blue", "#82A0FF"},       {"violet", "#D78AFF"},    {"inactive", "#A39B86"},
    {"inactive_hi", "#C9C1AA"}, {"subtle", "#6E685A"},   {"border", "#8C8570"},    {"border_hi", "#B5AD94"},
    {"umsg", "#3D3631"},       {"umsg_hover", "#4A423B"}, {"side", "#2C2723"},      {"bash", "#442B38"},
    {"memory", "#2B3D40"},     {"select", "#5A4B3A"},     {"add_bg", "#1F5A2B"},    {"add_word", "#27682F"},
    {"add_dim", "#2A3A2D"},    {"del_bg", "#6A2230"},     {"del_word", "#8E2F45"},  {"del_dim", "#3E2A2E"},
    {"rl_empty", "#4F4333"},   {"fast", "#FF7A1A"},       {"fast_hi", "#FFAA55"},
};

// Replaces every row of kMonokai except "inverse", which the soft palette takes over unchanged. A
// row added to kMonokai alone would show its full-strength colour in the soft palette too.
constexpr PaletteRow kMonokaiSoft[] = {
    {"text", "#DDD6C6"},       {"amber", "#E8A060"},      {"amber_hi", "#F2C494"},  {"cyan", "#7FC8D8"},
    {"cyan_hi", "#B1DCE6"},    {"green", "#A7CC6B"},      {"green_hi", "#C4DD9A"},  {"red", "#E5707F"},
    {"red_hi", "#EFA2AB"},     {"yellow", "#E6C675"},     {"yellow_hi", "#F0D9A0"}, {"purple", "#A890DC"},
    {"purple_hi", "#C6B6E8"},  {"pink", "#DB6F98"},       {"pink_hi", "#E8A1BC"},   {"teal", "#74C2A4"},
    {"blue", "#91A6E6"},       {"violet", "#C595E0"},     {"inactive", "#968F7C"},  {"inactive_hi", "#B8B19D"},
    {"subtle", "#645F53"},     {"border", "#7C7662"},     {"border_hi", "#A39C86"}, {"umsg", "#37312D"},
    {"umsg_hover", "#423B36"}, {"side", "#29251F"},       {"bash", "#3C2A34"},      {"memory", "#2A383A"},
    {"select", "#52463A"},     {"add_bg", "#23472B"},     {"add_word", "#337043"},  {"add_dim", "#2A352C"},
    {"del_bg", "#552A33"},     {"del_word", "#8F4252"},   {"del_dim", "#392C2F"},   {"rl_empty", "#473E31"},
    {"fast", "#E58A3A"},       {"fast_hi", "#EFAE72"},
};

// Theme key → palette colour, in the order the keys are written; an empty
// colour name stands for the fixed indigo shimmer.
constexpr PaletteRow kKeyMap[] = {
    {"autoAccept", "purple"},
    {"skill", "purple"},
    {"bashBorder", "pink"},
    {"claude", "amber"},
    {"claudeShimmer", "amber_hi"},
    {"claudeBlue_FOR_SYSTEM_SPINNER", "cyan"},
    {"claudeBlueShimmer_FOR_SYSTEM_SPINNER", "cyan_hi"},
    {"permission", "cyan"},
    {"permissionShimmer", "cyan_hi"},
    {"planMode", "teal"},
    {"ide", "blue"},
    {"promptBorder", "border"},
    {"promptBorderShimmer", "border_hi"},
    {"text", "text"},
    {"inverseText", "inverse"},
    {"inactive", "inactive"},
    {"inactiveShimmer", "inactive_hi"},
    {"subtle", "subtle"},
    {"suggestion", "cyan"},
    {"remember", "cyan"},
    {"background", "teal"},
    {"success", "green"},
    {"error", "red"},
    {"warning", "yellow"},
    {"merged", "purple"},
    {"warningShimmer", "yellow_hi"},
    {"diffAdded", "add_bg"},
    {"diffRemoved", "del_bg"},
    {"diffAddedDimmed", "add_dim"},
    {"diffRemovedDimmed", "del_dim"},
    {"diffAddedWord", "add_word"},
    {"diffRemovedWord", "del_word"},
    {"red_FOR_SUBAGENTS_ONLY", "red"},
    {"blue_FOR_SUBAGENTS_ONLY", "blue"},
    {"green_FOR_SUBAGENTS_ONLY", "green"},
    {"yellow_FOR_SUBAGENTS_ONLY", "yellow"},
    {"purple_FOR_SUBAGENTS_ONLY", "purple"},
    {"orange_FOR_SUBAGENTS_ONLY", "amber"},
    {"pink_FOR_SUBAGENTS_ONLY", "pink_hi"},
    {"cyan_FOR_SUBAGENTS_ONLY", "cyan"},
    {"professionalBlue", "blue"},
    {"chromeYellow", "yellow"},
    {"userMessageBackground", "umsg"},
    {"userMessageBackgroundHover", "umsg_hover"},
    {"composerSidebarBackground", "side"},
    {"selectionBg", "select"},
    {"bashMessageBackgroundColor", "bash"},
    {"memoryBackgroundColor", "memory"},
    {"rate_limit_fill", "amber"},
    {"rate_limit_empty", "rl_empty"},
    {"fastMode", "fast"},
    {"fastModeShimmer", "fast_hi"},
    {"effortUltra", "purple"},
    {"briefLabelYou", "cyan"},
    {"briefLabelClaude", "amber"},
    {"rainbow_red", "red"},
    {"rainbow_orange", "amber"},
    {"rainbow_yellow", "yellow"},
    {"rainbow_green", "green"},
    {"rainbow_blue", "cyan"},
    {"rainbow_indigo", "blue"},
    {"rainbow_violet", "violet"},
    {"rainbow_red_shimmer", "red_hi"},
    {"rainbow_orange_shimmer", "amber_hi"},
    {"rainbow_yellow_shimmer", "yellow_hi"},
    {"rainbow_green_shimmer", "green_hi"},
    {"rainbow_blue_shimmer", "cyan_hi"},
    {"rainbow_indigo_shimmer", ""},
    {"rainbow_violet_shimmer", "purple_hi"},
};

// Used for "rainbow_indigo_shimmer" with any palette, as "rainbow_indigo" is "blue" and no table
// has a "blue_hi" row.
constexpr std::string_view kIndigoShimmer = "#B4C4FF";

// A template because the overrides come either as pairs of views or as pairs of strings. The base
// is copied and left untouched. Each override searches the copy as it stands by then, so when a
// name occurs twice among the overrides the later colour wins and no second entry is added.
template <typename Rows>
Palette with_rows(const Palette& base, const Rows& overrides) {
  Palette p = base;
  for (const auto& [name, colour] : overrides) {
    auto it = std::find_if(p.colours.begin(), p.colours.end(), [&](const auto& e) { return e.first == name; });
    if (it != p.colours.end()) it->second = std::string(colour);
    else p.colours.emplace_back(std::string(name), std::string(colour));
  }
  return p;
}

}  // namespace

// Returns a reference into the palette, valid only while the palette lives and its vector is not
// changed. The empty result is a static so that it too can be returned by reference. The lookup is
// a linear scan, which suits tables of a few dozen rows.
const std::string& Palette::at(std::string_view name) const {
  static const std::string kNone;
  for (const auto& [n, c] : colours)
    if (n == name) return c;
  return kNone;
}

// Copies the rows as they are, without looking for repeated names; of two equal names at() would
// find the first, unlike with(), where the later one wins.
Palette pal(std::span<const PaletteRow> table) {
  Palette p;
  for (const auto& [name, colour] : table) p.colours.emplace_back(std::string(name), std::string(colour));
  return p;
}

// Both overloads forward to the same template, since a vector of string pairs cannot be viewed as
// a span of string_view pairs.
Palette with(const Palette& base, std::span<const PaletteRow> overrides) { return with_rows(base, overrides); }
Palette with(const Palette& base, const std::vector<std::pair<std::string, std::string>>& overrides) {
  return with_rows(base, overrides);
}

Palette paper() { return pal(kPaper); }
// The array is wrapped in a span by hand to pick the table overload. Starting from paper() makes a
// change to a shared row of kPaper reach the soft palette as well.
Palette paper_soft() { return with(paper(), std::span<const PaletteRow>(kPaperSoft)); }
Palette monokai_palette() { return pal(kMonokai); }
Palette monokai_soft() { return with(monokai_palette(), std::span<const PaletteRow>(kMonokaiSoft)); }

// The terminal's colours are read in the order term0, term2, term1, and the first that fails
// decides which exception is returned. The palette's "amber", "pink" and "teal" are expected to be
// hex colours, because their hue is taken with value(), which throws when the text does not parse.
std::expected<Palette, pyrt::Exc> paper_backgrounds(const Palette& palette, const py::Json& terminal) {
  auto colour_of = [&](std::string_view key) -> std::expected<colour::Hct, pyrt::Exc> {
    auto v = item(terminal, key);
    if (!v) return std::unexpected(std::move(v.error()));
    return to_hct(**v);
  };
  auto bg = colour_of("term0");
  if (!bg) return std::unexpected(std::move(bg.error()));
  auto green = colour_of("term2");
  if (!green) return std::unexpected(std::move(green.error()));
  auto red = colour_of("term1");
  if (!red) return std::unexpected(std::move(red.error()));
  // The palette's own colours always parse: they are the fixed tables.
  auto hue = [&](std::string_view name) { return to_hct(py::Json(palette.at(name))).value().hue; };
  // h1 is the hue of red and h2 that of green, so the "del_" rows below use h1 and the "add_" rows
  // h2.
  const double h0 = bg->hue, c0 = bg->chroma, t0 = bg->tone, h1 = red->hue, h2 = green->hue;
  // The tones step down from the terminal's background, as suits a light one: with t0 at 95,
  // "umsg" gets 88, its hover 84 and "add_word" 79. On a very dark background the difference can
  // fall below 0, which hct_hex raises to 0. Chroma is capped for the neutral surfaces, so a
  // background of chroma 25 gives 10 for "side" but one of 4 stays 4. paper() lacks these names,
  // so there they are appended.
  return with(palette, std::vector<std::pair<std::string, std::string>>{
                           {"umsg", hct_hex(h0, std::min(c0, 10.0), t0 - 7)},
                           {"umsg_hover", hct_hex(h0, std::min(c0, 10.0), t0 - 11)},
                           {"side", hct_hex(h0, std::min(c0, 10.0), t0 - 4)},
                           {"select", hct_hex(hue("amber"), 20, t0 - 12)},
                           {"bash", hct_hex(hue("pink"), 10, t0 - 8)},
                           {"memory", hct_hex(hue("teal"), 10, t0 - 8)},
                           {"add_bg", hct_hex(h2, 18, t0 - 8)},
                           {"add_word", hct_hex(h2, 28, t0 - 16)},
                           {"add_dim", hct_hex(h2, 8, t0 - 4)},
                           {"del_bg", hct_hex(h1, 14, t0 - 8)},
                           {"del_word", hct_hex(h1, 22, t0 - 16)},
                           {"del_dim", hct_hex(h1, 6, t0 - 4)},
                           {"rl_empty", hct_hex(h0, std::min(c0, 14.0), t0 - 12)},
                       });
}

// Serves any palette and base theme, not only the one it is named after. The keys are distinct, so
// each set() appends and the document lists them in the order of the key map.
py::Json monokai(std::string_view name, const Palette& palette, std::string_view base) {
  Obj o;
  // The test is on the colour name in the key map, not on the looked-up text, so a name the
  // palette lacks is still written as "".
  for (const auto& [key, colour] : kKeyMap) o.set(key, colour.empty() ? py::Json(kIndigoShimmer) : py::Json(palette.at(colour)));
  return theme(name, base, std::move(o));
}

}  // namespace accel::claude_theme
