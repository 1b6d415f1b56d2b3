/*
 * Builds the theme document in three stages. The palette is first resolved into a complete table
 * of roles and terminal slots, with a fallback for whatever is absent or empty. If the palette has
 * a term15 key, five surface roles are then replaced from the terminal colours. Last, the finished
 * table is read to fill the named definitions and the dark and light pairs, with blended colours
 * computed on the spot. The order matters: a role changed after the definitions are filled would
 * leave them disagreeing with the blends. Rendering only adds the JSON layout and the final line
 * feed.
 */
#include "accel/theming/opencode/theme.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "accel/theming/gotheme/hex.h"
#include "accel/theming/gotheme/write.h"

namespace accel::opencode {

namespace {

using gotheme::J;

// The palette roles in the order they resolve; a role with a camelCase key
// takes it over the snake_case one when it is not empty.
struct Role {
  // Key looked up in the palette, and also the key the resolved colour is stored under, whatever
  // spelling supplied it.
  std::string_view name;
  std::string_view camel;  // empty: the snake_case key alone
  // Used when neither spelling gives a non-empty text.
  std::string_view fallback;
};
// The lookup in generate dereferences its result without a check, so a role named there has to be
// listed here or added to the table by hand, as inverse_primary and the terminal slots are.
constexpr Role kRoles[] = {
    {"primary", "", "#7aa2f7"},
    {"on_primary", "onPrimary", "#1a1b26"},
    {"primary_container", "primaryContainer", "#004c6b"},
    {"on_primary_container", "onPrimaryContainer", "#c6e7ff"},
    {"secondary", "", "#bb9af7"},
    {"secondary_container", "secondaryContainer", "#394b58"},
    {"tertiary", "", "#9ece6a"},
    {"tertiary_container", "tertiaryContainer", "#958bb1"},
    {"surface", "", "#0f1417"},
    {"surface_dim", "surfaceDim", "#0f1417"},
    {"surface_bright", "surfaceBright", "#353a3d"},
    {"surface_container", "surfaceContainer", "#1c2024"},
    {"surface_container_low", "surfaceContainerLow", "#181c1f"},
    {"surface_container_high", "surfaceContainerHigh", "#262b2e"},
    {"surface_container_highest", "surfaceContainerHighest", "#313539"},
    {"on_surface", "onSurface", "#dfe3e7"},
    {"on_surface_variant", "onSurfaceVariant", "#c1c7ce"},
    {"outline", "", "#8b9298"},
    {"outline_variant", "outlineVariant", "#41484d"},
    {"shadow", "", "#000000"},
    {"error", "", "#ffb4ab"},
    {"error_container", "errorContainer", "#93000a"},
    {"success", "", "#b5ccba"},
    {"success_container", "successContainer", "#374b3e"},
    {"inverse_surface", "inverseSurface", "#dfe3e7"},
    {"inverse_on_surface", "inverseOnSurface", "#2c3135"},
};

// One colour channel moved from one value toward another by the fraction t, cut to a whole number
// and held to 0..255. From 154 to 227 at 0.25 the product is 18.25, the sum 172.25 and the result
// 172.
int channel(std::int64_t from, std::int64_t to, double t) {
  // The product is a step of its own because the expected results round it before the addition.
  // Fusing both into one rounding could put a sum on the other side of a whole number and change
  // the truncated channel.
  const double moved = static_cast<double>(to - from) * t;
  const double v = std::trunc(moved + static_cast<double>(from));
  // Written as a negated test so that NaN lands here too: converting NaN to int is undefined. The
  // two bounds also keep the digit lookups in mix inside their table when t lies outside 0..1.
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<int>(v);
}

}  // namespace

// The result is always # and six lower-case digits, whatever the case of the inputs or whether
// they carry a #. So a blend of a colour with itself may differ in case from the text it came
// from, while colours that are only copied keep their spelling.
std::string mix(std::string_view a, std::string_view b, double t) {
  const gotheme::Rgb x = gotheme::hex_to_rgb(a);
  const gotheme::Rgb y = gotheme::hex_to_rgb(b);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (int c : {channel(x.red, y.red, t), channel(x.green, y.green, t), channel(x.blue, y.blue, t)}) {
    // High four bits first, then the low four: 172 is 10 * 16 + 12 and gives "ac".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the whole document as a tree. The palette is only read; everything below works on the
// local role table, and colour texts are passed on as they stand, so a short one like #fff is
// copied into the definitions unchanged.
J generate(const gotheme::StringMap& palette) {
  gotheme::StringMap roles;
  for (const Role& role : kRoles) {
    // The snake_case answer becomes the fallback of the camelCase lookup, which gives the order
    // camelCase, snake_case, built-in colour. With onPrimary empty and on_primary "#222222" the
    // result is "#222222".
    std::string value = gotheme::pick(palette, std::string(role.name), std::string(role.fallback));
    if (!role.camel.empty()) value = gotheme::pick(palette, std::string(role.camel), value);
    roles.emplace(role.name, std::move(value));
  }
  {
    // Kept out of the table because its fallback is another role, not a fixed colour. It has to
    // follow the loop, which is what puts primary in place.
    std::string value = gotheme::pick(palette, "inverse_primary", roles.at("primary"));
    roles.emplace("inverse_primary", gotheme::pick(palette, "inversePrimary", value));
  }
  // All sixteen slots get an entry, grey where the palette has none, so later reads of term0 to
  // term15 need no check.
  for (int n = 0; n < 16; ++n) {
    std::string slot = "term" + std::to_string(n);
    std::string value = gotheme::pick(palette, slot, "#888888");
    roles.emplace(std::move(slot), std::move(value));
  }
  // Only for names already in the table: a missing name would dereference the end iterator. It
  // returns a reference into the table, so it sees the replacements made below.
  auto r = [&roles](std::string_view name) -> const std::string& { return roles.find(std::string(name))->second; };
  // A palette from a terminal theme carries its foreground: the surfaces
  // follow the terminal, before anything below reads them.
  if (palette.contains("term15")) {
    // The test above asks the palette, not the role table, where term15 always exists by now. An
    // empty term15 therefore still switches the surfaces, with its resolved value #888888 as the
    // foreground.
    const std::string term0 = r("term0"), term15 = r("term15");
    roles["surface"] = term0;
    roles["surface_container"] = mix(term0, term15, 0.05);
    roles["surface_container_high"] = mix(term0, term15, 0.1);
    roles["on_surface"] = term15;
    // Only five roles change. The dim, bright, low and highest surfaces keep their palette or
    // built-in colours, and so do the inverse roles that the light variants are mixed from.
    roles["on_surface_variant"] = r("term7");
  }

  // The names set here are what the theme entries below refer to. Nothing checks those references,
  // so renaming or dropping a definition means changing each entry that uses it.
  J defs = J::map();
  defs.set("m3Primary", J::string(r("primary")));
  defs.set("m3OnPrimary", J::string(r("on_primary")));
  defs.set("m3PrimaryContainer", J::string(r("primary_container")));
  defs.set("m3OnPrimaryContainer", J::string(r("on_primary_container")));
  defs.set("m3Secondary", J::string(r("secondary")));
  defs.set("m3SecondaryContainer", J::string(r("secondary_container")));
  defs.set("m3Tertiary", J::string(r("tertiary")));
  defs.set("m3TertiaryContainer", J::string(r("tertiary_container")));
  defs.set("m3Surface", J::string(r("surface")));
  defs.set("m3SurfaceDim", J::string(r("surface_dim")));
  defs.set("m3SurfaceBright", J::string(r("surface_bright")));
  defs.set("m3SurfaceContainer", J::string(r("surface_container")));
  defs.set("m3SurfaceContainerLow", J::string(r("surface_container_low")));
  defs.set("m3SurfaceContainerHigh", J::string(r("surface_container_high")));
  defs.set("m3SurfaceContainerHighest", J::string(r("surface_container_highest")));
  defs.set("m3OnSurface", J::string(r("on_surface")));
  defs.set("m3OnSurfaceVariant", J::string(r("on_surface_variant")));
  defs.set("m3Outline", J::string(r("outline")));
  defs.set("m3OutlineVariant", J::string(r("outline_variant")));
  defs.set("m3Error", J::string(r("error")));
  defs.set("m3ErrorContainer", J::string(r("error_container")));
  defs.set("m3Success", J::string(r("success")));
  defs.set("m3SuccessContainer", J::string(r("success_container")));
  defs.set("m3Shadow", J::string(r("shadow")));
  defs.set("m3InverseSurface", J::string(r("inverse_surface")));
  defs.set("m3InverseOnSurface", J::string(r("inverse_on_surface")));
  defs.set("m3InversePrimary", J::string(r("inverse_primary")));
  // Slots 0, 7, 8 and 15 get no name of their own; 0, 7 and 15 can still reach the document
  // through the replaced surfaces.
  defs.set("ansiRed", J::string(r("term1")));
  defs.set("ansiGreen", J::string(r("term2")));
  defs.set("ansiYellow", J::string(r("term3")));
  defs.set("ansiBlue", J::string(r("term4")));
  defs.set("ansiMagenta", J::string(r("term5")));
  defs.set("ansiCyan", J::string(r("term6")));
  defs.set("ansiBrightRed", J::string(r("term9")));
  defs.set("ansiBrightGreen", J::string(r("term10")));
  defs.set("ansiBrightYellow", J::string(r("term11")));
  defs.set("ansiBrightBlue", J::string(r("term12")));
  defs.set("ansiBrightMagenta", J::string(r("term13")));
  defs.set("ansiBrightCyan", J::string(r("term14")));

  J theme = J::map();
  // Each argument is either the name of a definition or a colour text, and both are stored as
  // plain strings. Setting a key again replaces the earlier pair, so a repeated entry would
  // silently win over the first.
  auto entry = [&theme](std::string_view key, std::string dark, std::string light) {
    J pair = J::map();
    pair.set("dark", J::string(std::move(dark)));
    pair.set("light", J::string(std::move(light)));
    theme.set(std::string(key), std::move(pair));
  };
  entry("primary", "m3Primary", "m3InversePrimary");
  // The light variant pulls the colour toward the inverse surface. With the defaults, #bb9af7
  // toward #dfe3e7 at 0.25 gives #c4acf3.
  entry("secondary", "m3Secondary", mix(r("secondary"), r("inverse_surface"), 0.25));
  entry("accent", "m3Tertiary", mix(r("tertiary"), r("inverse_surface"), 0.25));
  entry("error", "m3Error", mix(r("error"), r("inverse_surface"), 0.35));
  entry("warning", r("term3"), mix(r("term3"), r("inverse_surface"), 0.4));
  entry("success", "m3Success", mix(r("success"), r("inverse_surface"), 0.35));
  entry("info", "m3Primary", r("inverse_primary"));
  entry("text", "m3OnSurface", "m3InverseOnSurface");
  entry("textMuted", "m3OnSurfaceVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.35));
  entry("selectedListItemText", "m3Surface", r("inverse_surface"));
  entry("background", "m3Surface", "m3InverseSurface");
  // Light panels are lifted from the inverse surface toward white: by default 223 + 32 * 0.06 =
  // 224.92 makes the red channel e0.
  entry("backgroundPanel", "m3SurfaceContainer", mix(r("inverse_surface"), "#ffffff", 0.06));
  entry("backgroundElement", "m3SurfaceContainerHigh", mix(r("inverse_surface"), "#ffffff", 0.12));
  entry("backgroundMenu", "m3SurfaceContainerHigh", mix(r("inverse_surface"), "#ffffff", 0.08));
  entry("border", "m3OutlineVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.55));
  entry("borderActive", "m3Primary", "m3InversePrimary");
  // Both variants are computed. The dark one reads surface, so it follows a terminal palette: by
  // default #41484d toward #0f1417 at 0.3 gives #32383c.
  entry("borderSubtle", mix(r("outline_variant"), r("surface"), 0.3), mix(r("inverse_on_surface"), r("inverse_surface"), 0.7));
  entry("diffAdded", "m3Success", mix(r("success"), r("inverse_surface"), 0.35));
  entry("diffRemoved", "m3Error", mix(r("error"), r("inverse_surface"), 0.35));
  entry("diffContext", "m3OnSurfaceVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.35));
  entry("diffHunkHeader", "m3Outline", mix(r("inverse_on_surface"), r("inverse_surface"), 0.55));
  entry("diffHighlightAdded", "ansiBrightGreen", "ansiGreen");
  entry("diffHighlightRemoved", "ansiBrightRed", "ansiRed");
  // The light background blends twice: the accent is first softened toward the inverse surface,
  // then the inverse surface is tinted with that result. By default success #b5ccba becomes
  // #c3d4c9, and 0.18 of the way to it from #dfe3e7 is #d9e0e1. Each blend truncates, so merging
  // them into one fraction could shift a channel.
  entry("diffAddedBg", mix(r("surface_container"), r("success"), 0.15), mix(r("inverse_surface"), mix(r("success"), r("inverse_surface"), 0.35), 0.18));
  entry("diffRemovedBg", mix(r("surface_container"), r("error"), 0.15), mix(r("inverse_surface"), mix(r("error"), r("inverse_surface"), 0.35), 0.18));
  entry("diffContextBg", "m3SurfaceContainer", mix(r("inverse_surface"), "#ffffff", 0.06));
  entry("diffLineNumber", "m3Outline", mix(r("inverse_on_surface"), r("inverse_surface"), 0.55));
  entry("diffAddedLineNumberBg", mix(r("surface_container"), r("success"), 0.1), mix(r("inverse_surface"), mix(r("success"), r("inverse_surface"), 0.35), 0.12));
  entry("diffRemovedLineNumberBg", mix(r("surface_container"), r("error"), 0.1), mix(r("inverse_surface"), mix(r("error"), r("inverse_surface"), 0.35), 0.12));
  entry("markdownText", "m3OnSurface", "m3InverseOnSurface");
  entry("markdownHeading", "m3Primary", "m3InversePrimary");
  entry("markdownLink", "m3Tertiary", mix(r("tertiary"), r("inverse_surface"), 0.2));
  entry("markdownLinkText", "ansiCyan", "ansiBlue");
  entry("markdownCode", "ansiGreen", mix(r("term2"), r("inverse_surface"), 0.2));
  entry("markdownBlockQuote", "m3OnSurfaceVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.35));
  entry("markdownEmph", "ansiYellow", mix(r("term3"), r("inverse_surface"), 0.4));
  entry("markdownStrong", "ansiBrightYellow", r("term3"));
  entry("markdownHorizontalRule", "m3OutlineVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.55));
  entry("markdownListItem", "m3Primary", "m3InversePrimary");
  entry("markdownListEnumeration", "m3Secondary", mix(r("secondary"), r("inverse_surface"), 0.25));
  entry("markdownImage", "ansiMagenta", mix(r("tertiary"), r("inverse_surface"), 0.25));
  entry("markdownImageText", "ansiBrightMagenta", "ansiMagenta");
  entry("markdownCodeBlock", "m3OnSurface", "m3InverseOnSurface");
  entry("syntaxComment", "m3Outline", mix(r("inverse_on_surface"), r("inverse_surface"), 0.35));
  entry("syntaxKeyword", "ansiMagenta", mix(r("term5"), r("inverse_surface"), 0.25));
  entry("syntaxFunction", "ansiBlue", mix(r("term4"), r("inverse_surface"), 0.25));
  entry("syntaxVariable", "ansiCyan", mix(r("term6"), r("inverse_surface"), 0.2));
  entry("syntaxString", "ansiGreen", mix(r("term2"), r("inverse_surface"), 0.25));
  entry("syntaxNumber", "ansiBrightMagenta", mix(r("term13"), r("inverse_surface"), 0.25));
  entry("syntaxType", "ansiYellow", mix(r("term3"), r("inverse_surface"), 0.25));
  entry("syntaxOperator", "m3OnSurfaceVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.35));
  entry("syntaxPunctuation", "m3OnSurfaceVariant", mix(r("inverse_on_surface"), r("inverse_surface"), 0.35));
  // The one theme member that is a bare number and not a dark and light pair, so code that walks
  // the theme has to allow for it.
  theme.set("thinkingOpacity", J::number(0.6));

  // The map sorts its keys, so $schema, defs and theme appear in that order because of their
  // spelling, not because of these calls.
  J doc = J::map();
  doc.set("$schema", J::string(std::string(kSchema)));
  doc.set("defs", std::move(defs));
  doc.set("theme", std::move(theme));
  return doc;
}

// No finiteness check is needed before writing, since the only number in the tree is the constant
// opacity.
std::string render(const gotheme::StringMap& palette) {
  std::string out;
  gotheme::write(out, generate(palette), "  ", 0);
  out += '\n';
  return out;
}

}  // namespace accel::opencode
