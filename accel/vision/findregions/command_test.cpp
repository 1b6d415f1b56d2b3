/*
 * Checks the find-regions command at two levels: the pure helpers parse, plain_decimal, suppress
 * and read_own_image are called in-process, while usage errors, run-time failures and printed
 * boxes go through the real nexil-accel binary. Box_ ties the second group together: it writes a
 * synthetic image as a PNG into a sandbox folder, runs the binary and hands back status, stdout
 * and stderr. Outputs are compared as exact text, so a change of wording, spacing or number format
 * in the command shows up here. Most tests are tables of cases walked by one loop, with the case's
 * arguments, name or message printed on failure.
 */
#include "accel/vision/findregions/command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <variant>

#include <fmt/format.h>

#include "accel/palette/decode/decode.h"
#include "accel/vision/findregions/search.h"
#include "accel/vision/findregions/test_support.h"
#include "accel/palette/pixels/image.h"
#include "tests/testkit/testkit.h"

namespace accel::findregions {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte against stderr, so a new or renamed option has to be added here in the
// same place and with the same spacing.
constexpr const char* kUsage =
    "usage: nexil-accel find-regions [-i IMAGE] [--min-width N] [--min-height N] [--max-width N] "
    "[--max-height N] [--single] [--k N] [--min-size N] [--sigma F] [--resize-factor F] [--hyprctl]\n";

struct Box_ {
  testkit::Sandbox box;
  std::string png(const std::string& name, const region::Mat& m) {
    const std::string path = (box.root / name).string();
    // The buffer is only sized here and the loop below fills it; the last field is the channel
    // count, so m must hold three bytes per pixel.
    pixels::Image img{std::vector<std::uint8_t>(m.data.size()), static_cast<std::uint32_t>(m.width),
                      static_cast<std::uint32_t>(m.height), 3};
    // Swaps the first and third byte of each pixel, because the Mat is in blue, green, red order
    // and the PNG wants red first. The step of 3 relies on the data length being a multiple of 3.
    for (std::size_t i = 0; i < m.data.size(); i += 3) {
      img.data[i] = m.data[i + 2];
      img.data[i + 1] = m.data[i + 1];
      img.data[i + 2] = m.data[i];
    }
    testkit::write_file(path, pixels::encode_png(img, {}));
    return path;
  }
  testkit::Result run(std::vector<std::string> args) {
    // args is taken by value, so putting the subcommand in front leaves the caller's case table
    // unchanged.
    args.insert(args.begin(), "find-regions");
    testkit::RunOptions o;
    // Two minutes for one run, since some cases search a full image.
    o.timeout = std::chrono::milliseconds(120000);
    return box.run("nexil-accel", args, o);
  }
};

TEST(FindRegions, UsageErrors) {
  Box_ b;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Several cases sit on an edge. 4294967296 is 2^32, whose low 32 bits are all zero, so
  // --min-size refuses it with the same message as a plain 0. 9223372036854775808 is 2^63, one
  // past the largest 64-bit signed value. In the last case both arguments are bad, and the unknown
  // option that comes first is the one reported.
  const std::vector<Case> cases = {
      {{"--k="}, "argument --k: invalid int value: ''"},
      {{"--k", "x1"}, "argument --k: invalid int value: 'x1'"},
      {{"--hyp"}, "unrecognized arguments: --hyp"},
      {{"shot.png"}, "unrecognized arguments: shot.png"},
      {{"-i=shot.png"}, "unrecognized arguments: -i=shot.png"},
      {{"--min-size", "0"}, "argument --min-size: must not be 0"},
      {{"--min-size", "4294967296"}, "argument --min-size: must not be 0"},
      {{"--image"}, "argument --image: expected one argument"},
      {{"-i", "a.png", "--sigma"}, "argument --sigma: expected one argument"},
      {{"--sigma", "0x10"}, "argument --sigma: invalid float value: '0x10'"},
      {{"--sigma", "1e"}, "argument --sigma: invalid float value: '1e'"},
      {{"--min-width", "9223372036854775808"}, "argument --min-width: invalid int value: '9223372036854775808'"},
      {{"--hyp", "--k="}, "unrecognized arguments: --hyp"},
  };
  for (const Case& c : cases) {
    auto r = b.run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    // A usage error must leave stdout empty, so that a caller reading JSON from it gets nothing
    // rather than half a listing.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kUsage) + "find-regions: error: " + c.message + "\n") << c.args[0];
  }
}

TEST(FindRegions, ParsedValues) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
  };
  // Fixes the less obvious parsing rules. A repeated option takes its last value, and blanks
  // around a number are ignored, so " -7 " gives -7. A flag is turned on even by =no. The argument
  // after -i is taken as its value although it looks like an option. default_image depends on
  // whether an image was given, not on the path, so spelling out the default path still clears it.
  // -4294967295 passes as a minimum size because its low 32 bits are 1, and the option keeps the
  // full value.
  const std::vector<Case> cases = {
      {{}, [](const Options& o) {
         return o.image == "/tmp/quickshell/media/screenshot/image" && o.min_width == 200 && o.min_height == 100 &&
                !o.max_width && !o.max_height && !o.single && o.k == 3000 && o.min_size == 50 && o.sigma == 0.6 &&
                o.resize_factor == 0.1 && !o.hyprctl && o.default_image;
       }},
      {{"--k=500"}, [](const Options& o) { return o.k == 500; }},
      {{"--k", "500", "--k", " -7 "}, [](const Options& o) { return o.k == -7; }},
      {{"--single=yes", "--hyprctl=no"}, [](const Options& o) { return o.single && o.hyprctl; }},
      {{"-i", "--k"}, [](const Options& o) { return o.image == "--k" && !o.default_image; }},
      {{"--image=/tmp/quickshell/media/screenshot/image"}, [](const Options& o) { return !o.default_image; }},
      {{"--sigma", "Infinity"}, [](const Options& o) { return std::isinf(o.sigma); }},
      {{"--sigma", "1e-3", "--resize-factor", "+.5"}, [](const Options& o) {
         return o.sigma == 1e-3 && o.resize_factor == 0.5;
       }},
      {{"--resize-factor", "nAn"}, [](const Options& o) { return std::isnan(o.resize_factor); }},
      {{"--max-width=10", "--max-height", "+20"}, [](const Options& o) {
         return o.max_width == 10 && o.max_height == 20;
       }},
      {{"--min-size", "-4294967295"}, [](const Options& o) { return o.min_size == -4294967295; }},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    const auto* o = std::get_if<Options>(&parsed);
    // The streamed text is evaluated only when the assertion fails. That matters because
    // std::get<std::string> would throw on a variant that holds Options.
    ASSERT_TRUE(o) << (c.args.empty() ? "none" : c.args[0]) << ": " << std::get<std::string>(parsed);
    EXPECT_TRUE(c.holds(*o)) << (c.args.empty() ? "none" : c.args[0]);
  }
}

TEST(FindRegions, FactorTexts) {
  EXPECT_EQ(plain_decimal(0.1), "0.1");
  EXPECT_EQ(plain_decimal(2), "2");
  EXPECT_EQ(plain_decimal(0.0001), "0.0001");
  EXPECT_EQ(plain_decimal(-0.5), "-0.5");
  // The 1 stands at the 300th decimal place, hence 299 zeros after the point; no exponent may
  // appear however small or large the value is.
  EXPECT_EQ(plain_decimal(1e-300), "0." + std::string(299, '0') + "1");
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_decimal(std::nan("")), "NaN");
  EXPECT_EQ(plain_decimal(HUGE_VAL), "inf");
  EXPECT_EQ(plain_decimal(-HUGE_VAL), "-inf");
}

TEST(FindRegions, RunTimeFailures) {
  Box_ b;
  // 5 pixels at the default factor of 0.1 come to 0.5, which leaves a side of 0. The
  // one-pixel-high line and the HD image serve the opposite failure, a size that is too large.
  const std::string tiny = b.png("tiny.png", testing::uniform(5, 5, 1, 2, 3));
  const std::string line = b.png("line.png", testing::uniform(600000, 1, 1, 2, 3));
  const std::string hd = b.png("hd.png", testing::uniform(1920, 1080, 50, 60, 70));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The tap limits here equal twice the longer side of the shrunk image plus one: 5 gives 11 and
  // 192 gives 385. The taps follow from sigma times 8 plus 1, rounded and made odd, so 1.35 gives
  // 11.8, then 12, then 13. Factors and sigmas are printed in different styles: a factor shows as
  // NaN and without an exponent, a sigma as nan, 1e+300 or 100000000.0.
  const std::vector<Case> cases = {
      {{"-i", tiny}, "Error: resize factor 0.1 leaves no pixels of 5x5\n"},
      {{"-i", tiny, "--resize-factor", "0.0001"}, "Error: resize factor 0.0001 leaves no pixels of 5x5\n"},
      {{"-i", tiny, "--resize-factor", "nan"}, "Error: resize factor NaN leaves no pixels of 5x5\n"},
      {{"-i", line, "--resize-factor", "2"}, "Error: resize factor 2 makes 1200000x2 too large to search\n"},
      {{"-i", line, "--resize-factor", "inf"},
       "Error: resize factor inf makes 9223372036854775807x9223372036854775807 too large to search\n"},
      {{"-i", hd, "--resize-factor", "100"}, "Error: resize factor 100 makes 192000x108000 too large to search\n"},
      // At a factor of 1 the 5 x 5 image allows 11 taps.
      {{"-i", tiny, "--resize-factor", "1", "--sigma", "1.35"},
       "Error: sigma 1.35 makes a kernel of 13 taps too large to search\n"},
      {{"-i", tiny, "--resize-factor", "1", "--sigma", "1e8"},
       "Error: sigma 100000000.0 makes a kernel of 800000001 taps too large to search\n"},
      {{"-i", tiny, "--resize-factor", "1", "--sigma", "1e6"},
       "Error: sigma 1000000.0 makes a kernel of 8000001 taps too large to search\n"},
      // 3e8 passes the int range; a double beyond a float's is infinite.
      {{"-i", tiny, "--resize-factor", "1", "--sigma", "3e8"},
       "Error: sigma 300000000.0 makes a kernel of 2147483647 taps too large to search\n"},
      {{"-i", hd, "--sigma", "1e300"},
       "Error: sigma 1e+300 makes a kernel of 2147483647 taps too large to search\n"},
      {{"-i", hd, "--sigma", "inf"}, "Error: sigma inf makes a kernel of 2147483647 taps too large to search\n"},
      {{"-i", hd, "--sigma", "-nan"}, "Error: sigma nan makes a kernel of 2147483647 taps too large to search\n"},
      // The shrunk 192 x 108 image allows 385 taps; a sigma of 48 makes them.
      {{"-i", hd, "--sigma", "48.1"}, "Error: sigma 48.1 makes a kernel of 387 taps too large to search\n"},
      {{"-i", (b.box.root / "missing.png").string()},
       "Error: Could not load image " + (b.box.root / "missing.png").string() + "\n"},
  };
  for (const Case& c : cases) {
    auto r = b.run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A run without -i reads a fixed path outside the sandbox. On a machine where a real screenshot
  // lies there the outcome is not predictable, so the check is made only when the file is absent.
  if (!fs::exists("/tmp/quickshell/media/screenshot/image")) {
    auto r = b.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not load image /tmp/quickshell/media/screenshot/image\n");
  }
}

// The default screenshot lies where any user can write: only the user's
// own file in the user's own folder is read.
TEST(FindRegions, TheDefaultScreenshotIsReadOnlyWhenItIsTheUsersOwn) {
  Box_ b;
  const fs::path shots = b.box.root / "shots";
  const std::string own = b.png("own.png", testing::uniform(40, 30, 50, 60, 70));
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> make;
    std::string refusal;  // of the folder (ending in '/') or the file; empty: read
    // Passed to testkit::accounts for the case. The same mode 0664 is read when the group is the
    // user's own and refused when it is shared.
    bool sharedGroup = false;
  };
  // Sets both modes explicitly after the copy, so the outcome does not depend on the umask of the
  // process running the tests. The cases below then loosen one mode at a time, which leaves a
  // single possible reason for the refusal.
  auto placed = [&](const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(own, dir / "image");
    fs::permissions(dir, fs::perms(0700));
    fs::permissions(dir / "image", fs::perms(0644));
  };
  // As a shell under umask 002 makes them.
  auto groupWritable = [&](const fs::path& d) {
    placed(d);
    fs::permissions(d, fs::perms(0775));
    fs::permissions(d / "image", fs::perms(0664));
  };
  const std::vector<Case> cases = {
      {"own", placed, ""},
      {"of the user's own group", groupWritable, ""},
      {"open folder", [&](const fs::path& d) { placed(d); fs::permissions(d, fs::perms(0777)); },
       "/: others can write to it"},
      {"file others can write", [&](const fs::path& d) { placed(d); fs::permissions(d / "image", fs::perms(0666)); },
       ": others can write to it"},
      {"folder of a shared group", [&](const fs::path& d) { placed(d); fs::permissions(d, fs::perms(0770)); },
       "/: its group can write to it", true},
      {"file of a shared group", [&](const fs::path& d) { placed(d); fs::permissions(d / "image", fs::perms(0664)); },
       ": its group can write to it", true},
      {"linked folder", [&](const fs::path& d) { placed(shots / "elsewhere"); fs::create_directory_symlink(shots / "elsewhere", d); },
       "/: it is a symbolic link"},
      {"linked file", [&](const fs::path& d) { fs::create_directories(d); fs::create_symlink(own, d / "image"); },
       ": it is a symbolic link"},
  };
  const fs::path accounts = b.box.root / "accounts";
  testkit::ScopedEnv vars;
  // Set in this process, because read_own_image is called directly here and not through the
  // binary.
  vars.set("NEXIL_TEST_ACCOUNTS", accounts.c_str());
  for (const Case& c : cases) {
    testkit::accounts(accounts, c.sharedGroup);
    // Starts each case from an empty folder: the linked-folder case needs its target name free,
    // and modes or links of the previous case must not carry over. The source picture own.png lies
    // outside shots and so survives.
    fs::remove_all(shots);
    fs::create_directories(shots);
    const fs::path dir = shots / "screenshot";
    c.make(dir);
    auto got = read_own_image((dir / "image").string());
    if (c.refusal.empty()) {
      const auto* image = std::get_if<std::optional<region::Mat>>(&got);
      // Two layers are checked: the variant must hold the image alternative and not a refusal, and
      // the optional inside it must be filled.
      ASSERT_TRUE(image && *image) << c.name;
      EXPECT_EQ((**image).width, 40u) << c.name;
      continue;
    }
    // The leading slash in refusal is only a marker for the folder. For "/: others can write to
    // it" it is cut off, and the expected text ends in "folder", the folder's path and ": others
    // can write to it".
    const bool ofFolder = c.refusal.starts_with('/');
    const std::string want = "Error: Refusing the screenshot" + std::string(ofFolder ? " folder " : " ") +
                             (ofFolder ? dir : dir / "image").string() + c.refusal.substr(ofFolder ? 1 : 0);
    const auto* refusal = std::get_if<std::string>(&got);
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(*refusal, want) << c.name;
  }
  // Missing, whether the file or its folder: nothing to load.
  fs::remove_all(shots);
  auto none = read_own_image((shots / "screenshot/image").string());
  // A missing file is not a refusal: the result holds the image alternative, empty, and not the
  // string.
  ASSERT_TRUE(std::holds_alternative<std::optional<region::Mat>>(none));
  EXPECT_FALSE(std::get<std::optional<region::Mat>>(none));
}

TEST(FindRegions, ADefaultScreenshotOfAnotherUserIsRefused) {
  // The user id conventionally given to nobody; what counts here is that it differs from root,
  // which runs this test.
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::needs_root("a screenshot that another user owns")) GTEST_SKIP() << *why;
  Box_ b;
  const fs::path dir = b.box.root / "screenshot";
  fs::create_directories(dir);
  const std::string image = b.png("screenshot/image", testing::uniform(40, 30, 50, 60, 70));
  // Neither mode lets group or others write, so ownership is the only ground left for a refusal.
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(image, fs::perms(0644));
  // Hands over the file first and then the folder, returning each to root at the end of its turn,
  // so that only one of the two is foreign when the message is compared.
  for (const fs::path& owned : {fs::path(image), dir}) {
    testkit::hand_over(owned, kNobody);
    auto got = read_own_image(image);
    const auto* refusal = std::get_if<std::string>(&got);
    ASSERT_TRUE(refusal) << owned;
    EXPECT_EQ(*refusal, "Error: Refusing the screenshot" + std::string(owned == dir ? " folder " : " ") + owned.string() +
                            ": it belongs to another user");
    testkit::hand_over(owned, 0);
  }
}

TEST(FindRegions, Boxes) {
  Box_ b;
  const std::string hd = b.png("hd.png", testing::uniform(1920, 1080, 50, 60, 70));
  const std::string odd = b.png("odd.png", testing::uniform(1925, 1085, 50, 60, 70));
  auto r = b.run({"-i", hd});
  // The flat image shrinks to 192 x 108 and its single region maps back to 1920 x 1080. That is
  // the whole picture, which is not offered, so the list is empty.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  r = b.run({"-i", odd});
  // 1925 x 1085 also shrinks to 192 x 108, as the half pixels are lost. The region maps back to
  // 1920 x 1080, which is now smaller than the picture and is therefore kept.
  EXPECT_EQ(r.out, "[{\"x\": 0, \"y\": 0, \"width\": 1920, \"height\": 1080}]\n");
  r = b.run({"--single", "--hyprctl", "-i", odd});
  EXPECT_EQ(r.out, "[{\"at\": [0, 0], \"size\": [1920, 1080]}]\n");
  // The size limits are exclusive: a box exactly as wide as the maximum, or as high as the
  // minimum, is dropped.
  EXPECT_EQ(b.run({"-i", odd, "--max-width", "1920"}).out, "[]\n");
  EXPECT_EQ(b.run({"-i", odd, "--min-height", "1080"}).out, "[]\n");

  // At a factor of exactly 1 the search runs on the image as read and the
  // boxes come back unscaled.
  const region::Mat img = testing::shapes(80, 60, 41);
  const std::string small = b.png("shapes.png", img);
  auto decoded = decode::imread(small, false);
  ASSERT_TRUE(decoded);
  std::vector<Box> want;
  // Uses the values the run below works with: k is passed there as 500, while 50 and 0.6 are the
  // defaults for the minimum size and sigma. The filter that follows repeats the exclusive limits
  // and the removal of the full 80 x 60 box.
  const auto rects = selective_search(*decoded, 500, 50, 0.6f);
  ASSERT_TRUE(rects);
  for (const Rect& rc : *rects)
    if (!(rc.x == 0 && rc.y == 0 && rc.width == 80 && rc.height == 60) && rc.width > 3 && rc.height > 2)
      want.push_back(Box{rc.x, rc.y, rc.width, rc.height});
  std::string listing = "[";
  for (const Box& x : suppress(want))
    listing += fmt::format("{}{{\"x\": {}, \"y\": {}, \"width\": {}, \"height\": {}}}", listing.size() > 1 ? ", " : "",
                           x.x, x.y, x.width, x.height);
  r = b.run({"-i", small, "--resize-factor", "1", "--k", "500", "--min-width", "3", "--min-height", "2"});
  EXPECT_EQ(r.out, listing + "]\n");
  // Guards against two empty lists agreeing. An empty listing is one character long, whereas a
  // single entry with one-digit numbers already brings it to 42.
  EXPECT_GT(listing.size(), 40u);
  // --k=500 and --k 500 are the same run.
  EXPECT_EQ(b.run({"-i", small, "--resize-factor=1", "--k=500", "--min-width=3", "--min-height=2"}).out, r.out);
  EXPECT_EQ(b.run({"-i", small, "--resize-factor", "1", "--k", "500", "--min-width", "3", "--min-height", "2",
                   "--sigma", "0.6"})
                .out,
            r.out);
  // 80 x 60 allows 161 taps, a sigma of 20; an infinite one is refused.
  EXPECT_EQ(b.run({"-i", small, "--resize-factor", "1", "--sigma", "20", "--min-width", "0"}).status, 0);
  EXPECT_EQ(b.run({"-i", small, "--resize-factor", "1", "--sigma", "Infinity", "--min-width", "0"}).err,
            "Error: sigma inf makes a kernel of 2147483647 taps too large to search\n");
  // 0.001 times 8 plus 1 rounds to one tap, so the search must also work when no blurring takes
  // place.
  EXPECT_EQ(b.run({"-i", small, "--resize-factor", "1", "--sigma", "1e-3", "--min-width", "0"}).status, 0);
}

TEST(FindRegions, Suppression) {
  // 10 x 10 and 10 x 7 inside it: IoU exactly 0.7, the smaller goes.
  EXPECT_EQ(suppress({{0, 0, 10, 7}, {0, 0, 10, 10}}).size(), 1u);
  EXPECT_EQ(suppress({{0, 0, 10, 7}, {0, 0, 10, 10}})[0].height, 10);
  // Just under 0.7 both stay, larger first; equal areas keep their order.
  auto kept = suppress({{50, 50, 3, 3}, {0, 0, 10, 6}, {0, 0, 10, 10}, {90, 90, 3, 3}});
  // Must stop the test on a wrong count, since the lines below index up to kept[3].
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].height, 10);
  EXPECT_EQ(kept[1].height, 6);
  EXPECT_EQ(kept[2].x, 50);
  EXPECT_EQ(kept[3].x, 90);
  // Touching boxes do not overlap.
  EXPECT_EQ(suppress({{0, 0, 5, 5}, {5, 0, 5, 5}}).size(), 2u);
}

}  // namespace
}  // namespace accel::findregions
