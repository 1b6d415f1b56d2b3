// `material-colors --path` as a whole program on the sample photograph: the
// seed against the image package and an independent quantizer and score
// (tests/fixtures/celebi_oracle.py, Debian's python3), the automatic
// scheme, the cache file and the files written; and the image step's
// failures and warning as the former script printed them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

using testkit::words;
using testkit::material::celebi_oracle;
using testkit::material::kOutputFiles;
using testkit::material::output_options;

struct PathRun : ::testing::Test {
  testkit::Sandbox box;
  fs::path out = box.root / "out";
  const std::string photo = testkit::fixture("wallpapers/ladybird.jpg").string();

  PathRun() { fs::create_directories(out); }

  testkit::Result run(std::vector<std::string> args, const testkit::RunOptions& opts = {}) const {
    args.insert(args.begin(), "material-colors");
    return box.run("nexil-accel", args, opts);
  }

  // The seed the former script's steps give the photograph, computed apart
  // from the accelerator's quantizer and score: the image package opens
  // and scales it, Python quantises and scores it (hue and chroma from
  // `__material-probe hct-of`).
  std::string oracle_seed_hex() const {
    const fs::path rgb = box.root / "photo.rgb";
    auto px = celebi_oracle({"wallpaper", photo, "128", rgb.string()});
    EXPECT_EQ(px.status, 0) << px.err;
    auto q = celebi_oracle({"quantize", rgb.string()});
    EXPECT_EQ(q.status, 0) << q.err;
    std::vector<std::string> argv{"__material-probe", "hct-of"};
    std::vector<std::string> counts;
    for (const auto& w : words(q.out.substr(0, q.out.find('\n')))) {
      argv.push_back(w.substr(0, w.find(':')));
      counts.push_back(w.substr(w.find(':') + 1));
    }
    auto hct = box.run("nexil-accel", argv);
    auto lines = testkit::split_lines(hct.out);
    EXPECT_EQ(lines.size(), counts.size());
    std::string input;
    for (std::size_t i = 0; i < counts.size() && i < lines.size(); ++i) {
      auto hcc = words(lines[i]);
      input += argv[i + 2] + " " + counts[i] + " " + hcc.at(0) + " " + hcc.at(1) + "\n";
    }
    auto s = celebi_oracle({"score"}, input);
    EXPECT_EQ(s.status, 0) << s.err;
    const std::uint32_t seed = static_cast<std::uint32_t>(std::stoul(s.out));
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", (seed >> 16) & 0xff, (seed >> 8) & 0xff, seed & 0xff);
    return hex;
  }

  std::string meta(const fs::path& dir, const std::string& key) const {
    return testkit::python(
        "import json, sys\npath, key = sys.stdin.read().split('\\n')\nprint(json.load(open(path))[key])",
        (dir / "theme-meta.json").string() + "\n" + key);
  }

  // An image the image package writes: `make` is Python that leaves it in `im`.
  void image(const fs::path& path, const std::string& make) const {
    testkit::python("import sys\nfrom PIL import Image\n" + make + "\nim.save(sys.stdin.read())", path.string());
  }
};

TEST_F(PathRun, SeedsFromThePhotographsOwnPixels) {
  auto args = output_options(out);
  args.insert(args.begin(), {"--path", photo, "--scheme", "auto", "--cache", (box.root / "seed").string()});
  auto r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* f : kOutputFiles) EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
  EXPECT_EQ(r.out, testkit::read_file(out / "material_colors.scss"));

  const std::string seed = oracle_seed_hex();
  EXPECT_EQ(testkit::read_file(box.root / "seed"), seed);
  EXPECT_EQ(meta(out, "seed_color"), seed + "\n");
  EXPECT_EQ(meta(out, "source"), "image\n");
  EXPECT_EQ(meta(out, "source_path"), photo + "\n");

  // The scheme the image package's statistics choose.
  auto stats = box.run("nexil-accel", {"__material-probe", "pixels", photo, "128"});
  ASSERT_EQ(stats.status, 0);
  const std::string scheme = words(testkit::split_lines(stats.out).at(1)).back();
  EXPECT_EQ(meta(out, "scheme"), scheme + "\n");

  // Everything but the source record is what a run from that seed colour
  // and scheme writes.
  fs::path from_colour = box.root / "colour";
  fs::create_directories(from_colour);
  auto cargs = output_options(from_colour);
  cargs.insert(cargs.begin(), {"--color", seed, "--scheme", scheme});
  auto c = run(cargs);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, r.out);
  for (const char* f : kOutputFiles) {
    if (std::string(f) == "theme-meta.json") continue;
    EXPECT_EQ(testkit::read_file(from_colour / f), testkit::read_file(out / f)) << f;
  }
}

TEST_F(PathRun, SmartTurnsANearlyGreySeedNeutral) {
  image(box.root / "grey.png", "im = Image.new('RGB', (40, 30), (120, 128, 121))");
  auto args = output_options(out);
  args.insert(args.begin(), {"--path", (box.root / "grey.png").string(), "--scheme", "auto", "--smart"});
  auto r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(meta(out, "scheme"), "scheme-neutral\n");
  args.erase(std::find(args.begin(), args.end(), "--smart"));
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(meta(out, "scheme"), "scheme-monochrome\n");
}

TEST_F(PathRun, ImageFailuresStopTheRunBeforeAnyFile) {
  testkit::write_file(box.root / "notes.txt", "not an image\n");
  struct Case {
    fs::path path;
    std::string err;
  } cases[] = {
      {box.root / "notes.txt",
       "PIL.UnidentifiedImageError: cannot identify image file '" + (box.root / "notes.txt").string() + "'\n"},
      {box.root / "missing.jpg", "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in "
                                 "<module>\nFileNotFoundError: [Errno 2] No such file or directory: '" +
                                     (box.root / "missing.jpg").string() + "'\n"},
  };
  for (const Case& c : cases) {
    auto args = output_options(out);
    args.insert(args.begin(), {"--path", c.path.string(), "--cache", (box.root / "seed").string()});
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(fs::exists(box.root / "seed"));
  }
  // A cache that cannot be written fails the run after the seed was found.
  auto args = output_options(out);
  args.insert(args.begin(), {"--path", photo, "--cache", (box.root / "none" / "seed").string()});
  auto r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("FileNotFoundError: [Errno 2] No such file or directory: '" +
                              (box.root / "none" / "seed").string() + "'\n"))
      << r.err;
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(PathRun, PaletteWarningNamesTheVenvsImagePackage) {
  // The venv that holds PIL, where material-colors looks for it.
  const fs::path site = box.home / ".local/state/quickshell/.venv/lib/python3.12/site-packages";
  fs::create_directories(site / "PIL");
  testkit::python("import sys\nfrom PIL import Image\np = Image.new('P', (8, 8))\np.putpalette([0, 0, 0, 255, 0, 0])\n"
                  "p.save(sys.stdin.read(), transparency=b'\\x00\\x80')",
                  (box.root / "palette.png").string());
  auto args = output_options(out);
  args.insert(args.begin(), {"--path", (box.root / "palette.png").string()});
  auto r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, site.string() +
                       "/PIL/Image.py:1136: UserWarning: Palette images with Transparency expressed in bytes should "
                       "be converted to RGBA images\n  warnings.warn(\n");
}

}  // namespace
