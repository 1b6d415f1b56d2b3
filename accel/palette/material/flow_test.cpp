/*
 * Runs the whole generation into a sandbox directory and compares the written theme-meta and SCSS
 * texts, the captured streams and the status with what is expected. The fixture sets the two
 * output paths, and a test sets the options it is about before it calls run_prepared() or flow().
 * A second run in a test writes over the files of the first, so a text needed later is kept in a
 * variable beforehand.
 */
#include "accel/palette/material/flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "tests/testkit/material.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;

namespace {

namespace fs = std::filesystem;

using testkit::material::traceback;

struct Flow : ::testing::Test {
  testkit::Sandbox box;
  Context context;
  Args args;

  Flow() {
    args.meta_output = (box.root / "theme-meta.json").string();
    args.scss_output = (box.root / "material_colors.scss").string();
  }
  std::string meta() const { return testkit::read_file(box.root / "theme-meta.json"); }
  std::string scss() const { return testkit::read_file(box.root / "material_colors.scss"); }
};

// Called directly, flow() fails with a traceback; run_prepared() stops up front with a one-line
// message. Both give status 1, so stderr is what tells them apart.
TEST_F(Flow, WithoutAnySeedTheScriptsNameError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(flow(args, std::nullopt, std::nullopt, context), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), traceback("NameError: name 'hct' is not defined"));
  EXPECT_FALSE(fs::exists(box.root / "material_colors.scss"));

  testing::internal::CaptureStderr();
  EXPECT_EQ(run_prepared(args, std::nullopt, std::nullopt, context), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "generate_colors_material.py: error: no colour source: give --path, --color or --accent-seed\n");
}

TEST_F(Flow, APreparedImageSeedsTheRunAndMayChooseTheScheme) {
  args.path = "/walls/w.png";
  args.color = "#zzzzzz";  // an image wins over --color, which is not even read
  // The fourth member, files, stays null here, so the run has no temporaries made in advance.
  PreparedImage image{"scheme-content", 0xFF3366AA, false};
  testing::internal::CaptureStdout();
  ASSERT_EQ(run_prepared(args, image, std::nullopt, context), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "only the command line prints the SCSS text";
  std::string m = meta();
  // Matching the three members as one text also pins their order and indentation.
  EXPECT_NE(m.find("\"source\": \"image\",\n  \"source_path\": \"/walls/w.png\",\n  \"seed_color\": \"#3366AA\""),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("\"scheme\": \"scheme-content\""), std::string::npos);

  // A nearly grey seed with --smart turns the scheme neutral, also over
  // the image's own choice; without --smart the choice stands.
  image.low_chroma = true;
  ASSERT_EQ(run_prepared(args, image, std::nullopt, context), 0);
  EXPECT_NE(meta().find("\"scheme\": \"scheme-content\""), std::string::npos);
  args.smart = true;
  ASSERT_EQ(run_prepared(args, image, std::nullopt, context), 0);
  EXPECT_NE(meta().find("\"scheme\": \"scheme-neutral\""), std::string::npos);
  // --smart is still on, but with low_chroma false it leaves the scheme alone, and --scheme counts
  // because the image names none.
  image.scheme.reset();
  args.scheme = "scheme-fidelity";
  image.low_chroma = false;
  ASSERT_EQ(run_prepared(args, image, std::nullopt, context), 0);
  EXPECT_NE(meta().find("\"scheme\": \"scheme-fidelity\""), std::string::npos);
}

TEST_F(Flow, TheCommandLinePrintsTheScssText) {
  args.color = "#6750A4";
  context.print_scss = true;
  testing::internal::CaptureStdout();
  ASSERT_EQ(flow(args, std::nullopt, std::nullopt, context), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), scss());
}

TEST_F(Flow, HueInversionTurnsTheSchemeButNotTheRecordedSeed) {
  args.color = "#6750A4";
  ASSERT_EQ(flow(args, std::nullopt, std::nullopt, context), 0);
  std::string straight = scss();
  args.invert_hue = true;
  ASSERT_EQ(flow(args, std::nullopt, std::nullopt, context), 0);
  EXPECT_NE(scss(), straight);
  EXPECT_NE(meta().find("\"seed_color\": \"#6750A4\""), std::string::npos);
  // The key colour of the primary palette now sits opposite the seed's hue.
  std::string inverted = scss();
  // 25 is the length of the searched text, so the position is that of the # and seven characters
  // take in the whole colour.
  auto at = inverted.find("$primaryPaletteKeyColor: ") + 25;
  double hue = Hct::from_int(*hex_to_argb(inverted.substr(at, 7))).hue;
  double seed = Hct::from_int(0xFF6750A4).hue;
  // Hues lie on a circle: 350 and 10 differ by 340 but are 20 apart, hence the smaller of the two
  // ways round.
  double apart = std::fabs(hue - seed);
  EXPECT_NEAR(std::min(apart, 360 - apart), 180, 3);
}

}  // namespace
}  // namespace accel::material::script
