// The app roles: the Material colour-role names that other applications
// wear, derived from a scheme's solved roles, surfaces and ramp.
#include "accel/palette/kozra/paper.h"
#include "accel/palette/kozra/solver.h"

namespace accel::kozra {

namespace {

// Text that does not parse becomes black instead of an error, so the callers below can always
// compute with a colour.
RGB read(const std::string& hex) {
  const auto c = parse_hex(hex);
  return c ? *c : RGB{0, 0, 0};
}

// True when the colour reaches the target contrast on all the given surfaces; an empty list
// passes. The negated comparison makes a NaN contrast count as a failure.
bool reads_at(const RGB& c, const std::vector<RGB>& on, double target) {
  for (const RGB& s : on) {
    if (!(contrast(c, s) >= target)) return false;
  }
  return true;
}

}  // namespace

ColourMap Solver::apps(const Palette& pal, const RGB& accent, const RGB& highlight, const RGB& danger,
                       const RGB& accentContainer) const {
  const bool up = spec.dark;
  // The direction in which raised surfaces move: lighter in a dark scheme, darker in a light one.
  const double dir = up ? 1.0 : -1.0;
  const LCH r0 = ramp.paper;
  const LCH A = accent.lch(), H = highlight.lch(), D = danger.lch(), AC = accentContainer.lch();

  // A paper with chroma under 0.004 is practically grey and its hue means nothing, so the
  // language's neutral hue stands in.
  const double hB = r0.c < 0.004 ? language.neutralHue : r0.h;
  LCH base = read(pal.surface).lch();
  std::string bg = pal.surface;
  // Lifts the near-black paper of the dark scheme to lightness 0.18 for applications, unless pure
  // black was asked for. With glass and a wallpaper that has some colour, the lifted base also
  // takes the wallpaper paper's hue. Both base and bg must change together, since the steps start
  // from one and the background is the other.
  if (up && spec.name == "dark" && request.material == "black" && !request.pureBlackApps && base.l < 0.18) {
    double c0 = cmax(r0.c, 0.004), h0 = hB;
    if (request.glass) {
      const auto w = seed_lch(request.seeds.wallpaper);
      if (w && w->c >= 0.02) {
        const LCH p = paper_of(language, spec, "wallpaper", request);
        h0 = p.h;
        c0 = cmax(c0, cmin(p.c, 0.008));
      }
    }
    base = {0.18, c0, h0};
    bg = base.rgb().hex();
  }

  // Moves the base by dl in the scheme's direction, 1.45 times as far when dark. From base 0.18, a
  // dl of 0.105 gives 0.18 + 0.15225 = 0.33225; from a light base of 0.97 it gives 0.865. Chroma
  // scales with the base and is capped at what the new lightness can show.
  auto step = [&](double dl, double cf) {
    const double l = clamp(((up ? dl * 1.45 : dl) * dir) + base.l, 0, 1);
    LCH x{l, cmin(max_chroma(l, base.h), cf * base.c), base.h};
    return x.rgb().hex();
  };
  auto step_rgb = [&](double dl, double cf) { return read(step(dl, cf)); };

  // One step beyond surfaceContainerHighest, which uses 0.09, so text solved against it has some
  // margin on the app surfaces.
  const RGB c1 = step_rgb(0.105, 1.15);
  std::vector<RGB> v1{c1};
  v1.insert(v1.end(), surfaces.begin(), surfaces.end());
  std::vector<RGB> v2;
  double acc_l0 = spec.accentL;
  if (up) {
    v2 = v1;
  } else {
    // In a light scheme the accents are held to 4.5 on the lighter surfaces and c1 only, and their
    // search starts no darker than 0.62.
    v2 = {step_rgb(-0.012, 0.8), step_rgb(0, 1), step_rgb(0.04, 1.05)};
    acc_l0 = std::max(spec.accentL, 0.62);
  }
  std::vector<RGB> v3{c1};
  v3.insert(v3.end(), v2.begin(), v2.end());
  const std::vector<RGB> v5{read(bg), step_rgb(0.02, 1), step_rgb(0.04, 1.05), step_rgb(0.065, 1.1),
                            step_rgb(0.09, 1.15)};

  // Ink for a container: light ink starting at 0.9 when the container's lightness is below 0.6,
  // otherwise dark ink starting at 0.3.
  auto on = [&](const RGB& x, double h, double c) {
    const bool rise = x.lch().l < 0.6;
    return reads_on(rise, {x}, 4.5, h, c, rise ? 0.9 : 0.3).hex();
  };
  auto err = [&](const std::string& text, double target) {
    const LCH c = read(text).lch();
    if (up) return reads_on(up, v1, target, c.h, cmin(c.c, 0.12), c.l);
    // A light scheme asks for the target on v2, at most 3 on the darker c1, and 4.5 against the
    // light ink that will sit on the fill.
    auto holds = [&](const RGB& x) {
      return reads_at(x, v2, target) && contrast(x, c1) >= std::min(target, 3.0) &&
             contrast(x, language.onFillLight) >= 4.5;
    };
    return solve(up, holds, c.h, cmin(c.c, 0.11), std::max(c.l, 0.62));
  };
  auto on_fill_hex = [&](const RGB& fill) { return on_fill(language, spec, fill).hex(); };

  const LCH T = read(pal.text).lch();
  const auto [warm, w] = warm_factor();
  double hN, cN, cO, fN, fO;
  if (warm && language.kind.family != LanguageKind::olvena) {
    // t - 180 is the signed shorter turn from hB to hue 80. The shift covers at most half of it:
    // from 40 with w at 1, the turn is 40, the limit 20 beats 45, and hN is 60.
    const double t = std::fmod((80 - hB) + 540, 360.0);
    const double s = std::min(w * 45, std::fabs(t - 180) * 0.5);
    hN = std::fmod((t - 180 < 0 ? -s : s) + hB + 360, 360.0);
    const double k = cmax(chromaFactor, 0.6);
    cN = std::min(k * (w * 0.018 + r0.c * 1.4), 0.028);
    cO = std::min((w * 0.014 + r0.c * 1.2) * k, 0.022);
    fN = 0.64;
    fO = 0.42;
  } else {
    hN = hB;
    cN = cO = std::min(r0.c * 1.5 + 0.006, 0.02);
    fN = 0.62;
    fO = 0.4;
  }
  // Negative in a light scheme, where text is darker than paper, so the same fractions work both
  // ways. With paper at 0.21 and text at 0.93, fN of 0.64 starts the search at about 0.67.
  const double dL = T.l - r0.l;

  const RGB p0 = read(pal.accent);
  // Keeps the palette's own accent when it already reads on the app surfaces, and searches for a
  // new one only otherwise.
  const RGB primary = reads_at(p0, v5, 4.5) ? p0 : reads_on(up, v5, 4.5, A.h, A.c, A.l);
  LCH is_at = up ? LCH{0.93, 0.008, hB} : LCH{0.27, 0.012, hB};
  const RGB inverse_surface = is_at.rgb();
  const RGB inverse_primary = reads_on(up, {inverse_surface}, 4.5, A.h, A.c, up ? 0.5 : 0.8);
  // The three containers share the accent container's lightness and differ in hue and in how much
  // chroma they keep.
  LCH sc_at{AC.l, cmin(A.c * 0.25, 0.035), A.h};
  LCH tc_at{AC.l, cmin(H.c * 0.45, 0.07), H.h};
  LCH ec_at{AC.l, cmin(D.c * 0.45, 0.08), D.h};
  const RGB SC = sc_at.rgb(), TC = tc_at.rgb(), EC = ec_at.rgb();

  ColourMap m;
  m["background"] = bg;
  m["surface"] = bg;
  // step() multiplies by the direction again, so the two signs cancel: dim is darker and bright is
  // lighter in both kinds of scheme.
  m["surfaceDim"] = step(dir * (-0.03), 1);
  m["surfaceBright"] = step(dir * 0.035, 1);
  m["surfaceContainerLowest"] = step(-0.012, 0.8);
  m["surfaceContainerLow"] = step(0.02, 1);
  m["surfaceContainer"] = step(0.04, 1.05);
  m["surfaceContainerHigh"] = step(0.065, 1.1);
  m["surfaceContainerHighest"] = step(0.09, 1.15);
  m["surfaceVariant"] = step(0.065, 1.2);
  const std::string on_surface = reads_on(up, v1, 7.0, T.h, T.c, T.l).hex();
  m["onBackground"] = on_surface;
  m["onSurface"] = on_surface;
  m["onSurfaceVariant"] = reads_on(up, v1, 4.5, hN, cN, fN * dL + r0.l).hex();
  m["outline"] = reads_on(up, v1, 3.0, hN, cO, r0.l + fO * dL).hex();
  m["outlineVariant"] = step(0.16, 1.2);
  m["inverseSurface"] = inverse_surface.hex();
  m["inverseOnSurface"] = step(0, 1);
  m["primary"] = primary.hex();
  m["surfaceTint"] = primary.hex();
  m["onPrimary"] = on_fill_hex(primary);
  m["primaryContainer"] = pal.accentContainer;
  m["onPrimaryContainer"] = pal.onAccentContainer;
  m["inversePrimary"] = inverse_primary.hex();
  const RGB S = reads_on(up, v3, 4.5, A.h, cmin(0.4 * A.c, 0.06), acc_l0);
  m["secondary"] = S.hex();
  m["onSecondary"] = on_fill_hex(S);
  m["secondaryContainer"] = SC.hex();
  m["onSecondaryContainer"] = on(SC, A.h, 0.05);
  const RGB T3 = reads_on(up, v3, 4.5, H.h, cmin(H.c, up ? 0.11 : 0.09), acc_l0);
  m["tertiary"] = T3.hex();
  m["onTertiary"] = on_fill_hex(T3);
  m["tertiaryContainer"] = TC.hex();
  m["onTertiaryContainer"] = on(TC, H.h, 0.1);
  const RGB E = err(pal.danger, 4.5);
  m["error"] = E.hex();
  m["onError"] = on_fill_hex(E);
  const RGB EF = err(pal.dangerFill, 3.0);
  m["errorFill"] = EF.hex();
  m["onErrorFill"] = on_fill_hex(EF);
  m["errorContainer"] = EC.hex();
  m["onErrorContainer"] = on(EC, D.h, 0.12);
  m["success"] = pal.success;
  m["shadow"] = "#000000";
  m["scrim"] = "#000000";
  return m;
}

}  // namespace accel::kozra
