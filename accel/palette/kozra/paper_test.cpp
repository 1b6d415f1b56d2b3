#include "accel/palette/kozra/paper.h"

#include <gtest/gtest.h>

namespace accel::kozra {
namespace {

struct PaperFixture : ::testing::Test {
  Request request;
  PaperFixture() { request.tune.reset(); }
  const Languages& t = langs();
};

TEST_F(PaperFixture, WarmthDefaultsLeaveThePaper) {
  // ink at w = n = 50 and dark at 20 keep their chroma.
  for (std::size_t i : {0u, 1u}) {
    const Spec& s = t.kozra.specs[i];
    const LCH p = paper_of(t.kozra, s, "graphite", request);
    const LCH* g = s.paper("graphite");
    EXPECT_NEAR(p.c, g->c, 1e-15);
    EXPECT_NEAR(p.h, g->h, 1e-9);
  }
  request.tune = std::map<std::string, Tune>{{"ink", Tune{0, {}, {}, 0}}};
  const LCH cold = paper_of(t.kozra, t.kozra.specs[1], "graphite", request);
  EXPECT_EQ(cold.c, 0);
  EXPECT_EQ(cold.h, 72);
  request.tune = std::map<std::string, Tune>{{"ink", Tune{0, {}, {}, 100}}};
  const LCH warm = paper_of(t.kozra, t.kozra.specs[1], "graphite", request);
  EXPECT_NEAR(warm.c, 0.05, 1e-12);
  EXPECT_NEAR(warm.h, 80, 1e-9);
}

TEST_F(PaperFixture, Rules) {
  const Spec& dark = t.kozra.specs[0];
  // "theme" in the dark with a light background: primary, then graphite.
  request.seeds.background = "#f0f0f0";
  EXPECT_EQ(paper_of(t.kozra, dark, "theme", request).l, dark.paper("graphite")->l);
  request.seeds.background = "#202830";
  const LCH bg = seed_lch("#202830").value();
  const LCH themed = paper(dark, "theme", request.seeds, 0);
  EXPECT_EQ(themed.l, bg.l);
  EXPECT_EQ(themed.c, std::min(bg.c, 0.05));
  // An empty nexil request's wallpaper paper is graphite after the tone rule.
  Request empty;
  const Spec& nlight = t.nexil.specs[2];
  const LCH nw = paper_of(t.nexil, nlight, "wallpaper", empty);
  const double t8 = -8.0 / 100;
  EXPECT_NEAR(nw.l, std::max(0.89, std::min(1.0, t8 * 0.3 + nlight.paper("graphite")->l)), 1e-15);
  // nexil wallpaper chroma: 0.45 of the seed's.
  request.seeds.wallpaper = "#3060c0";
  const LCH seed = seed_lch("#3060c0").value();
  EXPECT_NEAR(paper(t.nexil.specs[0], "wallpaper", request.seeds, 0).c, std::min(0.3 * seed.c, 0.045), 1e-15);
  EXPECT_NEAR(paper_of(t.nexil, t.nexil.specs[0], "wallpaper", request).c, std::min(0.45 * seed.c, 0.045), 1e-6);
  // Material midnight in the dark, before warmth.
  Request plain;
  plain.tune.reset();
  const LCH mid = paper_of(t.material[0], t.material[0].specs[0], "midnight", plain);
  EXPECT_NEAR(mid.l, 0.187, 1e-15);
  EXPECT_NEAR(mid.c, 0.03, 1e-12);
  EXPECT_NEAR(mid.h, 262, 1e-9);
  // An unknown name falls back to graphite.
  EXPECT_EQ(paper(dark, "nope", plain.seeds, 0).h, dark.paper("graphite")->h);
  // olvena: any other name is its black paper.
  EXPECT_EQ(paper_of(t.olvena, t.olvena.specs[2], "nope", plain).l, t.olvena.specs[2].paper("black")->l);
}

TEST_F(PaperFixture, ToneRuleBounds) {
  request.tune = std::map<std::string, Tune>{{"dark", Tune{100, {}, {}, {}}}, {"light", Tune{-100, {}, {}, {}}}};
  for (const Language* l : {&t.kozra, &t.nexil, &t.olvena, &t.material[2]}) {
    for (const char* m : {"black", "graphite", "midnight", "wallpaper", "theme"}) {
      EXPECT_LE(paper_of(*l, l->specs[0], m, request).l, 0.3);
      EXPECT_GE(paper_of(*l, l->specs[2], m, request).l, 0.89);
    }
  }
  request.tune = std::map<std::string, Tune>{{"dark", Tune{-100, {}, {}, {}}}};
  EXPECT_EQ(paper_of(t.olvena, t.olvena.specs[0], "graphite", request).l, 0.1);
  EXPECT_EQ(paper_of(t.kozra, t.kozra.specs[0], "graphite", request).l, 0.0);
}

}  // namespace
}  // namespace accel::kozra
