#include "accel/palette/material/routines.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "accel/palette/material/colour_text.h"
#include "accel/runtime/py/py.h"
#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;

namespace {

namespace fs = std::filesystem;

using testkit::material::traceback;

TEST(MixHex, RoundsHalvesToEvenAndFailsLikeTheScript) {
  EXPECT_EQ(mix_hex("#000000", "#010101", 0.5), "#000000");
  EXPECT_EQ(mix_hex("#030303", "#000000", 0.5), "#020202");  // 1.5 -> 2
  EXPECT_EQ(mix_hex("#FFFFFF", "#000000", 1.0), "#FFFFFF");
  EXPECT_EQ(mix_hex("#ff8000", "#0080ff", 0.25), "#4080BF");
  // Only the first seven characters count.
  EXPECT_EQ(mix_hex("#1020304", "#10203099", 0.5), "#102030");

  testing::internal::CaptureStderr();
  EXPECT_EQ(mix_hex("#10GG30", "#zzzzzz", 0.5), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            traceback("ValueError: invalid literal for int() with base 16: 'GG'"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(mix_hex("#102030", "#1020", 0.5), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            traceback("ValueError: invalid literal for int() with base 16: ''"));
}

TEST(ReadableHex, KeepsReadableColoursAndRejectsBadTexts) {
  EXPECT_EQ(readable_hex("#ffffff", "#000000", 4.5), "#FFFFFF");
  // A dark grey on black is pushed up until it reads.
  auto moved = readable_hex("#202020", "#000000", 4.5);
  ASSERT_TRUE(moved);
  EXPECT_GE(contrast_ratio(*hex_to_argb(*moved), 0xFF000000), 4.5);
  // On a light background it goes down instead.
  auto down = readable_hex("#E0E0E0", "#FFFFFF", 4.5);
  ASSERT_TRUE(down);
  EXPECT_LT(Hct::from_int(*hex_to_argb(*down)).tone, Hct::from_int(0xFFE0E0E0).tone);

  testing::internal::CaptureStderr();
  EXPECT_EQ(readable_hex("#FFFFFF", "black", 4.5), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            traceback("ValueError: invalid literal for int() with base 16: 'la'"));
}

TEST(HexVal, GivesTheThreeTemplateForms) {
  auto v = hex_val("#1A2B3C");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->hex, "#1A2B3C");
  EXPECT_EQ(v->hex_stripped, "1A2B3C");
  EXPECT_EQ(v->rgb, "26, 43, 60");
  auto twice = hex_val("##ff0001");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->hex_stripped, "ff0001");
  EXPECT_EQ(twice->rgb, "255, 0, 1");

  for (std::string_view bad : {"#ff", "#gg0000", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(hex_val(bad), std::nullopt) << bad;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), traceback("ValueError: invalid literal for int() with base 16"));
  }
}

TEST(Harmonize, TurnsTheHueTowardsTheTargetByTheShorterWay) {
  struct Case {
    double from, to, threshold, amount, want;
  };
  // Hues of in-gamut colours; the result is rebuilt at the same chroma and
  // tone, so its hue is near the wanted one.
  const Case cases[] = {
      {40, 100, 15, 1.0, 55},    // capped by the threshold
      {40, 100, 100, 0.25, 55},  // a quarter of the 60-degree distance
      {350, 20, 100, 0.5, 5},    // across 0, the short way round
      {20, 350, 100, 0.5, 5},
      {100, 40, 100, 0.0, 100},  // no amount, no change
  };
  for (const auto& c : cases) {
    Hct a = Hct::from_hct(c.from, 20, 60);
    Hct b = Hct::from_hct(c.to, 20, 60);
    double want = c.want + (a.hue - c.from);
    Hct out = Hct::from_int(harmonize(a.argb, b.argb, c.threshold, c.amount));
    double diff = std::fabs(out.hue - want);
    EXPECT_LT(std::min(diff, 360 - diff), 2.0) << c.from << " -> " << c.to;
    EXPECT_NEAR(out.tone, a.tone, 0.6);
  }
}

TEST(ReadText, UniversalNewlinesAndItsFailures) {
  testkit::Sandbox box;
  fs::path f = box.root / "t.txt";
  testkit::write_file(f, "a\r\nb\rc\n\r\r\n");
  auto text = read_text(f.string());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\nb\nc\n\n\n");

  testkit::write_file(f, "ok \xff\xfe");
  auto bad = read_text(f.string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().not_utf8);
  testing::internal::CaptureStderr();
  read_error(bad.error(), f.string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), traceback("UnicodeDecodeError: 'utf-8' codec can't decode"));

  auto missing = read_text((box.root / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().not_utf8);
  EXPECT_EQ(missing.error().os.errnum, ENOENT);
  auto dir = read_text(box.root.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().os.errnum, EISDIR);
}

// The OS-error lines against the interpreter's own, for the kinds the
// generation meets when it writes its files.
TEST(OsError, MatchesPythonsExceptionLines) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "x");
  fs::create_directory(box.root / "dir");
  const std::vector<std::string> paths = {
      (box.root / "missing/out.json").string(),
      (box.root / "file/out.json").string(),
      (box.root / "dir").string(),
      "",
      (box.root / "missing/it's.json").string(),
  };
  std::string want = testkit::python(
      "import sys\n"
      "for p in sys.stdin.read().split('\\n')[:-1]:\n"
      "    try:\n"
      "        open(p, 'w')\n"
      "    except OSError as e:\n"
      "        print(type(e).__name__ + ': ' + str(e))\n",
      [&] {
        std::string in;
        for (const auto& p : paths) in += p + "\n";
        return in;
      }());
  std::string got;
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_LT(fd, 0) << p;
    int e = errno;
    testing::internal::CaptureStderr();
    os_error(OsError::from_errno(e), p);
    std::string block = testing::internal::GetCapturedStderr();
    got += block.substr(block.rfind('\n', block.size() - 2) + 1);
  }
  EXPECT_EQ(got, want);

  testing::internal::CaptureStderr();
  os_error(OsError{0, "stream did not contain valid UTF-8"}, "/c/config.toml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            traceback("OSError: [Errno 0] stream did not contain valid UTF-8: '/c/config.toml'"));
}

TEST(Field, ReadsOnlyStringMembersOfObjects) {
  auto doc = py::parse_document(R"({"seed": "#101010", "mode": 1, "accent": null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(field(*doc, "seed"), "#101010");
  EXPECT_EQ(field(*doc, "mode"), "");
  EXPECT_EQ(field(*doc, "accent"), "");
  EXPECT_EQ(field(*doc, "generation"), "");
  EXPECT_EQ(field(py::Json("seed"), "seed"), "");
  EXPECT_EQ(field(py::Json::list(), "seed"), "");
}

// The WCAG ratio against the same formula in Python (whose ** is the C
// library's pow), digit for digit.
TEST(ContrastRatio, MatchesTheFormulaInPython) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = {
      {0xFF000000, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFF000000}, {0xFF123456, 0xFF123456}, {0xFF0A0A0A, 0xFF000000},
      {0xFF0B0B0B, 0xFF000000}, {0xFF6750A4, 0xFFFFFBFE}, {0xFFB5CCBA, 0xFF1A1C18}, {0xFFFF0000, 0xFF00FF00},
      {0x00808080, 0xFF202020}, {0x12345678, 0xFF345678},
  };
  std::string in, got;
  for (auto [a, b] : pairs) {
    in += std::to_string(a) + " " + std::to_string(b) + "\n";
    got += py::float_repr(contrast_ratio(a, b)) + "\n";
  }
  std::string want = testkit::python(
      "import sys\n"
      "def lum(c):\n"
      "    def ch(v):\n"
      "        v = v / 255\n"
      "        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4\n"
      "    return 0.2126 * ch((c >> 16) & 255) + 0.7152 * ch((c >> 8) & 255) + 0.0722 * ch(c & 255)\n"
      "for line in sys.stdin:\n"
      "    a, b = map(int, line.split())\n"
      "    la, lb = lum(a), lum(b)\n"
      "    print(repr((max(la, lb) + 0.05) / (min(la, lb) + 0.05)))\n",
      in);
  EXPECT_EQ(got, want);
  EXPECT_EQ(contrast_ratio(0xFF000000, 0xFFFFFFFF), 21.0);
  EXPECT_EQ(contrast_ratio(0xFF777777, 0xFF777777), 1.0);
  EXPECT_EQ(contrast_ratio(0x00777777, 0xFF000000), contrast_ratio(0xFF777777, 0xFF000000));
}

TEST(FindToneForContrast, WalksQuarterStepsToTheTarget) {
  // Start equal to the target: that one tone, met or not.
  ToneSearch one = find_tone_for_contrast(0xFF000000, true, 200, 10, 50, 50, 20.0);
  EXPECT_FALSE(one.met);
  EXPECT_EQ(one.tone, 50);
  EXPECT_EQ(one.colour, Hct::from_hct(200, 10, 50).argb);
  EXPECT_EQ(one.ratio, contrast_ratio(one.colour, 0xFF000000));

  // An easy minimum is met at the first quarter step that reaches it.
  ToneSearch up = find_tone_for_contrast(0xFF000000, true, 200, 10, 20, 88, 4.5);
  EXPECT_TRUE(up.met);
  EXPECT_GE(up.ratio, 4.5);
  EXPECT_EQ(std::fmod(up.tone - 20, 0.25), 0.0);
  EXPECT_LT(contrast_ratio(Hct::from_hct(200, 10, up.tone - 0.25).argb, 0xFF000000), 4.5);

  // An impossible minimum ends at the target with the best colour seen.
  ToneSearch down = find_tone_for_contrast(0xFFFFFFFF, false, 30, 30, 70, 20, 30.0);
  EXPECT_FALSE(down.met);
  EXPECT_EQ(down.tone, 20);
  // A target outside 0..100 is clamped; the budget ends the walk.
  ToneSearch past = find_tone_for_contrast(0xFFFFFFFF, false, 30, 0, 1, -50, 30.0);
  EXPECT_FALSE(past.met);
  EXPECT_EQ(past.tone, 0);
  // A NaN start still evaluates twice and returns.
  ToneSearch nan = find_tone_for_contrast(0xFF000000, true, 30, 0, std::nan(""), 88, 4.5);
  (void)nan;
}

TEST(EnsureContrast, LeavesReadableColoursAndStopsAtTheDefaultTargets) {
  EXPECT_EQ(ensure_contrast(0x00FFFFFF, 0xFF000000, true, std::nullopt, 4.5), 0x00FFFFFFu);
  EXPECT_EQ(ensure_contrast(0x12000000, 0xFFFFFFFF, false, std::nullopt, 21.0), 0x12000000u);

  // An unreachable minimum: the darker walk ends at tone 20, the lighter
  // one at 88.
  std::uint32_t down = ensure_contrast(0xFF8899AA, 0xFFFFFFFF, false, std::nullopt, 25.0);
  EXPECT_NEAR(Hct::from_int(down).tone, 20, 0.5);
  std::uint32_t up = ensure_contrast(0xFF445566, 0xFF000000, true, std::nullopt, 25.0);
  EXPECT_NEAR(Hct::from_int(up).tone, 88, 0.5);
  // A given target tone bounds the walk instead.
  std::uint32_t bounded = ensure_contrast(0xFF445566, 0xFF000000, true, 70.0, 25.0);
  EXPECT_NEAR(Hct::from_int(bounded).tone, 70, 0.5);

  // A long walk gives chroma back, never beyond 80.
  Hct in = Hct::from_hct(140, 30, 25);
  std::uint32_t out = ensure_contrast(in.argb, 0xFF000000, true, std::nullopt, 7.0);
  Hct o = Hct::from_int(out);
  EXPECT_GE(contrast_ratio(out, 0xFF000000), 7.0);
  EXPECT_GT(o.tone - in.tone, 30);
  EXPECT_GT(o.chroma, in.chroma * 1.2);
  EXPECT_LE(o.chroma, in.chroma * 1.4 + 0.5);
}

}  // namespace
}  // namespace accel::material::script
