// `nexil-accel __material-probe pixels FILE SIZE` as a whole program,
// against the image package and NumPy (tests/fixtures/pixels_oracle.py run
// by Debian's python3), and its exit statuses.
#include <gtest/gtest.h>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

testkit::Result oracle(const testkit::Sandbox& box, const std::vector<std::string>& args) {
  return testkit::python_fixture("pixels_oracle.py", args, {{"PATH", "/usr/bin:/bin"}, {"HOME", box.home.string()}});
}

TEST(MaterialProbePixels, PrintsWhatTheImagePackageAndNumPyGive) {
  testkit::Sandbox box;
  fs::path dir = box.root / "images";
  fs::create_directories(dir);
  ASSERT_EQ(oracle(box, {"make", dir.string()}).status, 0);
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* f : {"rgb8.png", "rgba8.png", "p8_table.png", "la8.png", "rgb420.jpg", "cmyk.jpg", "lossy.webp",
                        "anim.webp", "two.gif", "gif_dispose_bg.gif", "rgb.tif"})
    cases.emplace_back((dir / f).string(), "24");
  // At the default size these keep more than 8192 pixels: NumPy's blocks.
  for (const char* f : {"rgb420.jpg", "lossy.webp", "two.gif"}) cases.emplace_back((dir / f).string(), "128");
  // The default size keeps these small fixtures; 0 squeezes to one pixel;
  // a negative size squares like a positive one.
  for (const char* size : {"128", "0", "-7", "+7", "9223372036854775807", "-9223372036854775808"})
    cases.emplace_back((dir / "rgba8.png").string(), size);
  std::vector<std::string> args{"probe"};
  for (const auto& [file, size] : cases) {
    args.push_back(file);
    args.push_back(size);
  }
  auto want = oracle(box, args);
  ASSERT_EQ(want.status, 0) << want.err;
  std::string got;
  for (const auto& [file, size] : cases) {
    auto r = box.run("nexil-accel", {"__material-probe", "pixels", file, size});
    EXPECT_EQ(r.status, 0) << file << " " << size << ": " << r.err;
    EXPECT_EQ(r.err, "");
    got += r.out;
  }
  EXPECT_EQ(got, want.out);
}

TEST(MaterialProbePixels, ExitStatuses) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "notes.txt", "not an image\n");
  const std::string text = (box.root / "notes.txt").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"pixels"}, 2},
      {{"pixels", text}, 2},
      {{"pixels", text, "12x"}, 2},
      {{"pixels", text, "+"}, 2},
      {{"pixels", text, ""}, 2},
      {{"pixels", text, "9223372036854775808"}, 2},
      {{"pixels", (box.root / "missing.png").string(), "128"}, 3},
      {{"pixels", box.root.string(), "128"}, 3},
      {{"pixels", text, "128"}, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"__material-probe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil-accel", argv);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
