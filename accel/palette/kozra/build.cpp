/*
 * Turns a request and a scheme name into a finished palette. The language and spec give a paper
 * colour, the paper gives a three-step surface ramp, and a solver built on that ramp searches for
 * text, accent, highlight, status and fill colours that keep a set contrast. The steps depend on
 * their order: text settles the surfaces that later searches are checked against, and the accent's
 * hue decides how the highlights are turned. The last step hands the solved colours to
 * fill_maps().
 */
#include "accel/palette/kozra/build.h"

#include <cstdio>
#include <cstdlib>

#include "accel/palette/kozra/families.h"
#include "accel/palette/kozra/lookup.h"
#include "accel/palette/kozra/maps.h"
#include "accel/palette/kozra/paper.h"
#include "base/output.h"

namespace accel::kozra {

namespace {

// Snaps a channel to the nearest of the 256 values a hex colour can hold, so contrast is measured
// on a colour that can be shown.
double round8(double x) { return std::round(x * 255) / 255; }

// The surfaces of a scheme that is not dark: the ramp, the paper dimmed,
// and the dimmed paper tinted toward the text.
std::vector<RGB> extended(const std::array<RGB, 3>& ramp, const RGB& text) {
  // Returns five surfaces. A paper channel of 0.96 dims to 0.86, which rounds to 219/255; tinted
  // with a text channel of 0.1 it becomes 200/255.
  std::vector<RGB> out(ramp.begin(), ramp.end());
  const RGB& p = ramp[0];
  const RGB dim{round8(clamp(p.r - 0.1, 0, 1)), round8(clamp(p.g - 0.1, 0, 1)), round8(clamp(p.b - 0.1, 0, 1))};
  auto tint = [](double d, double t) { return round8(clamp(0.9 * d + 0.1 * t, 0, 1)); };
  out.push_back(dim);
  out.push_back({tint(dim.r, text.r), tint(dim.g, text.g), tint(dim.b, text.b)});
  return out;
}

// The paper stays the first step in each case. Papers that are almost black, and in one family
// almost white, get fixed upper steps instead of offsets from the paper.
Ramp ramp_of(const Language& language, const Spec& spec, const LCH& p) {
  const double L = p.l, C = p.c, H = p.h;
  auto step = [&](double s) { return clamp(L + s, 0, 1); };
  switch (language.kind.family) {
    case LanguageKind::kozra:
      if (spec.dark && L < 0.05) return {p, {0.235, 0.006, 80}, {0.305, 0.006, 80}};
      return {p, {step(spec.highStep), 1.1 * C, H}, {step(spec.highestStep), 1.1 * C, H}};
    case LanguageKind::nexil:
      if (spec.dark && L < 0.05) return {p, {0.227, 0.004, 286}, {0.294, 0.004, 286}};
      if (!spec.dark && L > 0.995) return {p, {0.963, 0.007, 286}, {0.923, 0.007, 286}};
      return {p, {step(spec.highStep), C, H}, {step(spec.highestStep), C, H}};
    case LanguageKind::olvena: {
      const double c = std::max(C, 0.003);
      return {p, {step(spec.highStep), std::min(1.3 * c, 0.032), H}, {step(spec.highestStep), std::min(1.8 * c, 0.032), H}};
    }
    case LanguageKind::material:
      break;
  }
  // The material family: chroma is at least 35 percent of the spec's paper chroma before scaling,
  // so a grey paper still gets tinted steps. With paperC 0.02 and C 0, k is 1.2 x 0.007 = 0.0084.
  const double k = std::min(1.2 * std::max(C, 0.35 * spec.paperC), 0.09);
  if (spec.dark && L < 0.05) return {p, {0.214, k, H}, {0.269, k, H}};
  return {p, {step(spec.highStep), k, H}, {step(spec.highestStep), k, H}};
}

// Text takes a little of the paper's chroma under a cap. In a dark kozra scheme a paper chroma of
// 0.01 gives 0.011, while 0.02 would give 0.014 and is held to 0.012.
double text_chroma(const Language& language, const Spec& spec, double C) {
  switch (language.kind.family) {
    case LanguageKind::kozra:
      return spec.dark ? std::min(0.3 * C + 0.008, 0.012) : std::min(0.8 * C + 0.004, 0.014);
    case LanguageKind::nexil:
      return spec.name == "ink" ? 0.012 : 0.003;
    case LanguageKind::olvena:
      return spec.dark ? 0.009 : 0.004;
    case LanguageKind::material:
      break;
  }
  return std::min(0.45 * C + 0.008, 0.04);
}

struct Container {
  double l, c;
};

// Lightness and chroma of the accent container. Dark schemes lift it above the paper with a floor:
// for kozra, paper at 0.2 gives 0.36, but paper at 0.1 gives 0.32 and not 0.26. Light schemes go a
// little below the paper.
Container container_of(const Language& language, const Spec& spec, double L, double aC) {
  const bool d = spec.dark;
  switch (language.kind.family) {
    case LanguageKind::kozra:
      return d ? Container{std::max(L + 0.16, 0.32), std::min(0.45 * aC, 0.05)}
               : Container{L - 0.075, std::min(0.4 * aC, 0.042)};
    case LanguageKind::nexil:
      return d ? Container{std::max(L + 0.13, 0.3), std::min(0.6 * aC, 0.07)}
               : Container{L - 0.08, std::min(0.35 * aC, 0.06)};
    case LanguageKind::olvena:
      return d ? Container{std::max(L + 0.15, 0.3), std::min(0.45 * aC, 0.08)}
               : Container{L - 0.08, std::min(0.35 * aC, 0.06)};
    case LanguageKind::material:
      break;
  }
  // The material family must carry a variant, which is dereferenced without a test. The chroma
  // maximum is applied last and wins over the minimum.
  const MaterialVariant& v = *language.variant;
  const double c = std::min(std::max(aC, v.accentChromaMin), v.containerChromaMax);
  return d ? Container{std::max(L + 0.16, v.containerFloorDark), c} : Container{std::min(L - 0.075, v.containerCapLight), c};
}

// A hue 40 degrees to the side of the accent that `hue` lies on.
double turned(double hue, double aH) {
  // The signed shorter turn from the accent, from -180 up to but not including 180. For accent
  // 250, hue 10 gives 120 and so 290, while hue 200 gives -50 and so 210. An equal hue goes to the
  // plus side.
  const double d = std::fmod(hue - aH + 540, 360.0) - 180;
  return d >= 0 ? std::fmod(aH + 40 + 360, 360.0) : std::fmod(aH - 40 + 360, 360.0);
}

[[noreturn]] void internal_index_error(const char* what) {
  (void)base::write_to(stderr, "internal error: " + std::string(what) + "\n");
  std::abort();
}

}  // namespace

// Searches for a status colour that reaches the target on all surfaces. In a light scheme the
// second check also asks for 4.5 against a given ink, used for danger.
RGB solve_status(bool dark, const StatusContext& k, double hue, double chroma, double l0) {
  auto holds = [&](const RGB& x) {
    for (const RGB& s : k.surfaces) {
      if (!(contrast(x, s) >= k.target)) return false;
    }
    return !(k.second_check && !k.spec.dark) || contrast(x, k.second) >= 4.5;
  };
  return solve(dark, holds, hue, chroma, l0);
}

Palette build(const Request& request, std::string_view scheme, bool warm) {
  // 1. Language and spec.
  const Language& language = scheme_language(request, scheme);
  // The next line takes the first spec, which has to exist. An empty list ends the process with a
  // message.
  if (language.specs.empty()) internal_index_error("a design language without schemes");
  // A scheme name the language does not know falls back to its first spec.
  const Spec* found = &language.specs.front();
  for (const Spec& s : language.specs) {
    if (s.name == scheme) {
      found = &s;
      break;
    }
  }
  const Spec& spec = *found;
  const bool dark = spec.dark;

  // 2. Tune, families, factors.
  const Tune* tune = nullptr;
  if (request.tune) {
    const auto it = request.tune->find(std::string(scheme));
    if (it != request.tune->end()) tune = &it->second;
  }
  // Tune values are percentages. A colour of 50 gives 0.5 and anything above 100 gives 1; a
  // widgets value of 200 is held to 1.6.
  const double colour_factor = tune && tune->colour ? clamp(*tune->colour / 100, 0, 1) : 1;
  const double widget_scale = tune && tune->widgets ? clamp(*tune->widgets / 100, 0.4, 1.6) : spec.widgetScale;
  std::optional<std::vector<LCH>> families;
  if (request.seeds.colours) families = colour_families(*request.seeds.colours);
  // Three cases matter later: no wallpaper colours were given, colours were given but yielded no
  // family, and at least one family exists.
  const bool have_families = families && !families->empty();
  // Runs from 0.55 to 1.3 and is neutral at a vibrance of 0.6. Without families vibrance has no
  // effect.
  const double vibrance_factor = have_families ? 0.55 + 0.75 * clamp(request.vibrance, 0, 1) : 1;
  const double cf = colour_factor * vibrance_factor;

  // 3, 4. Material and paper.
  std::string material = request.material;
  // A material the spec has no paper for becomes "wallpaper", except the two names that are
  // accepted without one. The palette records the resolved name, not the requested one.
  if (!spec.paper(material) && material != "theme" && material != "wallpaper") material = "wallpaper";
  const LCH paper = paper_of(language, spec, material, request);

  // 5. Ramp.
  const Ramp ramp = ramp_of(language, spec, paper);
  const auto ramps = ramp.all();
  Palette pal;
  pal.dark = dark;
  pal.material = material;
  pal.surface = ramps[0].hex();
  pal.surfaceHigh = ramps[1].hex();
  pal.surfaceHighest = ramps[2].hex();

  // 6. Solver.
  Solver solver{std::vector<RGB>(ramps.begin(), ramps.end()), families, language, spec, request, ramp, cf, warm};

  // 7, 8. Text, and the extended surfaces of the schemes that are not dark.
  const double text_hue = (paper.c < 0.004 || language.neutralTextHue) ? language.neutralHue : paper.h;
  const double tc = text_chroma(language, spec, paper.c);
  RGB text = reads_on(dark, solver.surfaces, 7, text_hue, tc, spec.textL);
  if (!dark) {
    // Text and surfaces depend on each other, because the last surface is tinted with the text.
    // The search repeats until the text stops changing, four times at most, starting from the text
    // solved on the plain ramp.
    for (int i = 0; i < 4; ++i) {
      const RGB again = reads_on(dark, extended(ramps, text), 7, text_hue, tc, spec.textL);
      if (again == text) break;
      text = again;
    }
    // From here on a light scheme checks against five surfaces and a dark one against the three of
    // the ramp.
    solver.surfaces = extended(ramps, text);
  }
  pal.text = text.hex();
  pal.fillInk = pal.text;

  // 9. Secondary and tertiary text.
  {
    const auto [on, w] = solver.warm_factor();
    double hue = text_hue, c2 = 1.5 * tc, c3 = 1.5 * tc, mix2 = 0.62, mix3 = 0.45;
    if (on && !language.neutralTextHue) {
      // The signed turn towards hue 80, of which at most half is taken. From 60 the turn is 20 and
      // the pull at most 10; from 260 the pull is 42 times w.
      const double d = std::fmod(80 - text_hue + 540, 360.0) - 180;
      const double pull = std::min(std::fabs(d) * 0.5, 42 * w);
      hue = std::fmod(text_hue + (d < 0 ? -pull : pull) + 360, 360.0);
      c2 = std::min(0.014 * w + 1.5 * tc, 0.024);
      c3 = std::min(0.01 * w + 1.5 * tc, 0.024);
      mix2 = 0.64;
      mix3 = 0.46;
    }
    const double tl = text.lch().l;
    // The search starts part of the way from paper to text. With paper at 0.2, text at 0.93 and a
    // mix of 0.62 that is about 0.65.
    pal.textSecondary = reads_on(dark, solver.surfaces, 4.5, hue, c2, paper.l + mix2 * (tl - paper.l)).hex();
    pal.textTertiary = reads_on(dark, solver.surfaces, 3, hue, c3, paper.l + mix3 * (tl - paper.l)).hex();
  }

  // 10. Accent.
  LCH accent_seed = solver.seed_of(request.accent.empty() ? "blue" : request.accent, language.accentSwatches,
                                   request.accentHue, "blue");
  const RGB accent = solver.accent(accent_seed);
  pal.accent = accent.hex();
  pal.onAccent = Solver::on_fill(language, spec, accent).hex();

  // 11. Accent container.
  const LCH a = accent.lch();
  const Container k = container_of(language, spec, paper.l, a.c);
  LCH container_at{k.l, k.c, a.h};
  const RGB container = container_at.rgb();
  pal.accentContainer = container.hex();
  const bool container_dark = k.l < 0.6;

  // 12. Text on the accent container.
  {
    // Finds the surface on which such text is hardest to read: the lightest one in a dark scheme,
    // the darkest one in a light scheme.
    RGB worst = solver.surfaces.at(0);
    double worst_y = luminance(worst);
    for (std::size_t i = 1; i < solver.surfaces.size(); ++i) {
      const double y = luminance(solver.surfaces[i]);
      if (dark ? y > worst_y : y <= worst_y) {
        worst = solver.surfaces[i];
        worst_y = y;
      }
    }
    // The ink must also read on the page only when container and scheme call for ink of the same
    // kind. Light ink for a dark container could not also read on light paper.
    const bool check_worst = container_dark == dark;
    auto holds = [&](const RGB& x) {
      return contrast(x, container) >= 4.5 && (!check_worst || contrast(x, worst) >= 4.5);
    };
    pal.onAccentContainer = solve(container_dark, holds, a.h, std::min(0.12, a.c), container_dark ? 0.9 : 0.32).hex();
  }

  // 13. The wallpaper and theme highlight seeds.
  LCH wallpaper_seed;
  if (have_families) {
    const LCH* chosen = nullptr;
    LCH turn;
    // An accent this grey has no hue to clash with, so the first family is taken as it is.
    if (a.c < 0.03) {
      chosen = &families->front();
    } else {
      // Takes the first family at least 30 degrees from the accent. If all are closer, the first
      // one is turned to 40 degrees away.
      for (const LCH& f : *families) {
        if (hue_distance(f.h, a.h) >= 30) {
          chosen = &f;
          break;
        }
      }
      if (!chosen) {
        turn = families->front();
        turn.h = turned(turn.h, a.h);
        chosen = &turn;
      }
    }
    wallpaper_seed = Solver::on_wheel(language, *chosen);
  } else if (families && !language.has_wheel()) {
    // Reached only when colours were given but no family came out of them, so the highlight goes
    // grey too.
    wallpaper_seed = Solver::grey(language, request.seeds.wallpaper);
  } else {
    wallpaper_seed = solver.seed_of("wallpaperHighlight", language.highlightSwatches, 0, "orange");
  }
  LCH theme_seed = solver.seed_of("themeHighlight", language.highlightSwatches, 0, "orange");
  // A theme highlight too close to the accent is turned as well: accent 250 and theme 260 give
  // 290. Without wallpaper colours, or when either is nearly grey, it is left alone.
  if (families && theme_seed.c >= 0.03 && a.c >= 0.03 && hue_distance(theme_seed.h, a.h) < 30) {
    theme_seed = Solver::on_wheel(language, {theme_seed.l, theme_seed.c, turned(theme_seed.h, a.h)});
  }

  // 14. Highlight.
  LCH highlight_seed;
  RGB highlight;
  const std::string& hl = request.highlight;
  // The solved accent is reused as it is, so accent and highlight match exactly and no second
  // search can part them.
  if (hl == "accent") {
    highlight = accent;
    highlight_seed = accent_seed;
  } else {
    if (hl == "custom") {
      highlight_seed = Solver::on_wheel(language, custom_highlight(request.highlightHue).lch());
    } else if (hl == "wallpaper") {
      highlight_seed = wallpaper_seed;
      if (!have_families && language.kind.family == LanguageKind::kozra && hue_distance(highlight_seed.h, a.h) < 30)
        highlight_seed = {0.72, 0.15, farthest_hue(a.h)};
    } else if (hl == "theme") {
      highlight_seed = theme_seed;
    } else {
      highlight_seed = solver.seed_of(hl, language.highlightSwatches, 0, "orange");
    }
    highlight = solver.highlight(highlight_seed);
  }
  pal.highlight = highlight.hex();
  pal.onHighlight = Solver::on_fill(language, spec, highlight).hex();

  // 15. Status colours.
  const double s = cmax(cf, 0.6);
  const RGB success = solve_status(dark, {4.5, solver.surfaces, false, spec, {}}, 150, 0.13 * s, spec.statusL);
  const RGB warning = solve_status(dark, {3, solver.surfaces, false, spec, {}}, 72, 0.14 * s, spec.statusL);
  LCH danger_base{0.55, 0.15, 33};
  double danger_hue = 27;
  if (!language.dangerHex.empty()) {
    const auto d = seed_lch(language.dangerHex);
    // A danger colour that does not parse becomes black with hue 0. One that parses sets the hue
    // of both the danger text and the danger fill.
    danger_base = d ? *d : LCH{0, 0, 0};
    danger_hue = danger_base.h;
  }
  const RGB danger =
      solve_status(dark, {4.5, solver.surfaces, true, spec, language.onFillLight}, danger_hue, 0.17 * s, spec.statusL);
  pal.success = success.hex();
  pal.warning = warning.hex();
  pal.danger = danger.hex();
  pal.onDanger = Solver::on_fill(language, spec, danger).hex();

  // 16. Fills.
  if (language.fillsFromHighlight && !language.has_wheel()) accent_seed.l = std::min(accent_seed.l, spec.accentL);
  const RGB accent_fill = solver.fill(accent_seed, 4.5);
  const RGB danger_fill = solver.fill(danger_base, 3);
  RGB highlight_fill;
  // Follows the earlier choice: an accent highlight shares the accent's fill. The other branches
  // need only a contrast target of 3 where the accent fill uses 4.5.
  if (hl == "accent") {
    highlight_fill = accent_fill;
  } else if (language.fillsFromHighlight) {
    highlight_fill = solver.fill(highlight_seed, 3);
  } else {
    const LCH h = highlight.lch();
    // Starts from the solved highlight's hue at a fixed lightness, with chroma of at least 0.1 so
    // that the fill does not look washed out.
    highlight_fill = solver.fill({0.6, cmax(h.c, 0.1), h.h}, 3);
  }
  pal.accentFill = accent_fill.hex();
  pal.onAccentFill = Solver::on_fill(language, spec, accent_fill).hex();
  pal.dangerFill = danger_fill.hex();
  pal.onDangerFill = Solver::on_fill(language, spec, danger_fill).hex();
  pal.highlightFill = highlight_fill.hex();
  pal.onHighlightFill = Solver::on_fill(language, spec, highlight_fill).hex();

  // 17. Maps.
  fill_maps(pal, Built{solver, scheme, vibrance_factor, widget_scale, text_hue, material, a, highlight.lch(),
                       wallpaper_seed, theme_seed, accent, highlight, danger, container});
  return pal;
}

}  // namespace accel::kozra
