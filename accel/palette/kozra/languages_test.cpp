/*
 * Pins down the language tables that langs() hands out. The first test walks the three fixed
 * languages and the five material ones through all() and checks the shape other code indexes by:
 * scheme order, paper names, and flags that agree with the family. The second checks chosen table
 * values, most of them by exact equality, so a change in the colour arithmetic can fail it as well
 * as a change in a table.
 */
#include "accel/palette/kozra/languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "accel/palette/kozra/request.h"

namespace accel::kozra {
namespace {

std::vector<const Language*> all() {
  const Languages& t = langs();
  std::vector<const Language*> v = {&t.kozra, &t.nexil, &t.olvena};
  for (const auto& m : t.material) v.push_back(&m);
  return v;
}

TEST(Languages, ShapeOfEveryLanguage) {
  ASSERT_EQ(langs().material.size(), 5u);
  for (const Language* l : all()) {
    // ASSERT stops the test here, because the lines below index specs[0] to specs[2] and would
    // read past the end of a shorter vector.
    ASSERT_EQ(l->specs.size(), 3u);
    EXPECT_EQ(l->specs[0].name, "dark");
    EXPECT_EQ(l->specs[1].name, "ink");
    EXPECT_EQ(l->specs[2].name, "light");
    EXPECT_TRUE(l->specs[0].dark);
    EXPECT_FALSE(l->specs[1].dark);
    EXPECT_FALSE(l->specs[2].dark);
    for (const Spec& s : l->specs) {
      ASSERT_EQ(s.papers.size(), 3u);
      EXPECT_TRUE(s.paper("black") && s.paper("graphite") && s.paper("midnight"));
    }
    EXPECT_EQ(l->materials, (std::vector<std::string>{"black", "graphite", "midnight", "wallpaper", "theme"}));
    EXPECT_EQ(l->colourAnchors.size(), 12u);
    EXPECT_EQ(l->has_wheel(), l->kind.family == LanguageKind::olvena);
    EXPECT_EQ(l->isMaterial, l->kind.family == LanguageKind::material);
    EXPECT_EQ(l->variant != nullptr, l->isMaterial);
  }
  EXPECT_EQ(&langs(), &langs());
}

TEST(Languages, TableValues) {
  const Languages& t = langs();
  // The olvena wheel is sorted by hue, whatever the source order.
  const auto& wheel = *t.olvena.wheel;
  ASSERT_EQ(wheel.size(), 12u);
  for (std::size_t i = 1; i < wheel.size(); ++i) EXPECT_LE(wheel[i - 1].h, wheel[i].h);
  // Every source colour is there once.
  for (const char* h : {"#d0576b", "#e5341b", "#ee7800", "#f8b500", "#d7cf3a", "#b9d08b", "#68be8d", "#00a3af",
                        "#2a83a2", "#4c6cb3", "#7058a3", "#e95295"}) {
    const LCH want = parse_hex(h)->lch();
    // The hues are compared bit for bit, so the wheel has to hold exactly what parse_hex and lch()
    // give. A count of 1 catches a doubled colour as well as a lost one.
    EXPECT_EQ(std::count_if(wheel.begin(), wheel.end(), [&](const LCH& w) { return w.h == want.h; }), 1) << h;
  }

  const LCH* white = t.nexil.specs[2].paper("black");
  EXPECT_EQ(white->l, 1.0);
  EXPECT_EQ(white->c, 0.0);
  EXPECT_EQ(white->h, 286.0);
  for (const Language* l : {&t.kozra, &t.nexil}) {
    const LCH* b = l->specs[0].paper("black");
    EXPECT_EQ(b->l + b->c + b->h, 0.0);
  }
  const Language& mono = t.material[4];
  EXPECT_EQ(mono.variant->name, "monochrome");
  EXPECT_EQ(mono.specs[1].accentChroma.lower, 0);
  EXPECT_EQ(mono.specs[1].accentChroma.upper, 0);
  EXPECT_EQ(mono.fillChroma.lower + mono.fillChroma.upper, 0);
  EXPECT_EQ(t.material[1].specs[0].paperC, 0.06);
  EXPECT_EQ(t.material[1].fillLightness.dark, 0.77);

  // Hex papers and the olvena inks are the OKLCH of their hex colours.
  EXPECT_EQ(t.olvena.specs[1].paper("black")->l, parse_hex("#e9e6df")->lch().l);
  EXPECT_EQ(t.olvena.specs[0].textL, parse_hex("#e9e6df")->lch().l);
  EXPECT_EQ(t.olvena.onFillLight.hex(), "#e9e6df");
  EXPECT_EQ(t.kozra.onFillLight, LCH(0.975, 0.011, 88).rgb());
  // A channel that survives rounding to n/255 unchanged is already on the 8-bit grid, where
  // LCH::rgb() puts its results.
  for (double ch : {t.kozra.onFillLight.r, t.kozra.onFillLight.g, t.kozra.onFillLight.b})
    EXPECT_EQ(std::round(ch * 255) / 255, ch);
  EXPECT_EQ(t.olvena.dangerHex, "#f8b500");
  EXPECT_EQ(t.nexil.namedColours.size(), 12u);
  EXPECT_TRUE(t.kozra.namedColours.empty());
}

}  // namespace
}  // namespace accel::kozra
