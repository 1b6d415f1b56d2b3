/*
 * Fills the lookup maps of a palette once its main roles are solved. Control runs straight down
 * fill_maps: identity colours, widget sets, material papers, preset papers, then the accent and
 * highlight choices, and last the apps. The order matters, because the "spectrum" widget reads
 * hues back from pal.identity and the apps step is handed the palette itself. Identity and widget
 * colours go through the local colour(), which asks reads_on for a colour against the solver's
 * surfaces.
 */
#include "accel/palette/kozra/maps.h"

#include "accel/palette/kozra/lookup.h"
#include "accel/palette/kozra/paper.h"

namespace accel::kozra {

namespace {

struct Preset {
  const char* name;
  double tone, warmth;
};

// An unknown scheme gives an empty list, and fill_maps then leaves pal.papers as it was.
std::vector<Preset> presets(std::string_view scheme) {
  if (scheme == "dark") return {{"kuro", 40, 42}, {"sumi", 50, 62}, {"usuzumi", 68, 50}};
  if (scheme == "ink") return {{"shironeri", 14, 30}, {"kinari", 0, 50}, {"torinoko", -10, 68}, {"sumi", -24, 52}};
  if (scheme == "light") return {{"bright", 6, 0}, {"soft", -8, 38}, {"calm", -18, 55}};
  return {};
}

// A hex that doesn't parse becomes black instead of stopping the fill.
LCH swatch_lch(const Swatch& s) {
  const auto c = seed_lch(s.hex);
  return c ? *c : LCH{0, 0, 0};
}

// The hue of a seed that parses with chroma 0.02 or more.
std::optional<double> seed_hue(const std::string& hex) {
  const auto c = seed_lch(hex);
  // Written as a negated >= so that a NaN chroma is refused too.
  if (!c || !(c->c >= 0.02)) return std::nullopt;
  return c->h;
}

}  // namespace

std::vector<std::string> hexes(const RGB& a, const RGB& b, const RGB& c) { return {a.hex(), b.hex(), c.hex()}; }

// pal.accent must be set before the call, since it is copied into the highlights as the "accent"
// choice.
void fill_maps(Palette& pal, const Built& in) {
  const Solver& solver = in.solver;
  const Language& language = solver.language;
  const Spec& spec = solver.spec;
  const Request& request = solver.request;
  const bool dark = spec.dark;
  const double ss = spec.statusL;
  const double c0 = spec.colourChroma;
  // Ceiling for the chroma asked of widget colours, however high the vibrance or widget scale.
  const double cap = 1.3 * c0;
  // Without families the factor runs from 0.8 to 1.2, and a vibrance of 0.5 gives 1.
  const double v = solver.families ? in.vibranceFactor : 0.8 + 0.4 * clamp(request.vibrance, 0, 1);
  const double wf = (in.widgetScale / spec.widgetScale) * v;
  const std::string_view scheme = in.scheme;
  const double anchor_add = (scheme == "ink" ? 0.8 : (scheme == "dark" || scheme == "light") ? 0.86 : 0) * c0;
  const double fixed_scale = scheme == "ink" ? 0.75 : scheme == "dark" ? 1.0 : scheme == "light" ? 0.9 : 0;
  const double aH = in.accent.h, aC = in.accent.c;

  auto colour = [&](double hue, double chroma, double start, bool yellow = true) {
    // In a dark scheme, hues from 85 to 125 start at lightness 0.86 or more; callers pass false to
    // opt out.
    if (yellow && dark && hue >= 85 && hue <= 125) start = std::max(start, 0.86);
    return reads_on(dark, solver.surfaces, 3, hue, chroma, start);
  };

  // Identity: the language's fixed colours, then the hue anchors.
  for (const Swatch& s : language.namedColours) {
    const LCH c = swatch_lch(s);
    // On paper this is just c.l, but the two roundings can move its last bit, so shortening it may
    // change the result.
    pal.identity[s.name] = colour(c.h, c.c * fixed_scale, (c.l - ss) + ss).hex();
  }
  for (const HueAnchor& anchor : language.colourAnchors) {
    // A named colour wins over a hue anchor of the same name.
    if (pal.identity.contains(anchor.name)) continue;
    if (anchor.hue < 0) {
      pal.identity[anchor.name] = colour(in.textHue, 0.012, ss, false).hex();
      continue;
    }
    double hue = anchor.hue;
    if (aC >= 0.04) {
      // Signed shortest way from the anchor to the accent. For an accent at 10 and an anchor at
      // 350, d is 20; half of that is 10, and with a huePull of 8 the anchor moves to 358. A
      // near-grey accent, under chroma 0.04, pulls nothing.
      const double d = std::fmod(aH - hue + 540, 360.0) - 180;
      const double shift = std::min(std::fabs(d) * 0.5, language.huePull);
      hue = std::fmod(hue + (d < 0 ? -shift : shift) + 360, 360.0);
    }
    pal.identity[anchor.name] = colour(hue, anchor.dC + anchor_add, anchor.dL + ss).hex();
  }

  // Widgets.
  const double h1 = seed_hue(request.seeds.primary).value_or(aH);
  double h2 = seed_hue(request.seeds.tertiary).value_or(std::fmod(h1 + 60, 360.0));
  if (hue_distance(h2, h1) < 24) h2 = farthest_hue(h1);
  const double h3 = seed_hue(request.seeds.secondary).value_or(h1);
  const double g = std::min(c0 * wf, cap);
  // In a dark scheme below is the lighter step and above the darker one; otherwise it is the other
  // way round.
  const double below = dark ? ss + 0.12 : ss - 0.16;
  const double above = dark ? ss - 0.1 : ss + 0.1;
  RGB s2 = colour(h3, std::min(0.75 * c0 * wf, cap), ss);
  // A secondary hue within 24 degrees of the primary is dropped: the third colour takes the
  // primary hue and differs by lower chroma and a lightness step.
  if (hue_distance(h3, h1) < 24) s2 = colour(h1, std::min(0.6 * c0 * wf, cap), dark ? ss + 0.12 : ss - 0.14);
  // Three cases: no families uses the seed hues, a filled list uses its first three entries, and
  // an empty list gives near-neutral colours tinted at most by the wallpaper seed.
  if (!solver.families) {
    pal.widgets["wallpaper"] = hexes(colour(h1, g, ss), colour(h2, g, ss), s2);
  } else if (!solver.families->empty()) {
    const auto& f = *solver.families;
    struct Pair {
      double c, h;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < f.size() && i < 3; ++i) pairs.push_back({f[i].c, f[i].h});
    // Missing families are made from the first one, 40 degrees to either side: a lone hue of 350
    // adds 30 and 310.
    if (pairs.size() == 1) pairs.push_back({pairs[0].c, std::fmod(pairs[0].h + 40, 360.0)});
    if (pairs.size() == 2) pairs.push_back({pairs[0].c, std::fmod(pairs[0].h + 320, 360.0)});
    auto at = [&](const Pair& p) { return colour(p.h, std::min(clamp(p.c, 0.6 * c0, 1.15 * c0) * wf, cap), ss); };
    pal.widgets["wallpaper"] = hexes(at(pairs[0]), at(pairs[1]), at(pairs[2]));
  } else {
    double h = language.neutralHue, c = 0;
    if (const auto w = seed_lch(request.seeds.wallpaper); w && w->c >= 0.008) {
      h = w->h;
      c = std::min(w->c, 0.02);
    }
    pal.widgets["wallpaper"] = hexes(colour(h, std::min(c * wf, cap), ss), colour(h, std::min(0.7 * c * wf, cap), below),
                                     colour(h, std::min(0.5 * c * wf, cap), above));
  }
  pal.widgets["system"] =
      hexes(colour(aH, g, ss), colour(in.highlight.h, g, ss), colour(150, std::min(0.9 * c0 * wf, cap), ss, false));
  // Reads the hue from the finished hex, so the pull towards the accent is included. A name that
  // is absent gives hue 0.
  auto identity_hue = [&](const char* name) {
    const auto it = pal.identity.find(name);
    if (it == pal.identity.end()) return 0.0;
    const auto c = seed_lch(it->second);
    return c ? c->h : 0.0;
  };
  pal.widgets["spectrum"] = hexes(colour(identity_hue("blue"), g, ss), colour(identity_hue("orange"), g, ss),
                                  colour(identity_hue("teal"), g, ss));
  pal.widgets["mono"] = hexes(colour(aH, g, ss), colour(aH, std::min(0.7 * c0 * wf, cap), below),
                              colour(aH, std::min(0.5 * c0 * wf, cap), above));

  // Materials: the paper each material name gives.
  for (const std::string& name : language.materials) {
    LCH p = paper_of(language, spec, name, request);
    pal.materials[name] = p.rgb().hex();
  }

  // Papers under the tone presets, solved with the dark style "ink".
  const auto tones = presets(scheme);
  if (!tones.empty()) {
    ColourMap papers;
    const Tune* own = nullptr;
    if (request.tune) {
      const auto it = request.tune->find(std::string(scheme));
      if (it != request.tune->end()) own = &it->second;
    }
    for (const Preset& p : tones) {
      Request copy = request.clone();
      if (!copy.tune) copy.tune.emplace();
      Tune t;
      t.tone = p.tone;
      t.warmth = p.warmth;
      // A preset replaces tone and warmth only; the scheme's own colour and widget settings carry
      // over.
      if (own) {
        t.colour = own->colour;
        t.widgets = own->widgets;
      }
      (*copy.tune)[std::string(scheme)] = t;
      copy.darkStyle = "ink";
      const Language& lang = scheme_language(copy, scheme);
      LCH paper = paper_of(lang, spec, in.material, copy);
      papers[p.name] = paper.rgb().hex();
    }
    pal.papers = std::move(papers);
  }

  // What each accent and highlight choice would give.
  for (const Swatch& s : language.accentSwatches) pal.accents[s.name] = solver.accent(swatch_lch(s)).hex();
  for (const char* name : {"wallpaper", "theme", "custom"})
    pal.accents[name] = solver.accent(solver.seed_of(name, language.accentSwatches, request.accentHue, "blue")).hex();
  pal.highlights["accent"] = pal.accent;
  for (const Swatch& s : language.highlightSwatches) pal.highlights[s.name] = solver.highlight(swatch_lch(s)).hex();
  pal.highlights["wallpaper"] = solver.highlight(in.wallpaperSeed).hex();
  pal.highlights["theme"] = solver.highlight(in.themeSeed).hex();
  pal.highlights["custom"] = solver.highlight(custom_highlight(request.highlightHue).lch()).hex();

  pal.apps = solver.apps(pal, in.accentRgb, in.highlightRgb, in.danger, in.accentContainer);
}

}  // namespace accel::kozra
