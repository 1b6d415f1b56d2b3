/*
 * Builds the map of named colours from which the GTK, KDE and Qt outputs are filled. roles works
 * in layers: palette values, built-in defaults, colours given as words, then shades, copies,
 * blends and the KDE names, and finally decimal triplets. A later layer reads what earlier ones
 * left, and many steps fill a role only while it is empty, so moving a step can change the result
 * without any error. template_ then puts the finished map into a template file.
 */
#include "accel/theming/app_theming/gtk_roles.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"

namespace accel::gtk_target {

using app_theming::ErrorKind;
using app_theming::fail;

// An unknown role and one set to empty text look the same here: both give a shared empty string,
// so a caller can always hold the reference. It points into the map, so take a copy before
// changing the map.
const std::string& RoleMap::get(std::string_view role) const {
  static const std::string kEmpty;
  for (const auto& [name, text] : entries_)
    if (name == role) return text;
  return kEmpty;
}

// Unlike get, tells a role that is present with empty text from one that was never set.
bool RoleMap::has(std::string_view role) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == role; });
}

// Replaces the text of a known role in its place and appends a new one at the end, so each name
// occurs once in the entries.
void RoleMap::set(std::string_view role, std::string text) {
  for (auto& [name, value] : entries_)
    if (name == role) {
      value = std::move(text);
      return;
    }
  entries_.emplace_back(std::string(role), std::move(text));
}

namespace {

// Anything that is no hex digit counts as 0, so a malformed colour is read as some colour and not
// reported. Checking is left to is_colour and to the test of the words.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool is_colour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The caller's digit table decides the case of the letters. Only the low eight bits of each part
// are written, so 260 would come out as 04; parts must be in range before they get here.
std::string hex(const Rgb& c, const char* digits) {
  std::string out = "#";
  for (int v : {c.r, c.g, c.b}) {
    out += digits[(v >> 4) & 15];
    out += digits[v & 15];
  }
  return out;
}

int clamp(int v) { return std::clamp(v, 0, 255); }

// Adds the same step to all three parts and holds each between 0 and 255. #1e1e2e with -10 becomes
// #141424.
std::string shade(std::string_view colour, int d) {
  Rgb c = rgb(colour);
  return hex({clamp(c.r + d), clamp(c.g + d), clamp(c.b + d)}, "0123456789abcdef");
}

// p percent of b, to the nearest integer, halves going up.
std::string blend(std::string_view a, std::string_view b, int p) {
  Rgb x = rgb(a), y = rgb(b);
  // Adding 50 before dividing by 100 rounds to the nearest. For 30 and 203 at 12 percent: 2640 +
  // 2436 + 50 = 5126, which gives 51, or hex 33. With p from 0 to 100 the result stays between the
  // two parts, so no clamp is needed.
  auto mix = [p](int u, int v) { return (u * (100 - p) + v * p + 50) / 100; };
  return hex({mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b)}, "0123456789ABCDEF");
}

// One role with the palette keys that may supply it, in order of preference.
struct PaletteRole {
  const char* role;
  std::array<const char*, 2> keys;  // a null second key: one candidate
};

constexpr PaletteRole kPaletteRoles[] = {
    {"BG", {"app_background", "background"}},
    {"FG", {"app_foreground", "on_background"}},
    {"PRIMARY", {"app_accent", "primary"}},
    {"ON_PRIMARY", {"app_on_accent", "on_primary"}},
    {"PRIMARY_CONTAINER", {"primary_container", nullptr}},
    {"ON_PRIMARY_CONTAINER", {"on_primary_container", nullptr}},
    {"SURFACE", {"app_view_bg", "surface"}},
    {"ON_SURFACE", {"app_foreground", "on_surface"}},
    {"SURFACE_CONTAINER", {"app_surface_elevated", "surface_container"}},
    {"SURFACE_CONTAINER_HIGH", {"app_surface_popup", "surface_container_high"}},
    {"SURFACE_CONTAINER_LOW", {"app_surface", "surface_container_low"}},
    {"SURFACE_DIM", {"app_window_bg", "surface_dim"}},
    {"OUTLINE_VARIANT", {"app_border_subtle", "outline_variant"}},
    {"SURFACE_CONTAINER_HIGHEST", {"app_thumbnail_bg", "surface_container_highest"}},
    {"APP_HEADERBAR_BG", {"app_headerbar_bg", nullptr}},
    {"APP_SIDEBAR_BG", {"app_sidebar_bg", nullptr}},
    {"APP_CARD_BG", {"app_card_bg", nullptr}},
    {"APP_POPOVER_BG", {"app_popover_bg", nullptr}},
    {"APP_DIALOG_BG", {"app_dialog_bg", nullptr}},
    {"APP_SUBTEXT", {"app_subtext", nullptr}},
    {"APP_SURFACE_HOVER", {"app_surface_hover", nullptr}},
    {"APP_SURFACE_POPUP_HOVER", {"app_surface_popup_hover", nullptr}},
    {"APP_SURFACE_POPUP_ACTIVE", {"app_surface_popup_active", nullptr}},
    {"APP_SELECTION", {"app_selection", nullptr}},
    {"APP_SELECTION_HOVER", {"app_selection_hover", nullptr}},
    {"APP_ON_SELECTION", {"app_on_selection", nullptr}},
    {"APP_SUCCESS", {"app_success", nullptr}},
    {"APP_WARNING", {"app_warning", nullptr}},
    {"APP_ERROR", {"app_error", nullptr}},
    {"ERROR_COLOR", {"error", nullptr}},
    {"TERTIARY", {"tertiary", nullptr}},
    {"SECONDARY", {"secondary", nullptr}},
    {"SECONDARY_CONTAINER", {"secondary_container", nullptr}},
};

// The position of a word selects its role: the first sets BG, the third PRIMARY. The order is thus
// part of the interface, and the length of the table is the largest number of words accepted.
constexpr const char* kWordRoles[] = {"BG",      "FG",          "PRIMARY",           "ON_PRIMARY",
                                      "SURFACE", "SURFACE_DIM", "PRIMARY_CONTAINER", "ON_PRIMARY_CONTAINER"};

// A role made by adding d to each part of another role's colour.
struct Derived {
  const char* role;
  const char* from;
  int d;
};

// Worked through from top to bottom. The last three rows read surface containers that earlier rows
// may just have filled, so they must stay below them.
constexpr Derived kShades[] = {
    {"SURFACE_DIM", "BG", -10},
    {"SURFACE_CONTAINER", "BG", 13},
    {"SURFACE_CONTAINER_LOW", "BG", 9},
    {"SURFACE_CONTAINER_HIGH", "BG", 23},
    {"SURFACE_CONTAINER_HIGHEST", "BG", 34},
    {"OUTLINE_VARIANT", "BG", 52},
    {"PRIMARY_CONTAINER", "PRIMARY", -26},
    {"APP_SUBTEXT", "FG", -45},
    {"APP_SURFACE_HOVER", "SURFACE_CONTAINER_LOW", 14},
    {"APP_SURFACE_POPUP_HOVER", "SURFACE_CONTAINER_HIGH", 18},
    {"APP_SURFACE_POPUP_ACTIVE", "SURFACE_CONTAINER_HIGH", 34},
};

// Used after kShades, because the card, popover and dialog colours copy container roles that may
// have been derived there.
constexpr std::pair<const char*, const char*> kCopies[] = {
    {"ON_PRIMARY_CONTAINER", "FG"},
    {"APP_HEADERBAR_BG", "BG"},
    {"APP_SIDEBAR_BG", "BG"},
    {"APP_CARD_BG", "SURFACE_CONTAINER_LOW"},
    {"APP_POPOVER_BG", "SURFACE_CONTAINER"},
    {"APP_DIALOG_BG", "SURFACE_CONTAINER_HIGH"},
};

// These overwrite their targets without asking, unlike kCopies. The table must be applied once the
// APP_ and ROW_ roles it reads are final.
constexpr std::pair<const char*, const char*> kKde[] = {
    {"KDE_BUTTON_BG", "APP_CARD_BG"},
    {"KDE_BUTTON_ALT", "APP_SURFACE_HOVER"},
    {"KDE_WINDOW_BG", "BG"},
    {"KDE_WINDOW_ALT", "SURFACE_CONTAINER_LOW"},
    {"KDE_VIEW_BG", "BG"},
    {"KDE_VIEW_ALT", "SURFACE_CONTAINER_LOW"},
    {"KDE_HEADER_BG", "BG"},
    {"KDE_HEADER_ALT", "SURFACE_CONTAINER_LOW"},
    {"KDE_MENU_BG", "APP_POPOVER_BG"},
    {"KDE_MENU_ALT", "APP_SURFACE_POPUP_HOVER"},
    {"KDE_TOOLTIP_BG", "APP_POPOVER_BG"},
    {"KDE_TOOLTIP_ALT", "APP_SURFACE_POPUP_HOVER"},
    {"KDE_COMPLEMENTARY_BG", "APP_DIALOG_BG"},
    {"KDE_COMPLEMENTARY_ALT", "APP_SURFACE_POPUP_ACTIVE"},
    {"KDE_SELECTION_FG", "ROW_SELECTED_FG"},
    {"KDE_DECORATION_HOVER", "ROW_ACTIVE_BG"},
    {"KDE_DECORATION_FOCUS", "ROW_ACTIVE_HOVER_BG"},
    {"KDE_ACTIVE_FG", "PRIMARY"},
};

// Each left-hand name is added to the map as a role of its own, holding the right-hand colour as
// decimal numbers.
constexpr std::pair<const char*, const char*> kTriplets[] = {
    {"selection_fg_inactive_rgb", "KDE_SELECTION_FG_INACTIVE"},
    {"bg_rgb", "BG"},
    {"bg_dark_rgb", "BG_DARK"},
    {"fg_rgb", "FG"},
    {"fg_inactive_rgb", "FG_INACTIVE"},
    {"primary_rgb", "PRIMARY"},
    {"error_rgb", "FG_NEGATIVE"},
    {"neutral_rgb", "FG_NEUTRAL"},
    {"positive_rgb", "FG_POSITIVE"},
    {"button_bg_rgb", "KDE_BUTTON_BG"},
    {"button_alt_rgb", "KDE_BUTTON_ALT"},
    {"window_bg_rgb", "KDE_WINDOW_BG"},
    {"window_alt_rgb", "KDE_WINDOW_ALT"},
    {"view_bg_rgb", "KDE_VIEW_BG"},
    {"view_alt_rgb", "KDE_VIEW_ALT"},
    {"header_bg_rgb", "KDE_HEADER_BG"},
    {"header_alt_rgb", "KDE_HEADER_ALT"},
    {"menu_bg_rgb", "KDE_MENU_BG"},
    {"menu_alt_rgb", "KDE_MENU_ALT"},
    {"tooltip_bg_rgb", "KDE_TOOLTIP_BG"},
    {"tooltip_alt_rgb", "KDE_TOOLTIP_ALT"},
    {"complementary_bg_rgb", "KDE_COMPLEMENTARY_BG"},
    {"complementary_alt_rgb", "KDE_COMPLEMENTARY_ALT"},
    {"selection_bg_rgb", "KDE_SELECTION_BG"},
    {"selection_alt_rgb", "KDE_SELECTION_ALT"},
    {"selection_fg_rgb", "KDE_SELECTION_FG"},
    {"decoration_hover_rgb", "KDE_DECORATION_HOVER"},
    {"decoration_focus_rgb", "KDE_DECORATION_FOCUS"},
};

// The first candidate present with a non-null value decides, a malformed
// value leaving the role empty.
std::string palette_colour(const Json& palette, const PaletteRole& row) {
  if (!palette.is_object()) return {};
  for (const char* key : row.keys) {
    if (!key) break;
    const Json* v = palette.get(key);
    // A missing or null key passes the choice to the next candidate.
    if (!v || v->is_null()) continue;
    if (v->is_string() && is_colour(v->str())) return v->str();
    // A value that is present but malformed ends the search. With app_background set to "red" and
    // background to "#101010", BG stays empty and later gets the built-in default.
    return {};
  }
  return {};
}

// The source when it is set, else the other.
const std::string& either(const RoleMap& map, std::string_view first, std::string_view other) {
  const std::string& a = map.get(first);
  return a.empty() ? map.get(other) : a;
}

}  // namespace

Rgb rgb(std::string_view c) {
  auto pair = [&](std::size_t i) { return hex_digit(c[i]) * 16 + hex_digit(c[i + 1]); };
  // Must come before the first use of pair, which reads up to index 6. Shorter text, the empty
  // string of an unset role included, gives a default Rgb.
  if (c.size() < 7) return {};
  return {pair(1), pair(3), pair(5)};
}

// Empty text counts as not set, so a role that the palette left blank is filled here, while a
// colour already there is kept.
void fallback(RoleMap& map, std::string_view role, std::string text) {
  if (map.get(role).empty()) map.set(role, std::move(text));
}

void alias(RoleMap& map, std::string_view role, std::string_view source) {
  // get returns a reference into the map that set is about to change, so the text is copied first.
  // An empty source empties the target too.
  std::string copy = map.get(source);
  map.set(role, std::move(copy));
}

Result<RoleMap> roles(const Json& palette, const std::vector<std::string>& words) {
  RoleMap map;
  // Sets each role of the table even when no colour was found, so these names exist in the map
  // with empty text and can be filled later.
  for (const auto& row : kPaletteRoles) map.set(row.role, palette_colour(palette, row));

  fallback(map, "BG", "#1e1e2e");
  fallback(map, "FG", "#cdd6f4");
  fallback(map, "PRIMARY", "#cba6f7");
  fallback(map, "ON_PRIMARY", "#1e1e2e");
  // BG and FG have their defaults by now, so SURFACE and ON_SURFACE cannot stay empty.
  fallback(map, "SURFACE", map.get("BG"));
  fallback(map, "ON_SURFACE", map.get("FG"));

  if (words.size() > std::size(kWordRoles)) return fail(ErrorKind::Other, "too many GTK colour arguments");
  for (std::size_t i = 0; i < words.size(); ++i) {
    // An empty word keeps its position and leaves the role as the palette or the default made it,
    // which lets a caller give, say, just the third colour.
    if (words[i].empty()) continue;
    Json::Object one;
    // The shared colour check takes an object and a list of keys, so the word is wrapped under one
    // key. The map receives the word as given, not the checker's result.
    one.emplace("value", Json(words[i]));
    auto checked = media_targets::color(Json(std::move(one)), {"value"}, "");
    if (!checked) return std::unexpected(checked.error());
    map.set(kWordRoles[i], words[i]);
  }
  // Depends on the number of words and not on their text: a list of empty words also flattens the
  // surfaces. The aliases replace colours that the palette supplied for these roles.
  if (!words.empty()) {
    // Colours given by hand: the surface layers fall flat onto them.
    alias(map, "ON_SURFACE", "FG");
    alias(map, "SURFACE_CONTAINER", "SURFACE");
    alias(map, "SURFACE_CONTAINER_HIGH", "SURFACE");
    alias(map, "SURFACE_CONTAINER_HIGHEST", "SURFACE");
    // SURFACE_DIM has no default so far. If neither palette nor words gave it, this role and
    // OUTLINE_VARIANT become empty here and are derived from BG in the next step.
    alias(map, "SURFACE_CONTAINER_LOW", "SURFACE_DIM");
    alias(map, "OUTLINE_VARIANT", "SURFACE_DIM");
  }

  // With BG at #1e1e2e an empty SURFACE_CONTAINER gets 30 + 13 = 43 and 46 + 13 = 59, that is
  // #2b2b3b.
  for (const auto& s : kShades)
    if (map.get(s.role).empty()) map.set(s.role, shade(map.get(s.from), s.d));
  for (const auto& [role, from] : kCopies) fallback(map, role, map.get(from));

  fallback(map, "ERROR_COLOR", "#ff6b6b");
  fallback(map, "TERTIARY", "#ffa94d");
  fallback(map, "SECONDARY", "#69db7c");
  // PRIMARY_CONTAINER has been filled by now. From the default PRIMARY #cba6f7 it would be
  // #b18cdd, which gives #b994e5 here.
  fallback(map, "SECONDARY_CONTAINER", shade(map.get("PRIMARY_CONTAINER"), 8));

  // The theme's own signal colours win over the general ones, which have their defaults from the
  // lines above, so these three are never empty.
  map.set("FG_NEGATIVE", either(map, "APP_ERROR", "ERROR_COLOR"));
  map.set("FG_NEUTRAL", either(map, "APP_WARNING", "TERTIARY"));
  map.set("FG_POSITIVE", either(map, "APP_SUCCESS", "SECONDARY"));

  Rgb bg = rgb(map.get("BG"));
  // The limit is the sum of the three parts, not a brightness. #1e1e2e adds up to 106 and takes
  // the small steps, giving #2a2a3a and #141424, while #282828 reaches exactly 120 and takes the
  // larger ones.
  bool light_bg = bg.r + bg.g + bg.b >= 120;
  map.set("BG_ALT", shade(map.get("BG"), light_bg ? 20 : 12));
  map.set("BG_DARK", shade(map.get("BG"), light_bg ? -20 : -10));

  alias(map, "FG_INACTIVE", "APP_SUBTEXT");
  // The row colours mix some of the accent into a container colour, and a higher percentage brings
  // a row nearer to the accent: 12 for hover, 18 for active, 26 for active under the pointer.
  map.set("ROW_HOVER_BG", blend(map.get("SURFACE_CONTAINER"), map.get("PRIMARY"), 12));
  map.set("ROW_ACTIVE_BG", blend(map.get("SURFACE_CONTAINER_HIGH"), map.get("PRIMARY"), 18));
  map.set("ROW_ACTIVE_HOVER_BG", blend(map.get("SURFACE_CONTAINER_HIGH"), map.get("PRIMARY"), 26));
  alias(map, "ROW_SELECTED_FG", "FG");
  // An explicit selection colour replaces the blend just made. This has to happen before the KDE
  // names are copied, as KDE_SELECTION_FG and the decoration colours come from these rows.
  if (!map.get("APP_SELECTION").empty()) alias(map, "ROW_ACTIVE_BG", "APP_SELECTION");
  if (!map.get("APP_SELECTION_HOVER").empty()) alias(map, "ROW_ACTIVE_HOVER_BG", "APP_SELECTION_HOVER");
  if (!map.get("APP_ON_SELECTION").empty()) alias(map, "ROW_SELECTED_FG", "APP_ON_SELECTION");

  for (const auto& [role, from] : kKde) alias(map, role, from);

  // Without an explicit selection colour the accent is mixed in a second time, on top of the blend
  // in ROW_ACTIVE_BG, so the KDE selection stands out more than the row.
  map.set("KDE_SELECTION_BG", map.get("APP_SELECTION").empty()
                                  ? blend(map.get("ROW_ACTIVE_BG"), map.get("PRIMARY"), 15)
                                  : map.get("APP_SELECTION"));
  map.set("KDE_SELECTION_ALT", map.get("APP_SELECTION_HOVER").empty()
                                   ? blend(map.get("ROW_ACTIVE_HOVER_BG"), map.get("PRIMARY"), 12)
                                   : map.get("APP_SELECTION_HOVER"));
  // Reads the two selection roles set just before and moves the text 18 percent towards its
  // background.
  map.set("KDE_SELECTION_FG_INACTIVE", blend(map.get("KDE_SELECTION_FG"), map.get("KDE_SELECTION_BG"), 18));

  // Comes last so that it sees the final colours; a role changed after this loop would no longer
  // agree with its triplet. #1e1e2e becomes 30,30,46.
  for (const auto& [entry, role] : kTriplets) {
    Rgb c = rgb(map.get(role));
    map.set(entry, std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
  }
  return map;
}

// Reads the named file from the templates folder and passes the whole map on as values, triplets
// included. An error from reading is returned unchanged.
Result<std::string> template_(const std::string& colors_root, std::string_view name, const RoleMap& map) {
  auto text = app_theming::read_text(app_theming::join(app_theming::join(colors_root, "templates"), name));
  if (!text) return std::unexpected(text.error());
  app_theming::files::TemplateValues values;
  for (const auto& [role, value] : map.entries()) values.emplace(role, value);
  return app_theming::files::render_template(*text, values);
}

}  // namespace accel::gtk_target
