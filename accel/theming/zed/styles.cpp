/*
 * Builds the dark and light style objects and the matching role palettes from one set of colours.
 * build_styles judges from the surface colour which appearance the palette describes, fills that
 * one directly and derives the opposite one from the inverse roles. Each resulting Colours goes
 * through build_style, which evaluates the row table with cell and then adds terminal, player and
 * syntax members, and through palette_of, which yields the map used to resolve template roles. The
 * tables are constant and linked by position: the enum, the role names and both fallback arrays
 * must keep the same order.
 */
#include "accel/theming/zed/styles.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "accel/theming/gotheme/text.h"
#include "accel/theming/zed/colour.h"
#include "accel/theming/zed/syntax.h"

namespace accel::zed {

namespace {

// Each cell: "<role>[ L*<k>| lift <k>], <alpha>", a literal colour, "null",
// or "-" for no member.
struct Row {
  // The cells are parsed anew for each style and mistakes are not reported. A computed cell needs
  // the exact separator ", " and a role that Colours::named knows, since an unknown role silently
  // gives the error colour.
  const char* key;
  const char* dark;
  const char* light;
};

// Members are added to the style in this order. A "-" drops the member for one appearance only:
// "modified" exists in the light style but not in the dark one, whereas "null" writes an explicit
// null.
constexpr Row kRows[] = {
    {"border", "on_surface, 20", "on_surface, 20"},
    {"border.variant", "surface, 20", "surface, 20"},
    {"border.focused", "surface, 40", "surface, 40"},
    {"border.selected", "surface, ff", "surface, ff"},
    {"border.transparent", "surface, 20", "surface, 20"},
    {"border.disabled", "outline_variant, 60", "outline_variant, 60"},
    {"elevated_surface.background", "surface_container_low, ff", "surface_container_low, ff"},
    {"surface.background", "surface_container_low, ff", "surface_container_low, ff"},
    {"background", "surface, ff", "surface, ff"},
    {"element.background", "surface_container_low, ff", "surface_container, ff"},
    {"element.hover", "surface_container, ff", "surface_container_high, ff"},
    {"element.active", "surface_container_high, ff", "surface_container_highest, ff"},
    {"element.selected", "surface_container_high, ff", "surface_container_highest, ff"},
    {"element.disabled", "surface_container_low, ff", "surface_container_low, ff"},
    {"drop_target.background", "primary, 80", "primary, 30"},
    {"ghost_element.background", "#00000000", "#00000000"},
    {"ghost_element.hover", "surface_container, ff", "surface_container_high, ff"},
    {"ghost_element.active", "surface_container_high, ff", "surface_container_highest, ff"},
    {"ghost_element.selected", "surface_container_high, ff", "surface_container_highest, ff"},
    {"ghost_element.disabled", "surface_container_low, ff", "surface_container_low, ff"},
    {"text", "on_surface, ff", "on_surface, ff"},
    {"text.muted", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"text.placeholder", "on_surface_variant L*0.7, ff", "on_surface_variant L*1.3, ff"},
    {"text.disabled", "on_surface_variant L*0.6, ff", "on_surface_variant L*1.5, ff"},
    {"text.accent", "primary, ff", "primary, ff"},
    {"icon", "on_surface, ff", "on_surface, ff"},
    {"icon.muted", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"icon.disabled", "on_surface_variant L*0.6, ff", "on_surface_variant L*1.5, ff"},
    {"icon.placeholder", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"icon.accent", "primary, ff", "primary, ff"},
    {"status_bar.background", "surface, ff", "surface, ff"},
    {"title_bar.background", "surface, ff", "surface, ff"},
    {"title_bar.inactive_background", "surface_container_low, ff", "surface_container_low, ff"},
    {"toolbar.background", "surface_container_low, ff", "surface_container_low, ff"},
    {"tab_bar.background", "surface_container_low, ff", "surface_container_low, ff"},
    {"tab.inactive_background", "surface_container_low, ff", "surface_container_low, ff"},
    {"tab.active_background", "surface L*0.9, ff", "surface, ff"},
    {"search.match_background", "primary, 66", "primary, 40"},
    {"search.active_match_background", "tertiary, 66", "tertiary, 40"},
    {"panel.background", "surface_container_low, ff", "surface_container_low, ff"},
    {"panel.focused_border", "null", "null"},
    {"pane.focused_border", "null", "null"},
    {"scrollbar.thumb.background", "on_surface_variant, 4c", "on_surface_variant, 4c"},
    {"scrollbar.thumb.hover_background", "surface_container_high, ff", "on_surface_variant, 80"},
    {"scrollbar.thumb.border", "surface_container, ff", "on_surface_variant, 60"},
    {"scrollbar.track.background", "#00000000", "#00000000"},
    {"scrollbar.track.border", "surface_container, ff", "outline_variant, ff"},
    {"editor.foreground", "on_surface, ff", "on_surface, ff"},
    {"editor.background", "surface, ff", "surface, ff"},
    {"editor.gutter.background", "surface, ff", "surface, ff"},
    {"editor.subheader.background", "surface_container_low, ff", "surface_container_low, ff"},
    {"editor.active_line.background", "surface_container_low, bf", "surface_container, bf"},
    {"editor.highlighted_line.background", "surface_container, ff", "surface_container_high, ff"},
    {"editor.line_number", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"editor.active_line_number", "on_surface, ff", "on_surface, ff"},
    {"editor.hover_line_number", "on_surface L*1.1, ff", "on_surface L*0.8, ff"},
    {"editor.invisible", "on_surface_variant, ff", "on_surface_variant L*1.3, ff"},
    {"editor.wrap_guide", "on_surface_variant, 0d", "on_surface_variant, 0d"},
    {"editor.active_wrap_guide", "on_surface_variant, 1a", "on_surface_variant, 1a"},
    {"editor.document_highlight.read_background", "primary, 1a", "primary, 20"},
    {"editor.document_highlight.write_background", "surface_container, 66", "on_surface_variant, 66"},
    {"terminal.background", "surface, ff", "surface, ff"},
    {"terminal.foreground", "on_surface, ff", "on_surface, ff"},
    {"terminal.bright_foreground", "on_surface, ff", "on_surface, ff"},
    {"terminal.dim_foreground", "on_surface L*0.6, ff", "on_surface_variant, ff"},
    {"link_text.hover", "primary, ff", "primary, ff"},
    {"version_control.added", "tertiary, ff", "tertiary lift 1.3, ff"},
    {"version_control.modified", "primary L*0.8, ff", "primary lift 1.3, ff"},
    {"version_control.word_added", "tertiary, 59", "tertiary, 40"},
    {"version_control.word_deleted", "error, cc", "error, 40"},
    {"version_control.deleted", "error, ff", "error lift 1.3, ff"},
    {"version_control.conflict_marker.ours", "tertiary, 1a", "tertiary, 25"},
    {"version_control.conflict_marker.theirs", "primary, 1a", "primary, 25"},
    {"conflict", "tertiary L*0.8, ff", "tertiary lift 1.3, ff"},
    {"conflict.background", "tertiary L*0.8, 1a", "tertiary, 18"},
    {"conflict.border", "tertiary L*0.6, ff", "tertiary lift 1.5, ff"},
    {"created", "tertiary, ff", "tertiary lift 1.3, ff"},
    {"created.background", "tertiary, 1a", "tertiary, 18"},
    {"created.border", "tertiary L*0.6, ff", "tertiary lift 1.5, ff"},
    {"deleted", "error, ff", "error lift 1.3, ff"},
    {"deleted.background", "error, 1a", "error, 18"},
    {"deleted.border", "error L*0.6, ff", "error lift 1.5, ff"},
    {"error", "error, ff", "error lift 1.3, ff"},
    {"error.background", "error, 1a", "error, 18"},
    {"error.border", "error L*0.6, ff", "error lift 1.5, ff"},
    {"hidden", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"hidden.background", "on_surface_variant L*0.3, 1a", "on_surface_variant, 18"},
    {"hidden.border", "outline, ff", "outline_variant, ff"},
    {"hint", "primary L*0.7, ff", "primary lift 1.3, ff"},
    {"hint.background", "primary L*0.7, 1a", "primary, 18"},
    {"hint.border", "primary L*0.6, ff", "primary lift 1.5, ff"},
    {"ignored", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"ignored.background", "on_surface_variant L*0.3, 1a", "on_surface_variant, 18"},
    {"ignored.border", "outline, ff", "outline_variant, ff"},
    {"info", "primary, ff", "primary lift 1.3, ff"},
    {"info.background", "primary, 1a", "primary, 18"},
    {"info.border", "primary L*0.6, ff", "primary lift 1.5, ff"},
    {"modified", "-", "primary lift 1.3, ff"},
    {"modified.background", "primary L*0.8, 1a", "primary, 18"},
    {"modified.border", "primary, ff", "primary lift 1.5, ff"},
    {"predictive", "secondary L*0.8, ff", "secondary lift 1.3, ff"},
    {"predictive.background", "secondary L*0.8, 1a", "secondary, 18"},
    {"predictive.border", "secondary, ff", "secondary lift 1.5, ff"},
    {"renamed", "primary, ff", "primary lift 1.3, ff"},
    {"renamed.background", "primary, 1a", "primary, 18"},
    {"renamed.border", "primary L*0.6, ff", "primary lift 1.5, ff"},
    {"success", "tertiary, ff", "tertiary lift 1.3, ff"},
    {"success.background", "tertiary, 1a", "tertiary, 18"},
    {"success.border", "tertiary L*0.6, ff", "tertiary lift 1.5, ff"},
    {"unreachable", "on_surface_variant, ff", "on_surface_variant, ff"},
    {"unreachable.background", "on_surface_variant L*0.3, 1a", "on_surface_variant, 18"},
    {"unreachable.border", "outline, ff", "outline_variant, ff"},
    {"warning", "tertiary L*0.9, ff", "tertiary lift 1.3, ff"},
    {"warning.background", "tertiary L*0.9, 1a", "tertiary, 18"},
    {"warning.border", "tertiary L*0.9, ff", "tertiary lift 1.5, ff"},
};

// The values index kRoleNames, both fallback arrays and, for the first nine, Colours::base.
// build_styles also counts upwards from SurfaceContainerLow, so the four container roles must stay
// adjacent and in this order. The two inverse roles come last because they only serve to derive
// the opposite appearance and have no slot in base.
enum Role {
  Surface,
  SurfaceContainerLow,
  SurfaceContainer,
  SurfaceContainerHigh,
  SurfaceContainerHighest,
  OnSurface,
  OnSurfaceVariant,
  Outline,
  OutlineVariant,
  InverseSurface,
  InverseOnSurface,
};

constexpr std::array<const char*, 11> kRoleNames = {
    "surface",    "surface_container_low", "surface_container", "surface_container_high", "surface_container_highest",
    "on_surface", "on_surface_variant",    "outline",           "outline_variant",        "inverse_surface",
    "inverse_on_surface",
};

// Used role by role for whatever the palette lacks. Some values differ from the fixed table in
// roles.cpp, such as surface_container with #414868 here and #24283b there. palette_of stores the
// nine base colours in the palettes, so a lookup in those meets these values first.
constexpr std::array<const char*, 11> kDarkFallback = {
    "#1a1b26", "#24283b", "#414868", "#565f89", "#3d3231", "#c0caf5",
    "#9aa5ce", "#565f89", "#534341", "#f1dedc", "#392e2c",
};

constexpr std::array<const char*, 11> kLightFallback = {
    "#fff8f7", "#fff0f2", "#fbeaec", "#f5e4e6", "#efdee0", "#22191b",
    "#514346", "#847376", "#d6c2c4", "#382e30", "#feedef",
};

// The position is the terminal colour number: 0 to 7 are the normal colours and 8 to 15 their
// bright partners, so the partner of entry 1 is entry 9.
constexpr std::array<const char*, 16> kTerminalDefaults = {
    "#1d1f21", "#cc6666", "#b5bd68", "#f0c674", "#81a2be", "#b294bb", "#8abeb7", "#c5c8c6",
    "#666666", "#d54e53", "#b9ca4a", "#e7c547", "#7aa6da", "#c397d8", "#70c0ba", "#ffffff",
};

// The nine neutrals of one appearance and the four shared accents.
struct Colours {
  // Indexed by Role, from Surface to OutlineVariant.
  std::array<std::string, 9> base;
  std::string primary, secondary, tertiary, error;

  // The reference points into this object and lasts only as long as it does. "error" is not tested
  // for; it is simply what remains, together with any unknown name.
  const std::string& named(std::string_view name) const {
    for (std::size_t i = 0; i < 9; ++i)
      if (name == kRoleNames[i]) return base[i];
    if (name == "primary") return primary;
    if (name == "secondary") return secondary;
    if (name == "tertiary") return tertiary;
    return error;
  }
};

// An empty value counts as absent. Other values are not checked here, only passed through
// normalize_hex6, as is the fallback.
std::string role(const StringMap& palette, const std::string& name, std::string_view fallback) {
  const auto it = palette.find(name);
  if (it != palette.end() && !it->second.empty()) return normalize_hex6(it->second);
  return normalize_hex6(fallback);
}

// Text that does not start with a number leaves the result at 0. std::from_chars ignores the
// locale, so "0.7" reads the same whatever decimal sign the system uses.
double number(std::string_view text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// A cell's value, or nothing for "no member".
std::optional<J> cell(std::string_view text, const Colours& c) {
  if (text == "-") return std::nullopt;
  if (text == "null") return J::null();
  // Literal colours carry their own alpha digits and are copied as they stand. They have no comma,
  // so they must be caught before the split below.
  if (text.starts_with('#')) return J::string(std::string(text));
  const std::size_t comma = text.find(", ");
  std::string_view what = text.substr(0, comma);
  const std::string_view alpha = text.substr(comma + 2);
  std::string colour;
  // For "on_surface_variant L*0.7, ff", what is "on_surface_variant L*0.7", at is 18 and the
  // factor begins three characters later, giving 0.7 with alpha "ff".
  if (const auto at = what.find(" L*"); at != std::string_view::npos) {
    colour = scale_l(c.named(what.substr(0, at)), number(what.substr(at + 3)));
  } else if (const auto at2 = what.find(" lift "); at2 != std::string_view::npos) {
    // The marker " lift " is six characters long, so "tertiary lift 1.3" has at2 at 8 and its
    // factor at 14.
    colour = lift(c.named(what.substr(0, at2)), number(what.substr(at2 + 6)));
  } else {
    colour = c.named(what);
  }
  return J::string(ha(colour, alpha));
}

// Both appearances start from the same sixteen colours. The dark style uses the normal ones
// unchanged, raises most bright ones by 1.2 and adds dim variants, 24 members in all. The light
// style has 22, because it gets no dim_black or dim_white, and its factors are all below 1 to keep
// text readable on a light background.
void terminal_members(J& style, const StringMap& terminal, bool dark) {
  auto put = [&](const std::string& name, std::string colour) {
    style.set("terminal.ansi." + name, J::string(ha(colour, "ff")));
  };
  auto term = [&](int i) { return term_color(terminal, i); };
  static constexpr const char* kNames[] = {"red", "green", "yellow", "blue", "magenta", "cyan"};
  if (dark) {
    put("black", term(0));
    put("bright_black", term(8));
    put("dim_black", scale_l(term(0), 0.6));
    // Black and white are handled apart because their factors differ. For i = 1 the name is "red",
    // the normal colour is term1 and the bright one term9.
    for (int i = 1; i <= 6; ++i) {
      const std::string name = kNames[i - 1];
      put(name, term(i));
      put("bright_" + name, scale_l(term(i + 8), 1.2));
      put("dim_" + name, scale_l(term(i), 0.7));
    }
    put("white", term(7));
    put("bright_white", scale_l(term(15), 1.2));
    put("dim_white", scale_l(term(7), 0.7));
  } else {
    put("black", term(0));
    put("bright_black", scale_l(term(8), 0.6));
    for (int i = 1; i <= 6; ++i) {
      const std::string name = kNames[i - 1];
      put(name, scale_l(term(i), 0.85));
      put("bright_" + name, scale_l(term(i + 8), 0.75));
      put("dim_" + name, scale_l(term(i), 0.5));
    }
    put("white", scale_l(term(7), 0.5));
    put("bright_white", scale_l(term(15), 0.3));
  }
}

J player(const std::string& c, const std::string& s) {
  return style({
      {"cursor", J::string(ha(c, "ff"))},
      {"background", J::string(ha(c, "ff"))},
      {"selection", J::string(ha(s, "3d"))},
  });
}

J players(const Colours& c, bool dark) {
  J out = J::array();
  if (dark) {
    for (const std::string& colour : {c.primary, c.error, scale_l(c.tertiary, 0.8), c.secondary,
                                      scale_l(c.secondary, 1.2), scale_l(c.error, 0.8), scale_l(c.tertiary, 0.9),
                                      scale_l(c.primary, 0.8)})
      out.push(player(colour, colour));
  } else {
    for (const std::string* accent : {&c.primary, &c.error, &c.tertiary, &c.secondary}) {
      const std::string colour = lift(*accent, 1.3);
      out.push(player(colour, scale_l(colour, 1.2)));
    }
  }
  return out;
}

// c must already hold the colours of the appearance that dark names, since the flag only chooses
// the column, the terminal factors, the player list and the syntax mode. Changing the order of the
// steps changes the order of members in the written document.
J build_style(const Colours& c, const StringMap& terminal, bool dark) {
  J out = J::map();
  for (const Row& row : kRows) {
    if (auto value = cell(dark ? row.dark : row.light, c)) out.set(row.key, std::move(*value));
  }
  terminal_members(out, terminal, dark);
  out.set("players", players(c, dark));
  out.set("syntax", build_syntax_map(c.primary, dark ? "dark" : "light"));
  return out;
}

StringMap palette_of(const Colours& c, const StringMap& hex_palette, bool dark) {
  StringMap out;
  // The base colours go in first so that the try_emplace below cannot replace them. For the
  // derived appearance this matters: its surface is the inverse colour, while hex_palette still
  // holds the original surface.
  for (std::size_t i = 0; i < 9; ++i) out[kRoleNames[i]] = c.base[i];
  // Returns a pointer into hex_palette, or null when the entry is absent or empty. The map is not
  // changed here, so the pointer stays valid.
  const auto given = [&](const char* key) -> const std::string* {
    const auto it = hex_palette.find(key);
    return it != hex_palette.end() && !it->second.empty() ? &it->second : nullptr;
  };
  const std::string* dim = given("surface_dim");
  // A supplied surface_dim serves both appearances unchanged. Otherwise each gets its own, from
  // its surface scaled by 0.92 when dark or 0.95 when light.
  out["surface_dim"] = normalize_hex6(dim ? *dim : scale_l(c.base[Surface], dark ? 0.92 : 0.95));
  const std::string* variant = given("surface_variant");
  out["surface_variant"] = normalize_hex6(variant ? *variant : c.base[SurfaceContainer]);
  // Brings in the remaining entries, such as the accents, exactly as given and without normalising
  // them. An accent absent from the palette stays absent, and the role lookup then uses its own
  // table.
  for (const auto& [key, value] : hex_palette) out.try_emplace(key, value);
  return out;
}

}  // namespace

// A value that is not a full colour falls back to the default for its number and is not repaired.
// White is the answer for numbers outside 0 to 15 that have no valid entry.
std::string term_color(const StringMap& terminal, int index) {
  const auto it = terminal.find("term" + std::to_string(index));
  if (it != terminal.end()) {
    // Only the check uses the trimmed view; normalize_hex6 receives the value with any surrounding
    // spaces.
    const std::string_view v = gotheme::go_trim_space(it->second);
    if ((v.size() == 7 || v.size() == 9) && v[0] == '#') {
      bool hex = true;
      for (char ch : v.substr(1))
        hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'));
      if (hex) return normalize_hex6(it->second);
    }
  }
  if (index >= 0 && index < 16) return kTerminalDefaults[static_cast<std::size_t>(index)];
  return "#ffffff";
}

Styles build_styles(const StringMap& hex_palette, const StringMap& terminal) {
  // A palette without a surface is probed as black and so treated as dark.
  const std::string probe = role(hex_palette, "surface", "#000000");
  const Channels ch = channels(std::string_view(probe).substr(1));
  // Weighted brightness, with weights that add up to 1. #fff8f7 gives about 250 and counts as
  // light; #1a1b26 gives about 28 and counts as dark. A result of exactly 128 is light.
  const double brightness = (static_cast<double>(ch.green) * 0.587 + static_cast<double>(ch.red) * 0.299) +
                            static_cast<double>(ch.blue) * 0.114;
  const bool palette_dark = brightness < 128;
  const auto& table = palette_dark ? kDarkFallback : kLightFallback;
  // Each role falls back on its own, so a palette with only a few entries is completed from the
  // table of the appearance it was judged to have.
  auto look = [&](Role r) { return role(hex_palette, kRoleNames[r], table[r]); };

  Colours own, other;
  for (std::size_t i = 0; i < 9; ++i) own.base[i] = look(static_cast<Role>(i));
  const std::string inverse = look(InverseSurface);
  // The opposite appearance has no container colours of its own, so they are stepped away from the
  // inverse surface. A dark palette has a light inverse, darkened from 0.97 down to 0.88; a light
  // palette has a dark inverse, brightened from 1.15 up to 1.75.
  static constexpr double kFromDark[] = {0.97, 0.94, 0.91, 0.88};
  static constexpr double kFromLight[] = {1.15, 1.35, 1.55, 1.75};
  other.base[Surface] = inverse;
  // i = 0 fills SurfaceContainerLow and i = 3 fills SurfaceContainerHighest.
  for (std::size_t i = 0; i < 4; ++i)
    other.base[SurfaceContainerLow + i] = scale_l(inverse, palette_dark ? kFromDark[i] : kFromLight[i]);
  other.base[OnSurface] = look(InverseOnSurface);
  // No inverse role exists for secondary text, so outline_variant fills this slot as well as its
  // own.
  other.base[OnSurfaceVariant] = look(OutlineVariant);
  other.base[Outline] = look(Outline);
  other.base[OutlineVariant] = look(OutlineVariant);
  // Both appearances share the accents; the table cells adapt them with their own factors. Keep
  // these defaults equal to the first four rows of kFixed in roles.cpp, or templates and built-in
  // styles will differ for a palette without accents.
  for (Colours* c : {&own, &other}) {
    c->primary = role(hex_palette, "primary", "#7aa2f7");
    c->secondary = role(hex_palette, "secondary", "#bb9af7");
    c->tertiary = role(hex_palette, "tertiary", "#9ece6a");
    c->error = role(hex_palette, "error", "#f7768e");
  }
  // From here on the two sets are known by appearance and no longer by origin, so each style and
  // its palette must be built from the same reference.
  const Colours& dark = palette_dark ? own : other;
  const Colours& light = palette_dark ? other : own;
  Styles out;
  out.dark = build_style(dark, terminal, true);
  out.light = build_style(light, terminal, false);
  out.palettes.dark = palette_of(dark, hex_palette, true);
  out.palettes.light = palette_of(light, hex_palette, false);
  return out;
}

}  // namespace accel::zed
