/*
 * Builds the terminal colours in one of two ways. With a scheme file, from_scheme walks the
 * entries of the run's mode: term0, term8 and term15 come from the roles, the others from the file
 * through fit_colour. If term0 is present, enforce_contrast then adjusts the set to it, and in
 * dark mode with term15 the dark solver runs last. Without a scheme, or with an empty one, the
 * fallback table is used with no fitting.
 */
#include "accel/palette/material/terminal_colors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/dark_terminal.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/material/script_text.h"
#include "accel/palette/material/terminal_steps.h"
#include "accel/runtime/py/json.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// Where the scheme's background and term8 are taken from: a position
// between 0 and 1 walks from the background up the surface containers.
constexpr std::array<GradientStop, 6> kBackgrounds{{
    {"background", 0.0},
    {"surfaceContainerLowest", 0.2},
    {"surfaceContainerLow", 0.4},
    {"surfaceContainer", 0.6},
    {"surfaceContainerHigh", 0.8},
    {"surfaceContainerHighest", 1.0},
}};

struct Fallback {
  const char* key;
  const char* role;
  const char* colour;
};

// terminal_colors sets the keys in row order, so this is also the order of the resulting
// dictionary.
constexpr Fallback kFallbacks[] = {
    {"term0", "surfaceVariant", "#282828"},    {"term1", "error", "#CC241D"},
    {"term2", "secondary", "#98971A"},         {"term3", "tertiary", "#D79921"},
    {"term4", "primary", "#458588"},           {"term5", "tertiary", "#B16286"},
    {"term6", "secondary", "#689D6A"},         {"term7", "onSurfaceVariant", "#A89984"},
    {"term8", "outline", "#928374"},           {"term9", "error", "#FB4934"},
    {"term10", "secondary", "#B8BB26"},        {"term11", "tertiary", "#FABD2F"},
    {"term12", "primary", "#83A598"},          {"term13", "tertiary", "#D3869B"},
    {"term14", "secondary", "#8EC07C"},        {"term15", "onSurface", "#EBDBB2"},
};

constexpr std::string_view kNormal[] = {"term1", "term2", "term3", "term4", "term5", "term6"};
constexpr std::string_view kBright[] = {"term9", "term10", "term11", "term12", "term13", "term14"};

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

bool is_bright(std::string_view key) {
  return std::find(std::begin(kBright), std::end(kBright), key) != std::end(kBright);
}

// Python's dict of a JSON object: a repeated key keeps its first place and
// takes its last value.
std::vector<std::pair<std::string_view, const py::Json*>> members(const py::Json& object) {
  std::vector<std::pair<std::string_view, const py::Json*>> out;
  // Maps a key to its index in out; out.size() is the place a new entry is about to take. For foo,
  // term1, foo the second foo overwrites slot 0. The result points into object, which must outlive
  // it.
  std::unordered_map<std::string_view, std::size_t> place;
  for (const py::Entry& e : object.entries()) {
    auto [it, fresh] = place.try_emplace(e.key, out.size());
    if (fresh)
      out.emplace_back(e.key, &e.value);
    else
      out[it->second].second = &e.value;
  }
  return out;
}

struct Fit {
  bool dark;
  bool soften;
  std::uint32_t target;  // harmonisation target: the primary colour
  double sat;
  double brightness;     // tone factor of the accents
  double threshold;      // harmonisation, degrees
  double amount;
  double term7_threshold;
  double term7_amount;
};

// One colour of the scheme turned towards the primary and fitted to the
// saturation and brightness options.
std::string fit_colour(const Fit& p, std::string_view key, std::uint32_t colour) {
  const bool term7 = key == "term7";
  Hct h = Hct::from_int(term7 ? harmonize(colour, p.target, p.term7_threshold, p.term7_amount)
                              : harmonize(colour, p.target, p.threshold, p.amount));
  Hct c;
  if (term7) {
    c = Hct::from_hct(h.hue, h.chroma * 1.2 * p.sat, std::min(h.tone, 95.0));
  } else {
    // Only dark mode tells bright keys apart. A key outside kBright, such as term16, gets the
    // normal cap.
    double cap = !p.dark ? 95.0 : is_bright(key) ? 84.0 : 76.0;
    c = Hct::from_hct(h.hue, h.chroma * 2 * p.sat, std::min(h.tone * p.brightness, cap));
    // The floor comes before the ceiling, so the ceiling wins where they cross: at saturation 0.2
    // it is 36 x 0.2 + 24 = 31.2, and a grey raised to 40 is brought back down to it.
    if (c.chroma < 40) c = Hct::from_hct(c.hue, 40, c.tone);
    double ceiling = 36 * p.sat + 24;
    if (c.chroma > ceiling) c = Hct::from_hct(c.hue, ceiling, c.tone);
  }
  if (p.soften) c = Hct::from_hct(c.hue, c.chroma * 0.55, std::min(c.tone, 95.0));
  return rgb_hex(c.argb);
}

// Every colour readable on term0; term7 and term8 rebuilt as greys of the
// background's hue. False after a printed traceback.
bool enforce_contrast(Dict& term, bool dark) {
  // The caller makes sure term0 exists. It is the fixed reference here: the other colours move,
  // term0 does not.
  std::optional<std::uint32_t> bg = hex_to_argb(term.get_or("term0"));
  if (!bg) return false;
  auto repair = [&](std::string_view key, double ratio) {
    const std::string* text = term.get(key);
    if (!text) return true;
    std::optional<std::uint32_t> c = hex_to_argb(*text);
    if (!c) return false;
    term.set(key, rgb_hex(ensure_contrast(*c, *bg, dark, std::nullopt, ratio)));
    return true;
  };
  for (std::string_view key : kNormal)
    if (!repair(key, 4.5)) return false;
  Hct t0 = Hct::from_int(*bg);
  double ch0 = std::min(t0.chroma, 10.0);
  // The colour fitted before is dropped: term7 keeps only its place, while hue and chroma come
  // from term0, with the chroma held to 10.
  if (term.has("term7"))
    term.set("term7", rgb_hex(ensure_contrast(Hct::from_hct(t0.hue, ch0, dark ? 75.0 : 35.0).argb, *bg, dark,
                                              std::nullopt, 4.5)));
  if (term.has("term8"))
    term.set("term8", rgb_hex(ensure_contrast(Hct::from_hct(t0.hue, ch0, dark ? 60.0 : 50.0).argb, *bg, dark,
                                              std::nullopt, 3.5)));
  for (std::string_view key : kBright)
    if (!repair(key, dark ? 3.5 : 4.5)) return false;
  return true;
}

// The colours of a base terminal scheme file. None after a printed
// traceback; an empty dictionary when the mode's object is empty.
std::optional<Dict> from_scheme(const Args& args, const Dict& roles, bool dark, bool soften) {
  const std::string& path = *args.termscheme;
  auto text = read_text(path);
  if (!text) {
    read_error(text.error(), path);
    return std::nullopt;
  }
  auto doc = py::loads(*text);
  if (!doc) {
    raise(doc.error().type, doc.error().message);
    return std::nullopt;
  }
  const std::string_view mode = dark ? "dark" : "light";
  const py::Json* source = doc->get(mode);
  if (!source || !source->is_object()) {
    raise("KeyError", py_repr_str(mode));
    return std::nullopt;
  }

  std::string_view primary = "#6750A4";
  for (const char* role : {"primary_paletteKeyColor", "primaryPaletteKeyColor", "primary"}) {
    if (const std::string* v = roles.get(role)) {
      primary = *v;
      break;
    }
  }
  // Parsed before the check for an empty object, so a malformed primary ends the run even when the
  // scheme adds no colour.
  std::optional<std::uint32_t> target = hex_to_argb(primary);
  if (!target) return std::nullopt;

  Dict term;
  if (source->entries().empty()) return term;

  // Flips the options in light mode: more boost or brightness raises the tone factor on a dark
  // background and lowers it on a light one.
  const double d = dark ? 1.0 : -1.0;
  const double thr = args.harmonize_threshold.value();
  const double sat = args.term_saturation;
  const double bgb = args.term_bg_brightness;
  // Each side is bounded only where the shift of 0.45 can push it over; interpolate holds the
  // other end. Light mode at 1.7 gives 1.25 here and is then held at 1.
  const double term8_pos = dark ? std::min(bgb + 0.45, 1.0) : std::max(bgb - 0.45, 0.0);
  // A position beyond the last container would extrapolate and give
  // channels outside a byte, which is no colour at all.
  auto interpolate = [&](double x) { return gradient_hex(kBackgrounds, roles, clamp(x, 0.0, 1.0)); };
  // With boost 0.35 and brightness 0.6 the tone factor is 1 + 0.0875 + 0.08 = 1.1675 in dark mode
  // and 0.8325 in light mode. A threshold of 100 becomes 12 degrees, or 30 for term7.
  const Fit fit{
      dark,
      soften,
      *target,
      sat,
      clamp(1.0 + d * 0.25 * args.term_fg_boost + d * 0.8 * (args.term_brightness - 0.5), 0.6, 1.45),
      0.12 * thr,
      args.harmony,
      0.3 * thr,
      0.4 * args.harmony,
  };

  // The file's order becomes the order of the result. The values of term0, term8 and term15 are
  // not looked at, so a number or null there raises nothing.
  for (const auto& [key, value] : members(*source)) {
    if (key == "term0") {
      std::optional<std::string> c = interpolate(bgb);
      if (!c) return std::nullopt;
      term.set(key, std::move(*c));
    } else if (key == "term8") {
      if (const std::string* outline = roles.get("outline")) {
        term.set(key, *outline);
      } else {
        std::optional<std::string> c = interpolate(term8_pos);
        if (!c) return std::nullopt;
        term.set(key, std::move(*c));
      }
    } else if (key == "term15") {
      const std::string* on_surface = roles.get("onSurface");
      term.set(key, on_surface ? *on_surface : std::string("#e0e0e0"));
    } else {
      if (!value->is_str()) {
        raise("TypeError", "'" + std::string(value->type_name()) + "' object is not subscriptable");
        return std::nullopt;
      }
      std::optional<std::uint32_t> colour = hex_to_argb(value->str());
      if (!colour) return std::nullopt;
      term.set(key, fit_colour(fit, key, *colour));
    }
  }

  // Contrast comes first, so the dark solver starts from the repaired colours; its result is true
  // on failure. Neither runs without term0.
  if (term.has("term0") && !enforce_contrast(term, dark)) return std::nullopt;
  if (dark && term.has("term0") && term.has("term15") && solve_dark_terminal_reading(term, args.term_fg_boost))
    return std::nullopt;
  return term;
}

}  // namespace

std::optional<Dict> terminal_colors(const Args& args, const Dict& roles, bool dark, bool soften) {
  Dict term;
  if (args.termscheme) {
    std::optional<Dict> fitted = from_scheme(args, roles, dark, soften);
    if (!fitted) return std::nullopt;
    term = std::move(*fitted);
  }
  // Empty here means that no scheme was named or that its mode object had no entries. Without
  // roles too the result stays empty, which is not a failure.
  if (term.empty() && !roles.empty()) {
    for (const Fallback& f : kFallbacks) {
      const std::string* v = roles.get(f.role);
      term.set(f.key, v ? *v : std::string(f.colour));
    }
  }
  return term;
}

}  // namespace accel::material::script
