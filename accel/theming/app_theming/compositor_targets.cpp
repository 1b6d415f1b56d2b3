/*
 * Fills colour templates from the generated palette for Umbriel and Hyprland, and passes a seed, a
 * style and a theme name to Kelbo through its command line. The three entry points share one
 * order: gates first, then the generated JSON, then the target's lock, then the work done under
 * it. A closed gate is success with nothing changed, not an error. For Umbriel a policy object,
 * either given or built from the configuration, is also turned into blur rules that follow the
 * colours in the same file.
 */
#include "accel/theming/app_theming/compositor_targets.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/targets.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::compositor_targets {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

namespace {

// Looked for in the target's main configuration before anything else is read; when the check fails
// the target returns success and writes nothing.
constexpr std::string_view kUmbrielMarker = "# nexil — Umbriel configuration";
constexpr std::string_view kHyprlandMarker = "-- nexil — Hyprland configuration";
// Neither program documents a limit; this only keeps a wedged compositor
// from holding the lock for ever.
constexpr std::chrono::seconds kChildLimit{300};

// Capitals and digits are refused, so "${Primary_ff}" stays in the output as plain text.
bool role_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `whole` keeps the "${" and "}" because it is the search key for replace_all.
// "${on_surface_variant_cc}" gives the role on_surface_variant and the alpha cc.
struct Placeholder {
  std::string whole;
  std::string role;
  std::string alpha;
};

// "${role_alpha}" left to right without overlap; the role is the longest
// that leaves "_" and hexadecimal digits, and the alpha has no "_", so
// the split is at the last "_".
std::vector<Placeholder> placeholders(std::string_view text) {
  std::vector<Placeholder> out;
  std::size_t at = 0;
  while ((at = text.find("${", at)) != std::string_view::npos) {
    std::size_t close = text.find('}', at + 2);
    // With no "}" after this point no later placeholder can be complete either, so the scan ends.
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(at + 2, close - at - 2);
    std::size_t split = inner.rfind('_');
    // Refuses an empty role or an empty alpha: "${_ff}" has its split at 0, and "${primary_}" has
    // nothing after it.
    if (split != std::string_view::npos && split > 0 && split + 1 < inner.size()) {
      std::string_view role = inner.substr(0, split), alpha = inner.substr(split + 1);
      if (std::all_of(role.begin(), role.end(), role_char) && std::all_of(alpha.begin(), alpha.end(), hex_char)) {
        out.push_back({std::string(text.substr(at, close + 1 - at)), std::string(role), std::string(alpha)});
        at = close + 1;
        continue;
      }
    }
    // Steps one character, not past the "}", because a rejected "${" may enclose a good one. In
    // "${x ${primary_ff}" the first try has the role "x ${primary" and fails; the next find then
    // reaches "${primary_ff}".
    at += 1;
  }
  return out;
}

// Builds a second string, so inserted text is not searched again. `from` must not be empty, or
// `at` would stop advancing; a placeholder's `whole` never is.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at).append(to);
    at = hit + from.size();
  }
  out.append(text, at);
  text = std::move(out);
}

// ---- Umbriel glass -------------------------------------------------------

const Json& member(const Json* v, std::string_view key) {
  // One shared null stands for a missing value, so lookups can be chained without checks and a
  // missing parent reads as a missing child. Otherwise the reference points into `v` and must not
  // outlive it.
  static const Json kNull;
  if (!v) return kNull;
  const Json* m = v->get(key);
  return m ? *m : kNull;
}

const Json& at_pointer(const Json& v, std::string_view ptr) {
  static const Json kNull;
  const Json* m = v.pointer(ptr);
  return m ? *m : kNull;
}

// The kind is tested first, so a missing value or the text "true" equals neither true nor false.
// build_policy relies on this to let absent flags keep their defaults.
bool is_bool(const Json& v, bool b) { return v.kind() == Json::Kind::Bool && v.boolean() == b; }
bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.str() == s; }

// Anything that is not a number gives nullopt, and the callers supply the default. Digits go
// through strtod, which answers infinity for a value too large for a double.
std::optional<double> as_number(const Json& v) {
  if (v.kind() != Json::Kind::Number) return std::nullopt;
  const auto& n = v.number();
  switch (n.form) {
    case jsonvalue::Number::Form::Unsigned: return static_cast<double>(n.u);
    case jsonvalue::Number::Form::Signed: return static_cast<double>(n.i);
    case jsonvalue::Number::Form::Double: return n.f;
    case jsonvalue::Number::Form::Digits: return std::strtod(n.digits.c_str(), nullptr);
  }
  return std::nullopt;
}

// Produces the same shape that a caller may pass as the policy text, so glass() reads both alike.
Json build_policy(const Json& config) {
  const Json& performance = member(&config, "performance");
  const Json& material = member(&config, "material");
  const Json& bar = member(&material, "bar");
  // Only an explicit compositorBlur false or lowPower true turns glass off; an empty configuration
  // leaves it on.
  bool enabled = !(is_bool(member(&performance, "compositorBlur"), false) ||
                   is_bool(member(&performance, "lowPower"), true));
  const Json& style = at_pointer(material, "/style/globalStyle");
  const Json& backend = member(&performance, "blurBackend");
  // A framed bar and dock keep their own areas even when the dock style is "island"; all three
  // conditions must hold, and a missing `vertical` counts as not vertical.
  bool framed = is_bool(member(&material, "framed"), true) && is_text(member(&bar, "appearanceStyle"), "m3") &&
                !is_bool(member(&bar, "vertical"), true);
  std::string bar_area = framed ? "bar" : is_text(member(&bar, "appearanceStyle"), "islands") ? "islands" : "bar";
  std::string dock_area =
      framed ? "dock" : is_text(at_pointer(material, "/dock/style"), "island") ? "islands" : "dock";
  // The dimming setting is halved and read as a percentage: 100 gives 0.5, and the default 35
  // gives 0.175, the same value glass() falls back to.
  double scrim_dim = as_number(at_pointer(material, "/settingsUi/overlayAppearance/scrimDim")).value_or(35.0);
  double scrim = scrim_dim / 200.0;
  auto blur = as_number(at_pointer(material, "/settingsUi/overlayAppearance/backdropBlur"));

  Json::Object o;
  o.emplace("enabled", Json(enabled));
  o.emplace("style", style.is_string() ? style : Json("material"));
  o.emplace("backend", backend.is_string() ? backend : Json("auto"));
  // Copied as it stands, null when absent; glassed() then treats each area as "inherit".
  o.emplace("areas", member(&performance, "blurAreas"));
  o.emplace("barArea", Json(bar_area));
  o.emplace("dockArea", Json(dock_area));
  // JSON has no infinity, so a scrim that is not finite becomes null and glass() uses its own
  // default.
  o.emplace("scrim", std::isfinite(scrim) ? Json(jsonvalue::Number::of_double(scrim)) : Json());
  o.emplace("backdrop", Json(blur.has_value() && *blur > 0));
  return Json(std::move(o));
}

// Resolves an area in up to three steps: its own mode, then the backend for "inherit", then the
// style for "auto". With no areas and no backend, the style "cards" gives glass and "flat" does
// not. Modes other than "compositor" and "auto", such as "off", give none. Here `enabled` must be
// present and true, so a given policy that omits it has no glass.
bool glassed(const Json& policy, std::string_view area) {
  if (!is_bool(member(&policy, "enabled"), true)) return false;
  const Json& given = member(&member(&policy, "areas"), area);
  std::string mode = given.is_string() ? given.str() : "inherit";
  if (mode == "inherit") {
    const Json& backend = member(&policy, "backend");
    mode = backend.is_string() ? backend.str() : "auto";
  }
  if (mode == "compositor") return true;
  if (mode == "auto") {
    const Json& style = member(&policy, "style");
    return is_text(style, "cards") || is_text(style, "material");
  }
  return false;
}

// The shortest digits that read back as the same double, never with an
// exponent.
std::string plain_number(double v) {
  // In fixed form a double needs at most 309 digits before the point, or somewhat over 320
  // characters when it is tiny, so the buffer holds any value and `ec` is not tested.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

// The line naming the areas is written even when the list is empty; the layer rules and the blur
// block depend on what is glassed.
std::string glass(const Json& policy) {
  std::string out = "\n# nexil native glass areas: ";
  bool any = false;
  for (std::string_view area : {"bar", "dock", "panels", "islands"}) {
    if (!glassed(policy, area)) continue;
    if (any) out += ',';
    out += area;
    any = true;
  }
  out += '\n';

  // A value that is not text falls back, so a dockArea of 7 still means "dock".
  auto area_of = [&](std::string_view key, std::string_view fallback) {
    const Json& v = member(&policy, key);
    return v.is_string() ? v.str() : std::string(fallback);
  };
  double overlay;
  // An active backdrop overrides the scrim altogether.
  if (is_bool(member(&policy, "backdrop"), true)) {
    overlay = 0.001;
  } else {
    double v = std::clamp(as_number(member(&policy, "scrim")).value_or(0.175), 0.0, 1.0);
    // Maps a scrim of 0 to 1 onto 0.075 to 1: 0.5 gives 0.5 * 0.075 + 0.5 = 0.5375. The clamp
    // above turns a scrim of 3 into 1.
    overlay = (1 - v) * 0.075 + v;
  }
  struct Rule {
    std::string_view pattern;
    std::string area;
    double alpha;
  };
  // The bar and dock take their area from the policy, so they can follow "islands"; the other
  // rules have fixed areas. The settings overlay is the one rule whose alpha varies.
  const Rule rules[] = {
      {"^quickshell:bar$", area_of("barArea", "bar"), 0.1},
      {"^(quickshell:(verticalBar|material-frame)|nexil-pill)$", "bar", 0.1},
      {"^quickshell:dock$", area_of("dockArea", "dock"), 0.1},
      {"^(quickshell:(sidebarLeft|sidebarRight|controlPanel|dashboard|notificationPopup|onScreenDisplay|m3-popup|"
       "popup)|nexil-pill-tray)$",
       "panels", 0.1},
      {"^quickshell:settingsOverlay$", "panels", overlay},
  };
  bool popups = glassed(policy, "panels");
  for (const auto& rule : rules) {
    bool blur = glassed(policy, rule.area);
    // A rule is dropped only when neither setting would be true. A bar in an unglassed islands
    // area still gets one with blur = false while panels are glass, because it carries
    // blur_popups.
    if (!blur && !popups) continue;
    out += "\n[[layer_rule]]\n";
    out += "match.namespace = \"" + std::string(rule.pattern) + "\"\n";
    out += std::string("blur = ") + (blur ? "true" : "false") + "\n";
    out += std::string("blur_popups = ") + (popups ? "true" : "false") + "\n";
    out += "blur_ignore_alpha = " + plain_number(rule.alpha) + "\n";
    out += "blur_optimized = false\n";
  }
  if (any) out += "\n[appearance.blur]\npasses = 3\nradius = 3\nbrightness = 1.0\ncontrast = 1.0\nsaturation = 1.5\n";
  return out;
}

// ---- children -------------------------------------------------------------

// One stopped at its limit is the error, named with the program (argv[0]):
// the compositor is not answering, and no further command is sent.
Result<base::proc::Result> run_child(const std::string& program, std::vector<std::string> argv, bool capture) {
  // `path` is the program found by the search, while argv[0] is the plain name used in the timeout
  // message. Failing to start and a non-zero exit are not errors here; callers inspect `started`,
  // `exited` and `code` themselves.
  base::proc::Spec spec;
  spec.path = program;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  spec.out = capture ? base::proc::Output::Capture : base::proc::Output::Discard;
  spec.err = capture ? base::proc::Output::Capture : base::proc::Output::Discard;
  spec.timeout = app_theming::child_limit(kChildLimit);
  auto r = base::proc::Run(spec);
  if (r.timed_out) return std::unexpected(app_theming::timed_out(spec.argv[0], spec.timeout));
  return r;
}

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Does not check that the value is text; callers test is_string or compare through is_text.
const Json& text_member(const Json& v, std::string_view key) { return member(&v, key); }

}  // namespace

// Placeholders are collected from the untouched template and replaced in a copy. One that occurs
// twice is listed twice, and its second pass finds nothing left to replace.
Result<std::string> render(const std::string& colors_root, const Json& colours, std::string_view template_name,
                           bool rgba) {
  auto text = app_theming::read_text(join(join(colors_root, "templates"), template_name));
  if (!text) return std::unexpected(text.error());
  std::string out = *text;
  for (const auto& p : placeholders(*text)) {
    auto colour = media_targets::color(colours, {p.role}, "#808080");
    if (!colour) return std::unexpected(colour.error());
    // Drops the "#". Only these digits change case; the alpha is copied as the template spells it,
    // so #1a2b3c with ff becomes "#1A2B3Cff" or "rgba(1a2b3cff)".
    std::string digits = colour->substr(1);
    for (char& c : digits) c = static_cast<char>(rgba ? std::tolower(static_cast<unsigned char>(c))
                                                      : std::toupper(static_cast<unsigned char>(c)));
    replace_all(out, p.whole, rgba ? "rgba(" + digits + p.alpha + ")" : "#" + digits + p.alpha);
  }
  return out;
}

Result<void> umbriel(const Paths& paths, const Json& config, const std::optional<std::string>& policy) {
  if (!managed(join(paths.config, "umbriel/config.toml"), kUmbrielMarker)) return {};
  const Json& family_value = text_member(config, "panelFamily");
  std::string family = family_value.is_string() ? family_value.str() : "vl";
  auto colours = app_theming::config(join(paths.generated, "colors.json"));
  if (!colours) return std::unexpected(colours.error());
  // Only "vl" goes on without a palette, since its glass rules need no colours; for other families
  // an existing colour file stays as it was.
  if (colours->is_null() && family != "vl") return {};
  std::optional<Json> given;
  // Parsed for any family, but required to be an object only where "vl" uses it: "[]" passes for
  // "nexil", while "{" is an error for all.
  if (policy && !policy->empty()) {
    auto parsed = jsonvalue::parse(*policy);
    if (!parsed) return std::unexpected(parsed.error());
    given = std::move(*parsed);
  }

  // `held` lives until the function returns, so reading the old file and writing the new one
  // happen under the same lock.
  auto held = targets::lock(targets::Target::Umbriel, paths);
  if (!held) return std::unexpected(held.error());

  std::string text;
  if (!colours->is_null()) {
    auto rendered = render(paths.colors, *colours, "umbriel-colors.toml", false);
    if (!rendered) return std::unexpected(rendered.error());
    text = std::move(*rendered);
  } else {
    text = "# nexil managed compositor glass; generated without theme colours.\n";
  }
  if (family == "nexil") {
    if (is_text(at_pointer(config, "/nexil/appearance/glass/mode"), "compositor")) {
      auto extra = app_theming::read_text(join(join(paths.colors, "templates"), "umbriel-nexil.toml"));
      if (!extra) return std::unexpected(extra.error());
      text += *extra;
    }
  } else if (family == "vl") {
    // A given policy replaces the built one whole, with no merging: keys it lacks take the
    // defaults in glassed() and glass(), not the configuration's values.
    Json snapshot = given ? std::move(*given) : build_policy(config);
    if (!snapshot.is_object()) return fail(ErrorKind::Other, "invalid compositor policy snapshot");
    text += glass(snapshot);
  }

  std::string out = join(paths.generated, "umbriel-colors.toml");
  // The text is complete before the output file is touched, so an error above leaves the previous
  // file in place.
  auto before = app_theming::files::read(out);
  if (!before) return std::unexpected(before.error());
  auto w = app_theming::files::write(out, *before, text);
  if (!w) return std::unexpected(w.error());
  return {};
}

Result<void> kelbo(const Paths& paths, const Json&) {
  if (!env_set("KELBO_SOCKET")) return {};
  auto program = app_theming::command_path("kelbo");
  if (!program) return {};
  auto meta = app_theming::config(join(paths.generated, "theme-meta.json"));
  if (!meta) return std::unexpected(meta.error());
  std::string seed;
  // accent_seed wins; an empty or non-text value falls through to seed_color. With neither, the
  // program is not started.
  for (std::string_view key : {"accent_seed", "seed_color"}) {
    const Json& v = text_member(*meta, key);
    if (v.is_string() && !v.str().empty()) {
      seed = v.str();
      break;
    }
  }
  if (seed.empty()) return {};
  // Wrapped in an object so that the check used for palette roles applies to the seed, and its
  // error names "seed".
  Json::Object holder;
  holder.emplace("seed", Json(seed));
  auto checked = media_targets::color(Json(std::move(holder)), {"seed"}, "#000000");
  if (!checked) return std::unexpected(checked.error());
  std::string source = *checked;
  // The comparison with the current setting is by exact text, so "#AABBCC" must become "#aabbcc"
  // to count as equal.
  for (char& c : source) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::string style = "tonal-spot";
  if (const Json& scheme = text_member(*meta, "scheme"); scheme.is_string()) {
    // The prefix is removed as often as it occurs, so "scheme-scheme-vibrant" gives "vibrant"; an
    // unknown name leaves "tonal-spot".
    std::string_view name = scheme.str();
    while (name.starts_with("scheme-")) name.remove_prefix(7);
    for (std::string_view known : {"vibrant", "neutral", "content", "rainbow", "fidelity", "tonal-spot", "expressive",
                                   "monochrome", "fruit-salad"})
      if (name == known) style = std::string(name);
  }
  auto mode = media_targets::mode(paths.generated);
  if (!mode) return std::unexpected(mode.error());
  std::string theme = *mode == "light" ? "material-you-light" : "material-you";

  // Taken before the settings are read, so that comparing and setting form one step for other
  // holders of this lock.
  auto held = targets::lock(targets::Target::Kelbo, paths);
  if (!held) return std::unexpected(held.error());

  auto read = run_child(*program, {"kelbo", "msg", "settings", "read", "kelbo.appearance"}, true);
  if (!read) return std::unexpected(read.error());
  // A program that cannot start is an error, but one that exits non-zero or answers with something
  // other than an object ends the run quietly, with nothing set.
  if (!read->started) return fail_os(read->error_code);
  if (!read->exited || read->code != 0) return {};
  auto current = jsonvalue::parse(read->out);
  if (!current || !current->is_object()) return {};

  const std::pair<std::string_view, std::string> wanted[] = {
      {"material-source", source}, {"material-style", style}, {"theme", theme}};
  // Values already equal are skipped. The first refusal ends the loop: earlier settings stay as
  // set and later ones are not tried.
  for (const auto& [key, value] : wanted) {
    if (is_text(text_member(*current, key), value)) continue;
    auto set = run_child(*program, {"kelbo", "msg", "settings", "set", "kelbo.appearance", std::string(key), value},
                         true);
    if (!set) return std::unexpected(set.error());
    if (!set->started) return fail_os(set->error_code);
    if (!set->exited || set->code != 0) return fail(ErrorKind::Other, "Kelbo rejected " + std::string(key));
    // Logged only once the program has accepted the value, so a skipped or refused setting leaves
    // no line.
    app_theming::log(paths.generated, "Kelbo " + std::string(key) + " = " + value);
  }
  return {};
}

Result<void> hyprland(const Paths& paths, const Json&) {
  if (!managed(join(paths.config, "hypr/hyprland.lua"), kHyprlandMarker)) return {};
  auto colours = app_theming::config(join(paths.generated, "colors.json"));
  if (!colours) return std::unexpected(colours.error());
  if (colours->is_null()) return {};

  auto held = targets::lock(targets::Target::Hyprland, paths);
  if (!held) return std::unexpected(held.error());

  std::string out = join(paths.generated, "hyprland-colors.lua");
  // Read before the write, since whether the file existed decides on the reload below.
  auto before = app_theming::files::read(out);
  if (!before) return std::unexpected(before.error());
  auto text = render(paths.colors, *colours, "hyprland-colors.lua", true);
  if (!text) return std::unexpected(text.error());
  auto wrote = app_theming::files::write(out, *before, *text);
  if (!wrote) return std::unexpected(wrote.error());
  // A running Hyprland picks up a changed colour file by itself, but not
  // one that its configuration could not source when it started.
  if (!*before && *wrote && env_set("HYPRLAND_INSTANCE_SIGNATURE"))
    if (auto hyprctl = app_theming::command_path("hyprctl"))
      if (auto reload = run_child(*hyprctl, {"hyprctl", "reload"}, false); !reload)
        return std::unexpected(reload.error());
  // Also reached when hyprctl could not start or exited non-zero: the colour file is already
  // written, and only a timeout is passed on.
  return {};
}

}  // namespace accel::compositor_targets
