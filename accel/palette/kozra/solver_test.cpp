#include "accel/palette/kozra/solver.h"

#include <gtest/gtest.h>

#include "accel/palette/kozra/lookup.h"

namespace accel::kozra {
namespace {

TEST(ToneSearch, StartsAndEnds) {
  int calls = 0;
  auto always = [&](const RGB&) { return ++calls, true; };
  // A start inside 0..1 that passes is the answer, with no fine walk.
  EXPECT_EQ(solve(true, always, 250, 0.1, 0.5), tone_colour(0.5, 250, 0.1));
  EXPECT_EQ(calls, 1);  // the first refine step would go below the start
  // Starts at or beyond the ends do not step.
  auto never = [](const RGB&) { return false; };
  for (double start : {0.0, 1.0, -0.3, 1.4}) {
    const double end = start <= 0 ? 0 : 1;
    EXPECT_EQ(solve(true, never, 250, 0.1, start), tone_colour(end, 250, 0.1)) << start;
    EXPECT_EQ(solve(false, never, 250, 0.1, start), tone_colour(end, 250, 0.1)) << start;
  }
  // Running off the end without passing gives the end's colour.
  EXPECT_EQ(solve(true, never, 30, 0.1, 0.5), tone_colour(1, 30, 0.1));
  EXPECT_EQ(solve(false, never, 30, 0.1, 0.5), tone_colour(0, 30, 0.1));
}

TEST(ToneSearch, RefinesBackTowardTheStart) {
  // Passes from lightness 0.7 on: coarse steps overshoot to 0.72 (from
  // 0.5), and the fine walk comes back to the first passing 0.002 step.
  auto light = [](const RGB& c) { return c.lch().l >= 0.7; };
  const RGB got = solve(true, light, 250, 0.05, 0.5);
  EXPECT_GE(got.lch().l, 0.7);
  EXPECT_LE(got.lch().l, 0.705);
  const RGB down = solve(false, [](const RGB& c) { return c.lch().l <= 0.3; }, 250, 0.05, 0.5);
  EXPECT_LE(down.lch().l, 0.3);
  EXPECT_GE(down.lch().l, 0.295);
  // reads_on: at least the target on every colour of the list.
  const std::vector<RGB> on{{0.1, 0.1, 0.1}, {0.2, 0.2, 0.25}};
  const RGB text = reads_on(true, on, 7, 80, 0.01, 0.5);
  for (const RGB& s : on) EXPECT_GE(contrast(text, s), 7);
  EXPECT_EQ(reads_on(true, {}, 7, 80, 0.01, 0.5), tone_colour(0.5, 80, 0.01));
}

TEST(SolverMath, NaNAwareMinMax) {
  EXPECT_TRUE(std::isnan(cmin(std::nan(""), 1)));
  EXPECT_TRUE(std::isnan(cmax(1, std::nan(""))));
  EXPECT_TRUE(std::signbit(cmin(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(cmax(-0.0, 0.0)));
  EXPECT_EQ(hue_distance(355, 5), 10);
  EXPECT_EQ(hue_distance(10, 200), 170);
  EXPECT_EQ(farthest_hue(262), 85);  // 160 is 102 away, 85 is 177
  EXPECT_EQ(farthest_hue(85), 262);
}

struct SolverFixture : ::testing::Test {
  Request request;
  const Language& olvena = langs().olvena;
  const Language& kozra = langs().kozra;
  Solver make(const Language& l, std::size_t spec = 0, std::optional<std::vector<LCH>> families = std::nullopt) {
    return Solver{{}, std::move(families), l, l.specs[spec], request, {}, 1.0, false};
  }
};

TEST_F(SolverFixture, GreyAndWheel) {
  EXPECT_EQ(Solver::grey(kozra, "nope").h, kozra.neutralHue);
  const LCH g = Solver::grey(kozra, "#808080");
  EXPECT_EQ(g.l, 0.5);
  EXPECT_EQ(g.c, 0);
  const LCH tinted = Solver::grey(kozra, "#a08070");
  EXPECT_EQ(tinted.c, 0.02);
  EXPECT_EQ(tinted.l, seed_lch("#a08070")->l);

  const LCH x{0.5, 0.1, 123};
  const LCH same = Solver::on_wheel(kozra, x);
  EXPECT_EQ(same.h, x.h);
  const auto& w = *olvena.wheel;
  const LCH a = w[3], b = w[4];
  const LCH near = Solver::on_wheel(olvena, {0.5, 0.1, a.h + 2});
  EXPECT_EQ(near.h, a.h);
  EXPECT_EQ(near.l, a.l);
  const LCH before = Solver::on_wheel(olvena, {0.5, 0.1, b.h - 2});
  EXPECT_EQ(before.h, b.h);
  const double mid = a.h + (b.h - a.h) / 2;
  const LCH half = Solver::on_wheel(olvena, {0.5, 0.1, mid});
  EXPECT_EQ(half.h, mid);
  EXPECT_NEAR(half.l, (a.l + b.l) / 2, 1e-12);
  EXPECT_LE(half.c, max_chroma(half.l, mid));
}

TEST_F(SolverFixture, SeedChoices) {
  const Solver k = make(kozra);
  const LCH blue = seed_lch("#0a60d1").value();
  // Neither special nor a swatch: the fallback, without the wheel.
  EXPECT_EQ(k.seed_of("nonsense", kozra.accentSwatches, 0, "blue").h, blue.h);
  EXPECT_EQ(k.seed_of("mint", kozra.accentSwatches, 0, "blue").h, seed_lch("#0f8f66")->h);
  EXPECT_EQ(k.seed_of("x", {}, 0, "blue").l, 0);
  const Solver o = make(olvena);
  EXPECT_EQ(o.seed_of("nonsense", olvena.accentSwatches, 0, "blue").h, seed_lch("#e5341b")->h);
  // Named swatches are not moved onto the wheel.
  EXPECT_EQ(o.seed_of("lilac", olvena.accentSwatches, 0, "blue").h, seed_lch("#a59aca")->h);

  // Seeds count from chroma 0.03; "theme" falls back to the swatches.
  request.seeds.primary = "#808080";
  EXPECT_EQ(make(kozra).seed_of("theme", kozra.accentSwatches, 0, "blue").h, blue.h);
  request.seeds.primary = "#cc3355";
  EXPECT_EQ(make(kozra).seed_of("theme", kozra.accentSwatches, 0, "blue").h, seed_lch("#cc3355")->h);
  EXPECT_EQ(make(kozra).seed_of("wallpaper", kozra.accentSwatches, 0, "blue").h, seed_lch("#cc3355")->h);
  // With families present but empty, a wallpaper accent is the grey rule.
  const LCH grey = make(kozra, 0, std::vector<LCH>{}).seed_of("wallpaper", kozra.accentSwatches, 0, "blue");
  EXPECT_EQ(grey.h, kozra.neutralHue);
  const LCH fam{0.6, 0.1, 40};
  EXPECT_EQ(make(kozra, 0, std::vector<LCH>{fam}).seed_of("wallpaper", kozra.accentSwatches, 0, "blue").h, 40);
  // themeHighlight lifts the chroma to at least 0.12.
  request.seeds.tertiary = "#4a8a68";
  ASSERT_GE(seed_lch("#4a8a68")->c, 0.03);
  ASSERT_LT(seed_lch("#4a8a68")->c, 0.12);
  const LCH t = make(kozra).seed_of("themeHighlight", kozra.highlightSwatches, 0, "orange");
  EXPECT_EQ(t.c, 0.12);

  // "custom" is the HSL colour of the hue.
  const LCH red = make(kozra).seed_of("custom", kozra.accentSwatches, 0, "blue");
  const LCH want = RGB{0.85, 0.15000000000000002, 0.15000000000000002}.lch();
  EXPECT_EQ(red.h, want.h);
  EXPECT_EQ(make(kozra).seed_of("custom", kozra.accentSwatches, 360, "blue").h, want.h);
}

TEST_F(SolverFixture, WarmFactor) {
  request.tune.reset();
  Solver ink = make(kozra, 1);
  EXPECT_EQ(ink.warm_factor(), (std::pair{false, 0.0}));
  ink.warmNeutrals = true;
  EXPECT_EQ(ink.warm_factor(), (std::pair{true, 0.5}));
  Solver dark = make(kozra, 0);
  dark.warmNeutrals = true;
  dark.chromaFactor = 2;  // clamped to 1
  EXPECT_EQ(dark.warm_factor(), (std::pair{true, 0.2}));
  request.tune = std::map<std::string, Tune>{{"dark", Tune{0, {}, {}, 150}}};
  EXPECT_EQ(dark.warm_factor(), (std::pair{true, 1.0}));
  request.tune = std::map<std::string, Tune>{{"dark", Tune{0, {}, {}, 1}}};
  EXPECT_FALSE(dark.warm_factor().first);
  Spec odd = kozra.specs[0];
  odd.name = "other";
  Solver other{{}, {}, kozra, odd, request, {}, 1.0, true};
  EXPECT_EQ(other.warm_factor(), (std::pair{false, 0.0}));
}

TEST_F(SolverFixture, RolesReadOnTheirSurfaces) {
  for (std::size_t i = 0; i < 3; ++i) {
    Solver s = make(kozra, i);
    LCH paper = kozra.specs[i].papers[1].colour;
    s.ramp = {paper, paper, paper};
    const auto ramps = s.ramp.all();
    s.surfaces.assign(ramps.begin(), ramps.end());
    const RGB accent = s.accent(seed_lch("#0a60d1").value());
    for (const RGB& r : ramps) EXPECT_GE(contrast(accent, r), 4.5);
    if (!kozra.specs[i].dark) {
      EXPECT_GE(contrast(accent, kozra.onFillLight), 4.5);
    }
    const RGB hl = s.highlight(seed_lch("#ff9f0a").value());
    for (const RGB& r : ramps) EXPECT_GE(contrast(hl, r), 3);
    const RGB fill = s.fill(seed_lch("#0a60d1").value(), 4.5);
    const RGB on = Solver::on_fill(kozra, kozra.specs[i], fill);
    EXPECT_GE(contrast(on, fill), 3) << i;
  }
}

TEST_F(SolverFixture, YellowHighlightsStartHighInTheDark) {
  Solver dark = make(kozra, 0);
  const LCH yellow{0.5, 0.15, 100};
  // No surfaces: the start is the answer, so the start shows.
  EXPECT_NEAR(dark.highlight(yellow).lch().l, 0.86, 0.01);
  Solver ink = make(kozra, 1);
  EXPECT_NEAR(ink.highlight(yellow).lch().l, kozra.specs[1].statusL, 0.01);
}

}  // namespace
}  // namespace accel::kozra
