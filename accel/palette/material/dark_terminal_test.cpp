/*
 * Tests the contrast formula and the terminal solver in two ways: by properties that must hold for
 * chosen palettes, and by comparison with Python running the same steps. Most solver tests start
 * from sample_terminal, change the entries they are about, solve in place and read the colours
 * back through hct or hex_to_argb. Stored colours are rounded to 8 bits per channel, so tones,
 * chromas and hues are compared with a small tolerance, while contrast is checked against its
 * exact bound.
 */
#include "accel/palette/material/dark_terminal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/routines.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "tests/testkit/material.h"
#include "tests/testkit/python.h"

namespace accel::material::script {

using colour::Hct;

namespace {

std::string hct_hex(double hue, double chroma, double tone) { return rgb_hex(Hct::from_hct(hue, chroma, tone).argb); }

// Dereferences both lookups unchecked: the key must be present and hold a valid colour.
Hct hct(const Dict& d, const char* key) { return Hct::from_int(*hex_to_argb(*d.get(key))); }

// A plausible dark terminal: a blue-grey background and accents around
// the wheel at mid tones.
Dict sample_terminal(double bg_tone = 12) {
  Dict d;
  d.set("term0", hct_hex(250, 12, bg_tone));
  const double hues[] = {25, 140, 90, 260, 320, 190};
  for (int i = 1; i <= 6; ++i) d.set("term" + std::to_string(i), hct_hex(hues[i - 1], 50, 60));
  d.set("term7", hct_hex(250, 4, 70));
  d.set("term8", hct_hex(250, 4, 45));
  // The same six hues again, so term9 matches term1 and so on, only lighter and a little weaker.
  for (int i = 9; i <= 14; ++i) d.set("term" + std::to_string(i), hct_hex(hues[i - 9], 45, 75));
  d.set("term15", hct_hex(250, 4, 90));
  return d;
}

// The formula's powers and branches against Python's own arithmetic,
// bit for bit, over random pairs and the near-black and equal-colour edges.
TEST(ApcaLc, MatchesPythonBitForBit) {
  // Each result is printed as the 16 hex digits of its bit pattern, so no decimal rounding gets in
  // between. The fixed seed gives the same pairs on each run. The mask 0x3F3F in the last batch
  // leaves red at 0 and green and blue at 63 or less, which keeps those backgrounds dark.
  const std::string out = testkit::python(R"(
import random, struct
def y(c):
    r, g, b = (c >> 16) & 255, (c >> 8) & 255, c & 255
    v = 0.2126729 * (r / 255) ** 2.4 + 0.7151522 * (g / 255) ** 2.4 + 0.072175 * (b / 255) ** 2.4
    if v < 0.022:
        v = v + (0.022 - v) ** 1.414
    return v
def lc(t, b):
    yb, yt = y(b), y(t)
    if yb > yt:
        s = (yb ** 0.56 - yt ** 0.57) * 1.14
        return 0.0 if s < 0.1 else (s - 0.027) * 100
    s = (yb ** 0.65 - yt ** 0.62) * 1.14
    return 0.0 if s > -0.1 else -(s + 0.027) * 100
random.seed(7)
pairs = [(0xFFFFFF, 0), (0, 0xFFFFFF), (0x777777, 0x777777), (0x010101, 0), (0x0A0A0A, 0x1A1A1A),
         (0x303030, 0x101010), (0x202020, 0x303030), (0xFF0000, 0x0000FF)]
pairs += [(random.getrandbits(24), random.getrandbits(24)) for _ in range(4000)]
pairs += [(random.getrandbits(24), random.getrandbits(16) & 0x3F3F) for _ in range(2000)]
for t, b in pairs:
    print("%06x %06x %016x" % (t, b, struct.unpack('<Q', struct.pack('<d', lc(t, b)))[0]))
)");
  int failures = 0, lines = 0;
  for (const std::string& line : testkit::split_lines(out)) {
    ++lines;
    // Fixed columns: text colour at 0 to 5, background at 7 to 12, result bits from 14 on.
    auto text = static_cast<std::uint32_t>(std::strtoul(line.substr(0, 6).c_str(), nullptr, 16));
    auto bg = static_cast<std::uint32_t>(std::strtoul(line.substr(7, 6).c_str(), nullptr, 16));
    double want = std::bit_cast<double>(std::strtoull(line.substr(14).c_str(), nullptr, 16));
    double got = apca_lc(0xFF000000 | text, 0xFF000000 | bg);
    // Comparing bits also tells 0.0 from -0.0, which == would not. Every mismatch is counted, but
    // only the first nine are printed.
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want) && ++failures < 10)
      ADD_FAILURE() << line << " got " << got << " want " << want;
  }
  // 8 listed pairs, 4000 and 2000 random ones. Without this check a Python run that printed
  // nothing would pass.
  EXPECT_EQ(lines, 6008);
  EXPECT_EQ(failures, 0);
}

TEST(ApcaLc, PositiveForBothPolaritiesAndZeroForNearEqual) {
  EXPECT_GT(apca_lc(0xFFFFFFFF, 0xFF000000), 100);  // light text on dark
  EXPECT_GT(apca_lc(0xFF000000, 0xFFFFFFFF), 100);  // dark text on light
  EXPECT_EQ(apca_lc(0xFF777777, 0xFF777777), 0.0);
  // One step of grey apart, well under the threshold below which the formula returns zero.
  EXPECT_EQ(apca_lc(0xFF787878, 0xFF777777), 0.0);
}

TEST(DarkTerminalTargets, FollowTheBoostWithinItsClamp) {
  struct Case {
    double boost;
    std::array<double, 3> want;
  };
  // For a boost of 1.0 the shift is 0.65 * 20 = 13: term15 takes all of it, 70 + 13 = 83, and the
  // other two half, 56 + 6.5 and 42 + 6.5.
  const Case cases[] = {
      {0.35, {70, 56, 42}},
      {1.0, {83, 62.5, 48.5}},
      {0.0, {63, 52.5, 38.5}},
      {5.0, {83, 62.5, 48.5}},   // shift held at +13
      {-3.0, {63, 52.5, 38.5}},  // and at -7
  };
  for (const Case& c : cases) EXPECT_EQ(dark_terminal_targets(c.boost), c.want) << c.boost;
}

TEST(SolveDarkTerminalReading, PinsTheBackgroundIntoTheDarkBand) {
  struct Case {
    double tone;
    double want_tone;
  };
  // One tone above the band, one below it and one inside, which must stay where it is.
  for (Case c : {Case{40, 16}, Case{2, 6}, Case{11, 11}}) {
    Dict d = sample_terminal(c.tone);
    d.set("term0", hct_hex(30, 40, c.tone));  // a strongly coloured background
    Hct before = hct(d, "term0");
    ASSERT_FALSE(solve_dark_terminal_reading(d, 0.35));
    Hct bg = hct(d, "term0");
    EXPECT_NEAR(bg.tone, c.want_tone, 0.5) << c.tone;
    EXPECT_LE(bg.chroma, 8.5) << c.tone;
    // The hue margin is wide because at such low chroma a single channel step turns the hue by
    // several degrees.
    EXPECT_NEAR(bg.hue, before.hue, 8) << c.tone;
  }
}

TEST(SolveDarkTerminalReading, GreysReachTheirTargetsAndRiseWithTheBoost) {
  // The boosts rise, so each solved foreground must be lighter than the one before; zero lets the
  // first pass.
  double previous_fg_tone = 0;
  for (double boost : {0.0, 0.35, 1.0}) {
    Dict d = sample_terminal();
    ASSERT_FALSE(solve_dark_terminal_reading(d, boost));
    const std::uint32_t bg = *hex_to_argb(*d.get("term0"));
    const std::array<double, 3> targets = dark_terminal_targets(boost);
    const char* keys[] = {"term15", "term7", "term8"};
    const double wcag[] = {7.0, 4.5, 3.5};
    for (int row = 0; row < 3; ++row) {
      std::uint32_t grey = *hex_to_argb(*d.get(keys[row]));
      // No tolerance is needed: the search measures the rounded colour itself and keeps an end
      // that met the target.
      EXPECT_GE(apca_lc(grey, bg), targets[row]) << keys[row] << " boost " << boost;
      EXPECT_GE(contrast_ratio(grey, bg), wcag[row]) << keys[row];
      // The cap is 6; the rest allows for rounding.
      EXPECT_LE(Hct::from_int(grey).chroma, 6.5) << keys[row];
    }
    // The bisection keeps the darkest tone that meets the target: a grey
    // one tone below it falls short.
    Hct fg = hct(d, "term15");
    Hct darker = Hct::from_hct(fg.hue, fg.chroma, fg.tone - 1);
    // This also shows that the contrast step after the search did not lift the foreground by a
    // tone or more.
    EXPECT_LT(apca_lc(darker.argb, bg), targets[0]) << boost;
    EXPECT_GT(fg.tone, previous_fg_tone) << boost;
    previous_fg_tone = fg.tone;
  }
}

TEST(SolveDarkTerminalReading, GreyRowsAreWrittenEvenWhenAbsent) {
  Dict d;
  d.set("term0", "#101418");
  d.set("term15", "#FFFFFF");
  ASSERT_FALSE(solve_dark_terminal_reading(d, 0.35));
  // term15 is replaced in its second place, while term7 and term8 are appended in the order the
  // solver writes them. No accent is added.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d.entries()[0].first, "term0");
  EXPECT_EQ(d.entries()[1].first, "term15");
  EXPECT_EQ(d.entries()[2].first, "term7");
  EXPECT_EQ(d.entries()[3].first, "term8");
  EXPECT_NE(*d.get("term15"), "#FFFFFF");  // solved, not kept
}

TEST(SolveDarkTerminalReading, AccentsShareAChromaUnderTheForegroundTone) {
  Dict d = sample_terminal();
  ASSERT_FALSE(solve_dark_terminal_reading(d, 0.35));
  const std::uint32_t bg = *hex_to_argb(*d.get("term0"));
  // Taken after solving, as the ceiling follows the new foreground and not the sample's tone of
  // 90.
  const double fg_tone = hct(d, "term15").tone;
  for (int i : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14}) {
    const std::string key = "term" + std::to_string(i);
    Hct c = hct(d, key.c_str());
    std::uint32_t argb = *hex_to_argb(*d.get(key));
    EXPECT_GE(contrast_ratio(argb, bg), i < 9 ? 4.5 : 3.5) << key;
    // Input chromas of 50 and 45 are clamped to the groups' ceilings.
    if (i < 9) {
      EXPECT_LE(c.tone, fg_tone - 5 + 0.5) << key;
      EXPECT_NEAR(c.chroma, 44, 1.5) << key;
    } else {
      EXPECT_LE(c.tone, fg_tone + 0.5) << key;
      EXPECT_NEAR(c.chroma, 38, 1.5) << key;
    }
  }
}

TEST(SolveDarkTerminalReading, MissingAccentsCountAsTheDefaultChromaAndStayAbsent) {
  // Readings 36, 36, (40), (40), 50, 50: the fourth lowest is a default.
  Dict d = sample_terminal();
  // Dict has no way to remove a key, so the palette is copied without the two accents, keeping the
  // order of the rest.
  d = [&] {
    Dict out;
    for (const auto& [k, v] : d)
      if (k != "term3" && k != "term4") out.set(k, v);
    return out;
  }();
  d.set("term1", hct_hex(25, 36, 55));
  d.set("term2", hct_hex(140, 36, 55));
  d.set("term5", hct_hex(320, 50, 55));
  d.set("term6", hct_hex(190, 50, 55));
  const std::size_t size = d.size();
  ASSERT_FALSE(solve_dark_terminal_reading(d, 0.35));
  EXPECT_EQ(d.size(), size);
  EXPECT_FALSE(d.has("term3"));
  EXPECT_FALSE(d.has("term4"));
  // If the missing accents were left out instead, the fourth lowest of 36, 36, 50, 50 would be 50,
  // clamped to 44. A chroma near 40 tells the two apart.
  for (const char* key : {"term1", "term2", "term5", "term6"}) EXPECT_NEAR(hct(d, key).chroma, 40, 1.5) << key;
}

TEST(SolveDarkTerminalReading, StopsAtTheFirstTextThatIsNotAColour) {
  Dict d = sample_terminal();
  const std::string term1 = *d.get("term1");
  const std::string term15 = *d.get("term15");
  // Four valid accents come before this one, so the unchanged term1 below proves that parsing
  // finishes before any accent is written.
  d.set("term5", "#12GG34");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(solve_dark_terminal_reading(d, 0.35));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n"
            "ValueError: invalid literal for int() with base 16: 'GG'\n");
  // The background and greys are already solved; no accent is touched.
  EXPECT_NE(*d.get("term15"), term15);
  EXPECT_EQ(*d.get("term1"), term1);
  EXPECT_EQ(*d.get("term5"), "#12GG34");

  Dict bad;
  bad.set("term0", "zz");
  bad.set("term15", "#FFFFFF");
  testing::internal::CaptureStderr();
  // The background is parsed first, so here the solver stops before its first write and even the
  // greys are not added.
  EXPECT_TRUE(solve_dark_terminal_reading(bad, 0.35));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ValueError"), std::string::npos);
  EXPECT_EQ(*bad.get("term0"), "zz");
  EXPECT_EQ(bad.size(), 2u);
}

// The whole solver against the same steps run by Debian's python3 on the
// reference HCT: random terminals, some accents missing, boosts inside and
// outside the clamp.
TEST(SolveDarkTerminalReading, MatchesThePythonReference) {
  // The seed is fixed, so a failing terminal comes up again when the test is run again.
  std::mt19937 rng(20240607);
  auto colour = [&](int max_byte = 255) {
    // Exactly "#", six digits and the terminating null.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<int>(rng() % (max_byte + 1)),
                  static_cast<int>(rng() % (max_byte + 1)), static_cast<int>(rng() % (max_byte + 1)));
    return std::string(buf);
  };
  const double boosts[] = {0.0, 0.35, 1.0, 0.6, -0.5, 1.7, 0.1};
  std::vector<std::pair<Dict, double>> cases;
  std::string requests;
  for (int n = 0; n < 40; ++n) {
    Dict d;
    // Every third background is drawn from the full range and mostly needs pinning; the others
    // keep each channel at 60 or less.
    d.set("term0", colour(n % 3 == 0 ? 255 : 60));
    // The greys are always present and use up no random number; each accent is left out about one
    // time in eight.
    for (int i = 1; i <= 14; ++i)
      if (i == 7 || i == 8 || rng() % 8 != 0) d.set("term" + std::to_string(i), colour());
    d.set("term15", colour());
    // Seven boosts against a background pattern of three: within 21 terminals each boost meets
    // both kinds of background.
    const double boost = boosts[n % 7];
    cases.emplace_back(d, boost);
    py::Json req = py::Json::object();
    req.set("kind", "dark");
    req.set("term", d.json());
    req.set("boost", boost);
    // One JSON object per line, and the reference answers in lines of the same order.
    py::dumps_into(req, requests);
    requests += "\n";
  }
  auto r = testkit::material::terminal_reference(requests);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = testkit::split_lines(r.out);
  // Checked before the loop, which indexes the answers by case number.
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A copy, as the solver rewrites the terminal it is given.
    auto [d, boost] = cases[i];
    ASSERT_FALSE(solve_dark_terminal_reading(d, boost));
    std::string got;
    py::dumps_into(d.json(), got);
    // Comparing the serialised text covers the order of the keys as well as the colours.
    EXPECT_EQ(got, want[i]) << "boost " << boost;
  }
}

}  // namespace
}  // namespace accel::material::script
