/*
 * Runs the `region` command as a program in a sandbox and compares its status and both output
 * streams with expected text, and calls the parser, the rounding and the script guard directly.
 * RegionBox supplies two flat-coloured wallpapers, so positions and colours can be worked out by
 * hand, while spot and black_region build the JSON lines to compare with. Two tests send the same
 * inputs to a Python interpreter and demand equal text, so they need one that testkit::python can
 * start. The last tests cover the choice between running the port in place and handing the script
 * on to the interpreter.
 */
#include "accel/vision/region/command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accel/palette/pixels/image.h"
#include "accel/runtime/py/py.h"
#include "base/fnv1a.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::region {
namespace {

namespace fs = std::filesystem;
using testkit::Result;

// A refused argument list gives this whole text whichever argument was at fault; the closing line
// names none, where argparse's own would.
constexpr const char* kUsageError =
    "usage: least_busy_region.py [-h] [--width WIDTH] [--height HEIGHT] [-v]\n"
    "                            [--screen-width SCREEN_WIDTH]\n"
    "                            [--screen-height SCREEN_HEIGHT] [--stride STRIDE]\n"
    "                            [--screen-mode {fill,fit,stretch,center,tile}]\n"
    "                            [--verbose] [-l] [-t VARIANCE_THRESHOLD]\n"
    "                            [--aspect-ratio ASPECT_RATIO]\n"
    "                            [--horizontal-padding HORIZONTAL_PADDING]\n"
    "                            [--vertical-padding VERTICAL_PADDING] [--busiest]\n"
    "                            [--color-only] [--position-x POSITION_X]\n"
    "                            [--position-y POSITION_Y] [--luma-grid CELL]\n"
    "                            image_path\n"
    "least_busy_region.py: error: invalid arguments\n";
// Values that parse as numbers but fall outside the accepted ranges give this single line, with no
// usage text before it.
constexpr const char* kSizes =
    "least_busy_region.py: error: sizes must be positive, paddings at least 0, the aspect ratio and threshold "
    "numbers\n";

// Both images are 192x108, a tenth of the default 1920x1080 screen on each side, so bringing them
// to that screen keeps their shape. A flat colour also survives any scaling unchanged, which keeps
// the expected values independent of the resampling.
struct RegionBox {
  testkit::Sandbox box;
  std::string black, grey;
  RegionBox() {
    black = (box.root / "black.png").string();
    grey = (box.root / "grey.png").string();
    pixels::Image b{std::vector<std::uint8_t>(192 * 108 * 3, 0), 192, 108, 3};
    pixels::Image g{std::vector<std::uint8_t>(192 * 108 * 3, 128), 192, 108, 3};
    testkit::write_file(black, pixels::encode_png(b, {}));
    testkit::write_file(grey, pixels::encode_png(g, {}));
  }
  Result region(std::vector<std::string> args, const testkit::RunOptions& o = {}) {
    args.insert(args.begin(), "region");
    return box.run("nexil-accel", args, o);
  }
};

// The centres are passed as text because one case expects a number above the signed 64-bit range.
// Brightness is text too, so that "128.0" is compared as printed and not as a number.
std::string spot(const std::string& cx, const std::string& cy, int w, int h, const std::string& colour,
                 const char* b = "0.0", const char* s = "0.0") {
  return fmt::format(R"({{"center_x": {}, "center_y": {}, "width": {}, "height": {}, "dominant_color": "{}", "brightness": {}, "brightness_std": {}}})",
                     cx, cy, w, h, colour, b, s) + "\n";
}

// A flat image has variance 0 at every position, so what a case really checks is the centre and
// the size printed back.
std::string black_region(int cx, int cy, int w, int h) {
  return fmt::format(R"({{"center_x": {}, "center_y": {}, "width": {}, "height": {}, "variance": 0.0, "dominant_color": "#000000", "brightness": 0.0, "brightness_std": 0.0}})",
                     cx, cy, w, h) + "\n";
}

// With every position equally calm the first one allowed wins, so the centre is the padding plus
// half the size: 50 + 300 / 2 = 200 across and 50 + 200 / 2 = 150 down by default. Width 1000
// gives 50 + 500 = 550, and width 7 gives 50 + 3 = 53 because the half is cut to a whole number.
TEST(RegionCommand, ParsingAndItsErrors) {
  RegionBox rb;
  const std::string& w = rb.black;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "" with status 2: the usage error on standard error
    std::string err = "";
  };
  // Some rows hold rules that are easy to break. "--wid" is a unique prefix, while "--s" fits
  // --stride and the --screen options alike. After "--" the "-h" is a second positional and not a
  // help request. "-20" is taken as a value, giving the centre -20 + 150 = 130, but "-x" looks
  // like an option. Numbers may carry underscores and outer blanks, as in Python's int. An
  // infinite threshold is accepted where nan is refused.
  const std::vector<Case> cases = {
      {{}, 2, "", kUsageError},
      {{"--width", "400", "--height", "300", w}, 0, black_region(250, 200, 400, 300)},
      {{"--wid=400", w}, 0, black_region(250, 150, 400, 200)},
      {{"--s", "5", w}, 2, "", kUsageError},
      {{"--hel", w}, 2, "", kUsageError},
      {{"-t=5", w}, 2, "", kUsageError},
      {{"-t5", w}, 0, black_region(200, 150, 300, 200)},
      {{w, "--", "-h"}, 2, "", kUsageError},
      {{"--position-x", "-20", "--color-only", w}, 0, spot("130", "100", 300, 200, "#000000")},
      {{"--width", "-x", w}, 2, "", kUsageError},
      {{"--screen-mode", "FIT", w}, 2, "", kUsageError},
      {{"--verbose=1", w}, 2, "", kUsageError},
      {{"-v", w}, 2, "",
       "least_busy_region.py: error: --visual-output without --luma-grid or --color-only drew an image; it is gone\n"},
      {{"-v", "--color-only", w}, 0, spot("150", "100", 300, 200, "#000000")},
      {{"--aspect-ratio", "nan", w}, 2, "", kSizes},
      {{"--variance-threshold", "nan", w}, 2, "", kSizes},
      {{"--variance-threshold", "inf", w}, 0, black_region(200, 150, 300, 200)},
      {{"--luma-grid", "0", w}, 0, black_region(200, 150, 300, 200)},
      {{"--width", "1_000", w}, 0, black_region(550, 150, 1000, 200)},
      {{"--width", " 7 ", w}, 0, black_region(53, 150, 7, 200)},
      {{"--width", "\xef\xbc\x94", w}, 2, "", kUsageError},
      {{"--screen-width", "2000000", w}, 2, "", kSizes},
      {{"--luma-grid", "100000", w}, 2, "", kSizes},
      {{"--width", "0", w}, 2, "", kSizes},
      {{"-hp", "-1", w}, 2, "", kSizes},
      {{w, w}, 2, "", kUsageError},
  };
  for (const auto& c : cases) {
    auto r = rb.region(c.args);
    // The arguments are joined so that a failing row names itself.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  // A help request wins even over the bad number standing before it: status 0, the help on
  // standard output, nothing on standard error.
  auto help = rb.region({w, "--width", "x", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: least_busy_region.py [-h]"));
  EXPECT_TRUE(help.out.ends_with("                        CELL-pixel cells\n"));
  // The line count guards the middle of the help, which the checks of its start and end leave
  // open.
  EXPECT_EQ(testkit::split_lines(help.out).size(), 52u);
  EXPECT_EQ(help.err, "");
  // A cell larger than the screen is still accepted and gives one column and one row, while the
  // screen's true size is reported. The table above has 100000 refused.
  auto grid = rb.region({"--luma-grid", "2000", w});
  EXPECT_EQ(grid.status, 0);
  EXPECT_TRUE(grid.out.starts_with(R"({"cols":1,"rows":1,"cell":2000,"width":1920,"height":1080,"mean":[0],)"))
      << grid.out;
}

TEST(RegionCommand, TheSameListsThroughArgparse) {
  // Which lists argparse (Python 3.11) accepts, and the values it takes,
  // outside the help requests: the port agrees on every one.
  const std::vector<std::vector<std::string>> lists = {
      {"--width", "400", "--height", "300", "w.png"}, {"--wid=400", "w.png"}, {"--s", "5", "w.png"},
      {"-t5", "w.png"}, {"--position-x", "-20", "--color-only", "w.png"}, {"--width", "-x", "w.png"},
      {"--screen-mode", "FIT", "w.png"}, {"--verbose=1", "w.png"}, {"--width", "1_000", "w.png"},
      {"-hp", "7", "-vp", "3", "w.png"}, {"--busiest", "--stride", "-5", "w.png"}, {"--aspect-ratio", "-.5", "w.png"},
      {"w.png", "x.png"}, {"--luma-grid", "24", "--", "w.png"}, {"--largest", "-l", "w.png"},
  };
  std::string input;
  // One hex line per list, with a NUL after each argument, so blanks and odd bytes pass through
  // standard input intact. The Python side drops the empty piece that follows the last NUL.
  for (const auto& l : lists) input += testkit::hex_lines({[&] {
                                         std::string s;
                                         for (const auto& a : l) s += a + '\0';
                                         return s;
                                       }()});
  // Replacing p.error turns a refusal into an exception the loop catches, so a bad list prints
  // "error" and the next one is still read. Each list thus yields exactly one line, and line i
  // answers list i.
  auto lines = testkit::split_lines(testkit::python(R"(
import argparse, sys
p = argparse.ArgumentParser(prog="least_busy_region.py", add_help=True, exit_on_error=False)
p.add_argument("image_path")
for name, t, d in [("--width", int, 300), ("--height", int, 200), ("--screen-width", int, 1920),
                   ("--screen-height", int, 1080), ("--stride", int, 10), ("--aspect-ratio", float, 1.78),
                   ("--position-x", int, 0), ("--position-y", int, 0), ("--luma-grid", int, 0)]:
    p.add_argument(name, type=t, default=d)
p.add_argument("-v", "--visual-output", action="store_true")
p.add_argument("--screen-mode", choices=["fill", "fit", "stretch", "center", "tile"], default="fill")
p.add_argument("--verbose", action="store_true")
p.add_argument("-l", "--largest-region", action="store_true")
p.add_argument("-t", "--variance-threshold", type=float, default=1000.0)
p.add_argument("--horizontal-padding", "-hp", type=int, default=50)
p.add_argument("--vertical-padding", "-vp", type=int, default=50)
p.add_argument("--busiest", action="store_true")
p.add_argument("--color-only", action="store_true")
p.error = lambda m: (_ for _ in ()).throw(SystemExit(2))
for line in sys.stdin.read().split("\n")[:-1]:
    args = bytes.fromhex(line).decode().split("\0")[:-1]
    try:
        a = p.parse_args(args)
        print(a.width, a.height, a.stride, a.horizontal_padding, a.vertical_padding, repr(a.variance_threshold),
              repr(a.aspect_ratio), a.position_x, a.luma_grid, a.largest_region, a.color_only, a.busiest, a.image_path)
    except (SystemExit, argparse.ArgumentError):
        print("error")
)",
                                                    input));
  ASSERT_EQ(lines.size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // This is the parse without the range checks of the command, so "--stride -5" must come back
    // as a value here. The fields are printed in the order and spelling of the Python print, with
    // True and False and Python's float repr.
    auto a = script::parse(lists[i]);
    std::string got = "error";
    if (a)
      got = fmt::format("{} {} {} {} {} {} {} {} {} {} {} {} {}", a->width, a->height, a->stride, a->horizontal_padding,
                        a->vertical_padding, py::float_repr(a->variance_threshold), py::float_repr(a->aspect_ratio),
                        a->position_x, a->luma_grid, a->largest_region ? "True" : "False",
                        a->color_only ? "True" : "False", a->busiest ? "True" : "False", a->image_path);
    EXPECT_EQ(got, lines[i]) << "list " << i;
  }
}

TEST(RegionCommand, OutputsOfEachMode) {
  RegionBox rb;
  // On a flat image the calmest and the busiest search tie everywhere, and both must keep the
  // first position.
  EXPECT_EQ(rb.region({rb.black}).out, black_region(200, 150, 300, 200));
  EXPECT_EQ(rb.region({"--busiest", rb.black}).out, black_region(200, 150, 300, 200));
  // Fourteen characters reach just to the first digit of the centre, so the exact rectangle is not
  // pinned here.
  EXPECT_EQ(rb.region({"-l", rb.black}).out.substr(0, 14), R"({"center_x": 9)");
  // The grey is 128 everywhere, yet the colour is 7f. In k-means one cluster ends up with 59998 of
  // the 60000 samples, its sum is multiplied by a rounded 1/59998, and the result just under 128
  // is cut to 127. With the 24 samples of the next case the product comes out at 128, hence 80.
  // Brightness divides an exact integer sum and stays 128.0 in both.
  auto grey = rb.region({"--color-only", rb.grey});
  EXPECT_EQ(grey.out, spot("150", "100", 300, 200, "#7f7f7f", "128.0"));
  auto small = rb.region({"--color-only", "--width", "4", "--height", "6", rb.grey});
  EXPECT_EQ(small.out, spot("2", "3", 4, 6, "#808080", "128.0"));
  // The centre is the largest signed 64-bit value plus 150, so it has to be added in a wider type.
  // The region lies wholly off the screen: no samples give black, and brightness falls back to
  // 128.0 although the image itself is black.
  auto far = rb.region({"--color-only", "--position-x", "9223372036854775807", rb.black});
  EXPECT_EQ(far.out, spot("9223372036854775957", "100", 300, 200, "#000000", "128.0", "0.0"));
  // The clamp leaves 640 - 2 * 50 = 540, and the message says so, but the result still carries the
  // requested 700 and its centre 50 + 350 = 400.
  auto verbose = rb.region({"--verbose", "--screen-width", "640", "--screen-height", "360", "--width", "700", rb.black});
  EXPECT_EQ(verbose.out,
            "Using screen image of 640x360 (mode: fill)\nRequested region_width 700 too large; clamping to 540\n" +
                black_region(400, 150, 700, 200));
  testkit::RunOptions full;
  // Writing to /dev/full fails with "No space left on device", which must turn a finished
  // computation into status 1.
  full.stdout_file = "/dev/full";
  const auto lost = rb.region({rb.black}, full);
  EXPECT_EQ(lost.status, 1) << "an output that could not be written is a failure";
  EXPECT_NE(lost.err.find("cannot write standard output: No space left on device\n"), std::string::npos) << lost.err;
  // The path is relative and has a blank in it, and the message must repeat it as given, not
  // resolved against the working directory. The four lists take different modes, which all have to
  // report a missing image alike.
  const std::string missing = "missing dir/wall.png";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{missing}, {"-l", missing}, {"--luma-grid", "24", missing}, {"--color-only", missing}}) {
    auto r = rb.region(args, testkit::RunOptions{.cwd = rb.box.root});
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Traceback (most recent call last):\n  File \"least_busy_region.py\", in <module>\n"
              "FileNotFoundError: Image not found: missing dir/wall.png\n");
  }
}

// The fixed values cover halves that decimal notation suggests but binary may not hold (0.35,
// -0.05), a true tie (0.25), the extremes of the range and both zeros.
TEST(RegionCommand, Round1AndReprAgreeWithPython) {
  std::vector<double> values = {127.04999, 0.25, 0.35, -0.05, 1e16, 2.675, 1e300, 5e-324, 0.0, -0.0};
  // A fixed seed makes the xorshift sequence, and so a failure, repeat on every run.
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 10000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v;
    std::uint64_t bits = x;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    // When i is a multiple of three the raw bit pattern is used, which spreads over all exponents.
    // Otherwise the value is a multiple of 1/64 between -700 and about 862, where endings such as
    // .25 and .75 are exact ties for one decimal.
    values.push_back(i % 3 == 0 ? v : static_cast<double>(x % 100000) / 64.0 - 700.0);
  }
  std::string input;
  for (double v : values) input += py::float_repr(v) + "\n";
  auto lines = testkit::split_lines(
      testkit::python("import sys\nfor l in sys.stdin.read().split()[:]:\n    print(repr(round(float(l), 1)))\n", input));
  ASSERT_EQ(lines.size(), values.size());
  // Comparing the printed forms also tells -0.0 from 0.0, which compare equal as doubles.
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(py::float_repr(script::round1(values[i])), lines[i]) << py::float_repr(values[i]);
}

TEST(RegionCommand, NegativeNumbers) {
  // A trailing point is enough of a number, but an exponent needs digits, and underscores are
  // refused although the integer options themselves take them.
  for (const char* yes : {"-1", "-20", "-.5", "-0.5e3", "-1E-2", "-3."}) EXPECT_TRUE(script::is_negative_number(yes)) << yes;
  for (const char* no : {"-", "-x", "--1", "-1e", "-.", "-1.2.3", "-e5", "-1_000"})
    EXPECT_FALSE(script::is_negative_number(no)) << no;
}

TEST(RegionScript, TheGuardRunsOnlyTheReproducedFile) {
  RegionBox rb;
  const fs::path script = rb.box.root / "least_busy_region.py";
  const std::string text = "# the ported script\nprint('hello')\n";
  testkit::write_file(script, text);
  // The digest is taken over the file's whole text, so this file plays the ported script without
  // the real one being known.
  const std::uint64_t digest = base::fnv1a64(text);
  const std::vector<std::string> help = {"--help"};
  // The guard runs the command inside this process, so its output has to be captured here and not
  // read from a child.
  testing::internal::CaptureStdout();
  EXPECT_EQ(detail::run_script_with(script.string(), help, digest), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 26), "usage: least_busy_region.p");
  testkit::write_file(script, "# the ported script\nprint('hellO')\n");
  EXPECT_EQ(detail::run_script_with(script.string(), help, digest), 125) << "one byte differs";
  testkit::write_file(script, "");
  EXPECT_EQ(detail::run_script_with(script.string(), help, base::fnv1a64("")), 125) << "empty";
  fs::remove(script);
  // A directory now stands under the script's name, so there are no contents to compare and the
  // interpreter must get it.
  fs::create_directory(script);
  EXPECT_EQ(detail::run_script_with(script.string(), help, digest), 125) << "a directory";
  EXPECT_EQ(run_script((rb.box.root / "x.py").string(), help), 125) << "no digest is known";
}

TEST(RegionScript, ThroughTheShimAndTheAlias) {
  RegionBox rb;
  auto real = rb.box.fake_at(rb.box.root / "real/python3.11");
  real.answer(testkit::Answer{.exit_code = 4, .out = "python ran it\n"});
  const fs::path python = testkit::install_as(rb.box, "nexil-accel", "venv/bin/python3");
  const fs::path script = rb.box.root / "shell/least_busy_region.py";
  testkit::write_file(script, "print('x')\n");
  testkit::RunOptions o;
  o.env.emplace("NEXIL_REAL_PYTHON", (rb.box.root / "real/python3.11").string());
  auto r = rb.box.run(python.string(), {"-u", script.string(), "--help"}, o);
  EXPECT_EQ(r.status, 4);
  ASSERT_EQ(real.calls().size(), 1u);
  // The argument list must arrive unchanged, "-u" included, with the interpreter's own path as its
  // first element.
  EXPECT_EQ(real.calls()[0].argv, (std::vector<std::string>{(rb.box.root / "real/python3.11").string(), "-u",
                                                            script.string(), "--help"}));
  // Installed under the script's name, the program needs no subcommand: the name it is called by
  // selects `region`.
  auto alias = rb.box.run(testkit::install_as(rb.box, "nexil-accel", "bin/least_busy_region.py").string(), {rb.black});
  EXPECT_EQ(alias.status, 0);
  EXPECT_EQ(alias.out, black_region(200, 150, 300, 200));
  auto twin = rb.box.run("nexil-accel", {"least-busy-region", "--color-only", rb.black});
  EXPECT_EQ(twin.out, spot("150", "100", 300, 200, "#000000"));
}

TEST(RegionScript, LumaGridForTheBenchmark) {
  RegionBox rb;
  // Failures come back as short messages in the result, without the traceback the command prints.
  EXPECT_EQ(compute_luma_grid("\xff.png", 24, 1920, 1080, "fill").error(), "path is not UTF-8");
  EXPECT_EQ(compute_luma_grid((rb.box.root / "none.png").string(), 24, 1920, 1080, "fill").error(),
            "image not readable");
  // Cell, width and height of 0 are each raised to 1; luma_grid divides by the cell, so a 0 must
  // not reach it. The one pixel left has luma 128, as the three luma weights add up to exactly
  // one.
  auto g = compute_luma_grid(rb.grey, 0, 0, 0, "fill");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->cell, 1u);
  EXPECT_EQ(g->width, 1u);
  EXPECT_EQ(g->luma, std::vector<std::int64_t>{128});
}

}  // namespace
}  // namespace accel::region
