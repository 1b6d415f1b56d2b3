/*
 * Collects the values for theme.conf from the shell configuration, the generated palette and the
 * kozra file, and returns them as one ordered list. build does the whole job: it reads the colours
 * and the look first, derives accent, surface, fonts and dimming from them, and makes the layout
 * string last. The small lookup helpers differ mainly in what they do with null and falsy values,
 * so swapping one for another changes the output. Missing or unreadable input does not stop build;
 * defaults take over, and without a palette the colour entries are left out.
 */
#include "accel/theming/sddm/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sys/stat.h>

#include "accel/theming/app_theming/files.h"
#include "accel/runtime/pyrt/text.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::sddm {

namespace {

// 16 << 20 is 16777216 bytes, the read limit load sets for a JSON file.
constexpr std::size_t kMaxJson = 16u << 20;

// stat follows links, so a link to a regular file counts. A failed stat reads as "not a file".
bool is_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool non_empty_object(const Json& v) { return v.is_object() && !v.entries().empty(); }

// The member of an object with entries, or null.
const Json* member(const Json& object, std::string_view key) {
  return non_empty_object(object) ? object.get(key) : nullptr;
}

// Python's text form: a JSON null gives None and true gives True. Callers for which null means
// "not set" have to test for it before calling this.
std::string text_of(const Json& v) { return pyrt::str_of(v); }

// Whether the value can stand as the text of one theme.conf line. A string
// holding a line break or another control character would end its line
// and add keys or sections of its own, so it counts as absent and its
// key falls back as it does for a missing value. Other values have no such
// character in their text form (lists and objects show their strings
// escaped).
bool fits(const Json& v) { return !v.is_str() || !app_theming::has_control(v.str()); }

// The value when it fits on its line, else null.
const Json* usable(const Json* v) { return v && fits(*v) ? v : nullptr; }

// Accepts exactly "#" and six hex digits in either case, so "#fff" and eight-digit forms are
// refused. The cast is needed because isxdigit is undefined for negative char values.
bool is_colour(const Json& v) {
  if (!v.is_str() || v.str().size() != 7 || v.str()[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(v.str()[i]))) return false;
  return true;
}

// The order here is the order of the fields in the layout string, whatever order the design lists
// them in.
constexpr std::string_view kLayoutKeys[] = {
    "cx",        "cy",        "ux",       "uy",       "size",      "weight",    "dim",      "blur",
    "panel",     "radius",    "zoom",     "focusX",   "focusY",    "clock",     "date",     "avatar",
    "name",      "twelve",    "seconds",  "align",    "card",      "type",      "picture",  "tint",
    "bar",       "showClock", "dateX",    "dateY",    "avatarX",   "avatarY",   "nameX",    "nameY",
    "passwordX", "passwordY", "controlsX", "controlsY", "sessionX", "sessionY", "hostX",    "hostY",
};

// key is the name in theme.conf; first and second are palette members tried in that order before
// the literal fallback.
struct ColourRow {
  std::string_view key, first, second, fallback;
};
// build looks up primaryColor and backgroundColor by name to derive the accent and the surface, so
// renaming those rows would silently change both.
constexpr ColourRow kColours[] = {
    {"primaryColor", "app_accent", "primary", "#cba6f7"},
    {"onPrimaryColor", "app_on_accent", "on_primary", "#1e1e2e"},
    {"surfaceColor", "app_background", "surface", "#1e1e2e"},
    {"surfaceContainerColor", "app_surface", "surface_container", "#181825"},
    {"onSurfaceColor", "app_foreground", "on_surface", "#cdd6f4"},
    {"onSurfaceVariantColor", "app_subtext", "on_surface_variant", "#9399b2"},
    {"backgroundColor", "app_background", "background", "#1e1e2e"},
};

// The pointer goes into the vector and is valid only until the next insertion. build copies the
// value before it adds further keys.
const Json* entry(const Settings& s, std::string_view key) {
  for (const auto& [k, v] : s)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

bool truthy(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return false;
    case Json::Kind::Bool: return v.boolean();
    case Json::Kind::Int: return v.integer() != 0;
    // Minus zero compares equal to 0.0 and is therefore false.
    case Json::Kind::Float: return std::isnan(v.number()) || v.number() != 0.0;
    // Only emptiness counts, so the strings "0" and "false" are true.
    case Json::Kind::Str: return !v.str().empty();
    case Json::Kind::List: return !v.items().empty();
    case Json::Kind::Object: return !v.entries().empty();
  }
  return false;
}

std::optional<Json> load(const std::string& path) {
  base::ReadOptions options;
  options.regular_only = true;
  options.follow_link = true;
  options.max_bytes = kMaxJson;
  auto bytes = base::read_file(path, options);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  py::Parser parser(*bytes);
  parser.skip_ws();
  auto value = parser.value();
  if (!value) return std::nullopt;
  parser.skip_ws();
  // A second document or stray text after the value, as in "{} x", discards the whole file instead
  // of keeping the first part.
  if (!parser.at_end()) return std::nullopt;
  return value;
}

// The result points into root, which has to outlive it. With {"lock": "x"} the path lock,
// loginStyle gives null, because a string cannot be stepped into.
const Json* at(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* cur = &root;
  for (std::string_view key : keys) {
    cur = member(*cur, key);
    if (!cur) return nullptr;
  }
  return cur;
}

// An empty string, 0 or false loses to the fallback: a fontFamily of "" still yields Inter.
Json or_else(const Json* value, Json fallback) {
  value = usable(value);
  return value && truthy(*value) ? *value : std::move(fallback);
}

// A truthy value that is not an object passes through unchanged; the later lookups by member then
// find nothing in it.
Json read_nexil(const Json* value) { return or_else(value, Json::object()); }

// Unlike or_else this keeps falsy values: a scale of 0 is written as 0 and does not become 100.
Json read_nexil(const Json& object, std::string_view key, Json fallback) {
  const Json* v = usable(member(object, key));
  return v ? *v : std::move(fallback);
}

// The two members are judged differently: the first must be truthy, the second only present. With
// app_accent "" and primary "#112233" the result is "#112233".
Json read_colors(const Json& palette, std::string_view first, std::string_view second, Json fallback) {
  if (!non_empty_object(palette)) return fallback;
  const Json* a = usable(palette.get(first));
  const Json* b = usable(palette.get(second));
  if (a && truthy(*a)) return *a;
  if (b) return *b;
  return fallback;
}

// Null counts as missing here, but 0 and false stand, so an opacity of 0 stays 0.
Json read_ferrow(const Json& config, std::string_view a, std::string_view b, std::string_view c, std::string_view d,
                 Json fallback) {
  const Json* v = usable(at(config, {a, b, c, d}));
  return v && !v->is_null() ? *v : std::move(fallback);
}

// A string with a control character counts as absent and takes the default, although it would be
// truthy.
Json switch_of(const Json& object, std::string_view key, std::string_view fallback, bool null_absent) {
  const Json* v = usable(member(object, key));
  if (!v || (null_absent && v->is_null())) return Json(fallback);
  return Json(truthy(*v) ? "true" : "false");
}

// resolve_look puts such a name into a file path. Neither "/" nor "." is allowed, so it stays one
// directory name below modules.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

std::optional<Settings> colour_entries(const std::string& generated) {
  std::optional<std::string> file;
  // The first file that exists is the one used. If it then fails to parse, the later names are not
  // tried and the function ends without colours.
  for (const char* name : {"app-palette.json", "palette.json", "colors.json"}) {
    std::string path = generated + "/" + name;
    if (is_file(path)) {
      file = path;
      break;
    }
  }
  if (!file) {
    base::out("[sddm-pixel] generated palette not found: " + generated + "/app-palette.json\n");
    return std::nullopt;
  }
  Json r = load(*file).value_or(Json::object());
  if (!truthy(r)) r = Json::object();
  Json d = Json::object();
  // A nested colors.dark set is preferred. When it is missing or empty, the document itself serves
  // as the palette if it has primary or on_surface at its top level.
  if (const Json* colors = member(r, "colors"); colors && non_empty_object(*colors) && colors->get("dark"))
    d = *colors->get("dark");
  Json palette;
  if (truthy(d)) {
    palette = d;
  } else if (r.is_object() && (r.get("primary") || r.get("on_surface"))) {
    palette = r;
  } else {
    base::out("[sddm-pixel] No dark colors in generated palette\n");
    return std::nullopt;
  }
  Settings out;
  for (const ColourRow& row : kColours)
    out.emplace_back(std::string(row.key), read_colors(palette, row.first, row.second, Json(row.fallback)));
  // A truthy dark value need not be an object, hence the check before get. For such a palette
  // read_colors has returned each row's fallback.
  const Json* error = palette.is_object() ? usable(palette.get("error")) : nullptr;
  out.emplace_back("errorColor", error ? *error : Json("#f38ba8"));
  return out;
}

std::string resolve_look(const Json& config, const std::string& shell_dir) {
  const Json* screen = at(config, {"lock", "loginScreen"});
  std::string v = screen && !screen->is_null() ? text_of(*screen) : "auto";
  // "auto", an unset value and a name with other characters, such as "My Look", all go on to the
  // panel family.
  if (valid_name(v) && v != "auto") return v;
  const Json* family = config.is_object() ? config.get("panelFamily") : nullptr;
  // A null family becomes the text None, whose capital letter fails valid_name, so the look is
  // classic.
  std::string f = family ? text_of(*family) : "vl";
  if (!valid_name(f)) return "classic";
  if (auto plugin = load(shell_dir + "/modules/" + f + "/plugin.json")) {
    const Json* look = at(*plugin, {"loginScreen", "look"});
    if (look && !look->is_null() && valid_name(text_of(*look))) return text_of(*look);
  }
  return f == "nexil" ? "nexil" : "classic";
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // The increment steps over the sign, so a sign on its own reaches the end check below and gives
  // none.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checking after each digit keeps the 64-bit value from overflowing on long input. 2147483648
    // is let through because its negative is the smallest 32-bit value; the check after the loop
    // refuses it when positive.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Layout layout_for(const Json& config, std::string_view look, std::string_view style) {
  Layout out;
  if (look != "nexil" && look != "tovan" && look != "ferrow" && look != "classic") return out;
  // For nexil each style has a design of its own, for example "nexil:lens"; the other looks have
  // one each.
  std::string name = look == "nexil" ? "nexil:" + std::string(style) : std::string(look);
  const Json* design = at(config, {"lock", "loginDesigns", name});
  if (!design || !non_empty_object(*design)) return out;
  // Only a real true enables the design; 1 or "true" does not, unlike the switches read through
  // truthy.
  const Json* enabled = design->get("enabled");
  if (!enabled || !enabled->is_bool() || !enabled->boolean()) return out;
  std::string text = "v:1";
  for (std::string_view key : kLayoutKeys) {
    const Json* v = design->get(key);
    if (!v) continue;
    // The number is read from the text form, so 50 and "50" both work, while 50.0 and true are
    // skipped. {"cx": 50, "size": 250} gives "v:1|cx:50|size:200".
    auto n = parse_i32(text_of(*v));
    if (!n) continue;
    text += "|" + std::string(key) + ":" + std::to_string(std::clamp<std::int32_t>(*n, 0, 200));
  }
  for (std::string_view key : {"accent", "backgroundColor"}) {
    const Json* v = design->get(key);
    // The "#" is dropped, so "#a8c7fa" becomes "|accent:a8c7fa". The colour check also keeps "|"
    // and ":" out of the string.
    if (v && is_colour(*v)) text += "|" + std::string(key) + ":" + v->str().substr(1);
  }
  out.text = text;
  const Json* picture = design->get("picture");
  const Json* path = design->get("path");
  // The path is handed on only when it is absolute and picture is the integer 2; the text is kept
  // either way.
  if (picture && picture->is_int() && picture->integer() == 2 && path && path->is_str() && path->str().starts_with('/'))
    out.picture = path->str();
  return out;
}

Inputs build(const Json& config, const std::string& generated, const std::string& shell_dir) {
  Inputs in;
  auto colours = colour_entries(generated);
  in.look = resolve_look(config, shell_dir);

  const Json* style_value = at(config, {"lock", "loginStyle"});
  in.style = style_value && !style_value->is_null() ? text_of(*style_value) : "lens";
  // An unknown style becomes lens before it is used, so the written key and the design lookup
  // agree.
  if (in.style != "lens" && in.style != "cover" && in.style != "frame") in.style = "lens";

  // Missing branches turn into empty objects, so the lookups below need no checks of their own.
  Json lock = read_nexil(at(config, {"nexil", "lock"}));
  Json appearance = read_nexil(at(config, {"nexil", "appearance"}));
  Json scene = read_nexil(at(lock, {"scene"}));
  Json type = read_nexil(at(lock, {"type"}));
  Json session = read_nexil(at(lock, {"blocks", "session"}));

  Json kozra = load(generated + "/nexil-kozra.json").value_or(Json::object());
  if (!truthy(kozra)) kozra = Json::object();
  Json dark = read_nexil(at(kozra, {"schemes", "dark"}));

  Settings& s = in.settings;
  s.emplace_back("appearance", Json(in.look));
  if (colours)
    for (auto& e : *colours) s.push_back(std::move(e));

  // The dark scheme wins, then the second value, then the literal. second needs no
  // control-character check because the palette entries passed one when they were read.
  auto dark_or = [&](std::string_view key, const Json* second, std::string_view fallback) {
    if (const Json* v = usable(member(dark, key)); v && truthy(*v)) return *v;
    if (second && truthy(*second)) return *second;
    return Json(fallback);
  };
  // With a palette loaded, primaryColor has at least its own fallback #cba6f7, so #a8c7fa appears
  // only without palette colours or when primaryColor is falsy.
  Json accent = dark_or("accent", entry(s, "primaryColor"), "#a8c7fa");
  Json highlight = dark_or("highlight", nullptr, "#ff9f0a");
  Json danger = dark_or("danger", nullptr, "#ff6961");

  std::string surface_name = "theme";
  // A missing followTheme counts as following. Only a falsy one selects the named surface, or
  // black when no name is set.
  if (const Json* follow = member(appearance, "followTheme"); follow && !truthy(*follow)) {
    const Json* surface = at(appearance, {"theme", "surface"});
    surface_name = surface && !surface->is_null() ? text_of(*surface) : "black";
  }
  Json surface("#000000");
  // The surface is the dark scheme's material of that name, else the palette background, else
  // black.
  if (const Json* m = usable(at(dark, {"materials", surface_name})); m && truthy(*m)) {
    surface = *m;
  } else if (const Json* bg = entry(s, "backgroundColor"); bg && truthy(*bg)) {
    surface = *bg;
  }

  Json main_font = or_else(member(appearance, "fontFamily"), Json("Inter"));
  const Json* clock = member(type, "clockFont");
  std::string w = clock ? text_of(*clock) : "numbers";
  // Any word other than title or main, as well as an unset one, selects the numbers font.
  Json clock_font = w == "title"  ? or_else(member(appearance, "titleFontFamily"), Json("Inter Display"))
                    : w == "main" ? main_font
                                  : or_else(member(appearance, "numbersFontFamily"), Json("Rubik"));

  Json scene_source = read_nexil(scene, "source", Json("desktop"));
  in.custom_scene = scene_source.is_str() && scene_source.str() == "custom";

  Json dim = Json(0);
  // The opacity matters only while dimming is enabled: it defaults to 0.3 then, and dim stays 0
  // otherwise.
  if (const Json* e = usable(at(config, {"ferrows", "lock", "dim", "enable"})); e && !e->is_null() && truthy(*e))
    dim = read_ferrow(config, "ferrows", "lock", "dim", "opacity", Json(0.3));

  s.emplace_back("materialShapeChars", switch_of(read_nexil(config, "lock", Json::object()), "materialShapeChars", "false"));
  s.emplace_back("nexilLoginStyle", Json(in.style));
  s.emplace_back("nexilSceneSource", scene_source);
  s.emplace_back("nexilSurface", surface);
  s.emplace_back("nexilDanger", danger);
  s.emplace_back("nexilAccent", accent);
  s.emplace_back("nexilHighlight", highlight);
  s.emplace_back("nexilFontMain", main_font);
  s.emplace_back("nexilFontClock", clock_font);
  s.emplace_back("nexilTypeScale", read_nexil(type, "scale", Json(100)));
  s.emplace_back("nexilClockFormat", read_nexil(type, "clockFormat", Json("auto")));
  s.emplace_back("nexilDateFormat", read_nexil(type, "dateFormat", Json("long")));
  // These three are on when unset, but an explicit null turns them off because null_absent is left
  // false.
  s.emplace_back("nexilAvatar", switch_of(session, "avatar", "true"));
  s.emplace_back("nexilName", switch_of(session, "name", "true"));
  s.emplace_back("nexilHint", switch_of(session, "hint", "true"));

  const Json* family = usable(at(config, {"ferrows", "theming", "font", "family"}));
  s.emplace_back("ferrowFont", family && !family->is_null() && truthy(*family) ? *family : Json("Noto Sans"));
  s.emplace_back("ferrowFontScale", read_ferrow(config, "ferrows", "theming", "font", "scale", Json(1)));
  const Json* blur = usable(at(config, {"ferrows", "lock", "blur", "enable"}));
  // Blur is on unless enable is present and falsy. A null counts as unset here, unlike in the
  // session switches above.
  s.emplace_back("ferrowBlur", Json(blur && !blur->is_null() && !truthy(*blur) ? "false" : "true"));
  s.emplace_back("ferrowBlurRadius", read_ferrow(config, "ferrows", "lock", "blur", "radius", Json(100)));
  s.emplace_back("ferrowDim", dim);
  s.emplace_back("ferrowClockStyle", read_ferrow(config, "ferrows", "lock", "clock", "style", Json("default")));
  s.emplace_back("ferrowClockPosition", read_ferrow(config, "ferrows", "lock", "clock", "position", Json("center")));

  // Runs last because the design is chosen by the resolved look and the checked style.
  in.layout = layout_for(config, in.look, in.style);
  return in;
}

}  // namespace accel::sddm
