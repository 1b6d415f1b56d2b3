/*
 * Runs the probe as a real nexil-accel process inside a sandbox and checks its status and output,
 * then calls site_packages directly on a made-up virtual environment. Both tests build their files
 * in the sandbox and need no installed OpenCV directory.
 */
#include "accel/vision/region/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/palette/pixels/image.h"
#include "tests/testkit/testkit.h"

namespace accel::region {
namespace {

namespace fs = std::filesystem;

TEST(RegionProbe, Words) {
  testkit::Sandbox box;
  pixels::Image img{std::vector<std::uint8_t>(40 * 30 * 3, 77), 40, 30, 3};
  testkit::write_file(box.root / "wall.png", pixels::encode_png(img, {}));
  const std::string wall = (box.root / "wall.png").string();
  const std::string empty_sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a prefix of standard output
  };
  // Where pixels exist the expected text stops before the digest, so only the size and channels
  // are fixed. The width "x" is no number and counts as 0, which leaves no pixels to digest, and
  // 2000000 exceeds the limit of 2^20 per side.
  const std::vector<Case> cases = {
      {{"imread", wall}, 0, "40 30 3 "},
      {{"imread", wall, "1"}, 0, "40 30 1 "},
      {{"screen", wall, "0", "x", "1080", "fill"}, 0, "0 1080 3 " + empty_sha1 + "\n"},
      {{"screen", wall, "0", "0", "1080", "stretch"}, 0, "0 1080 3 " + empty_sha1 + "\n"},
      {{"screen", wall, "0", "+80", "60", "tile"}, 0, "80 60 3 "},
      {{"screen", wall, "1"}, 0, "0 0 1 "},
      {{"screen", wall, "0", "2000000", "1", "fill"}, 0, "none\n"},
      {{"screen", (box.root / "missing.png").string()}, 0, "none\n"},
      {{"imread", (box.root / "missing.png").string()}, 0, "none\n"},
      {{"imread"}, 2, ""},
      {{}, 2, ""},
      {{"decode", wall}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"__region-probe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil-accel", args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_TRUE(r.out.starts_with(c.out)) << what << "-> " << r.out;
    // Every string starts with the empty prefix, so silence has to be checked separately.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << what;
    }
  }
  // The probe never uses the cache.
  EXPECT_FALSE(fs::exists(box.cache / "nexil/region-sampling"));
}

TEST(RegionProbe, SitePackagesIsTheFirstEntryWithCv2) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("NEXIL_VENV", (box.root / "venv").c_str());
  EXPECT_FALSE(site_packages()) << "no lib directory";
  // This entry has no cv2 and must be skipped, so the final result does not depend on the order in
  // which the directory is listed.
  fs::create_directories(box.root / "venv/lib/python3.9/site-packages");
  EXPECT_FALSE(site_packages());
  fs::create_directories(box.root / "venv/lib/python3.11/site-packages/cv2");
  EXPECT_EQ(site_packages(), (box.root / "venv/lib/python3.11/site-packages").string());
}

}  // namespace
}  // namespace accel::region
