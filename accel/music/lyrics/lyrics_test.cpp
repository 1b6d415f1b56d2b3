#include "accel/music/lyrics/lyrics.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "accel/music/innertube/lyrics.h"
#include "accel/runtime/py/py.h"
#include "tests/testkit/python.h"

namespace accel::lyrics {
namespace {

using Lines = std::vector<std::pair<double, std::string>>;

TEST(ParseLrc, StampsTimesAndOrder) {
  struct Case {
    const char* text;
    Lines want;
  } cases[] = {
      {"[01:02.5]x", {{62.5, "x"}}},
      {"[01:02.50]x", {{62.5, "x"}}},
      {"[01:02.123]x", {{62.123, "x"}}},
      {"[1:2]x", {}},
      {"[01:02:50]x", {{62.5, "x"}}},
      {"[01:02:345]x", {{62.345, "x"}}},
      {"[0:05]a", {{5.0, "a"}}},
      {"[0:5]a\n[1000:00]b", {}},
      {"[00:03.00]late\n[00:01.00][00:03.00]Hi", {{1.0, "Hi"}, {3.0, "late"}, {3.0, "Hi"}}},
      {"Hello [00:10.00] world  ", {{10.0, "world"}}},
      {"[00:10.00]", {{10.0, ""}}},
      {"[\u0660\u0661:05]arabic", {{5.0, "arabic"}}},
      {"[00:02.00]a\r\n[00:01.00]b\u2028[00:00.50]c\x1d[00:00.25]d", {{0.25, "d"}, {0.5, "c"}, {1.0, "b"}, {2.0, "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lrc(c.text), c.want) << c.text;
}

// The music client's lyrics read stamps by other rules: one table, both
// parsers side by side.
TEST(ParseLrc, BothParsers) {
  const double inf = HUGE_VAL;
  struct Case {
    std::string text;
    Lines client, lookup;
  } cases[] = {
      {"[01:02.5]x", {{62.05, "x"}}, {{62.5, "x"}}},
      {"[01:02.50]x", {{62.5, "x"}}, {{62.5, "x"}}},
      {"[01:02.123]x", {{62.12, "x"}}, {{62.123, "x"}}},
      {"[1:2]x", {{62.0, "x"}}, {}},
      {"[01:02:50]x", {{62.5, "x"}}, {{62.5, "x"}}},
      {"[01:02:345]x", {{62.35, "x"}}, {{62.345, "x"}}},
      {"[0:5]a\n[1000:00]b", {{5.0, "a"}, {60000.0, "b"}}, {}},
      {"[00:01.00][00:03.00]Hi", {{1.0, "Hi"}, {3.0, "Hi"}}, {{1.0, "Hi"}, {3.0, "Hi"}}},
      {"Hello [00:10.00] world", {{10.0, "world"}}, {{10.0, "world"}}},
      {"[\u0661:05]arabic", {{5.0, "arabic"}}, {{5.0, "arabic"}}},
      {"[" + std::string(400, '9') + ":00]far\n[00:01]near", {{1.0, "near"}, {inf, "far"}}, {{1.0, "near"}}},
      {"[00:02]b\n[00:02]a", {{2.0, "b"}, {2.0, "a"}}, {{2.0, "b"}, {2.0, "a"}}},
      {"[00:02.00]a\r\n[00:01.00]b\u2028[00:00.50]c", {{0.5, "c"}, {1.0, "b"}, {2.0, "a"}},
       {{0.5, "c"}, {1.0, "b"}, {2.0, "a"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(innertube::parse_lrc(c.text), c.client) << c.text;
    EXPECT_EQ(parse_lrc(c.text), c.lookup) << c.text;
  }
}

// Both roundings are half away from zero on the exact binary value, as
// Python's decimal ROUND_HALF_UP gives them.
TEST(ParseLrc, RoundingAgainstPythonsDecimal) {
  std::string input, ours;
  for (int m = 0; m < 3; ++m) {
    for (int s = 0; s < 60; s += 7) {
      for (int f = 0; f < 1000; f += 37) {
        const std::string two = fmt::format("{:02d}", f % 100), three = fmt::format("{:03d}", f);
        input += fmt::format("{} {} {} {}\n", m, s, two, three);
        auto a = innertube::parse_lrc(fmt::format("[{:02d}:{:02d}.{}]x", m, s, two));
        auto b = innertube::parse_lrc(fmt::format("[{:02d}:{:02d}.{}]x", m, s, three));
        auto c = parse_lrc(fmt::format("[{:02d}:{:02d}.{}]x", m, s, three));
        ours += py::float_repr(a.at(0).first) + " " + py::float_repr(b.at(0).first) + " " + py::float_repr(c.at(0).first) + "\n";
      }
    }
  }
  const std::string want = testkit::python(R"(
import sys
from decimal import Decimal, ROUND_HALF_UP
def r(x, q):
    return float(Decimal(x).quantize(Decimal(1), rounding=ROUND_HALF_UP)) / q
for line in sys.stdin.read().split("\n")[:-1]:
    m, s, two, three = line.split()
    a = r((float(two) / 100 + (float(m) * 60 + float(s))) * 100, 100)
    b = r((float(three) / 1000 + (float(m) * 60 + float(s))) * 100, 100)
    c = r((float(m) * 60 + float(s + "." + three)) * 1000, 1000)
    print(repr(a), repr(b), repr(c))
)",
                                          input);
  EXPECT_EQ(ours, want);
}

TEST(Overlaps, LooseMatching) {
  struct Case {
    const char* wanted;
    const char* found;
    bool want;
  } cases[] = {
      {"The Beatles", "Beatles", true},  {"Don't Stop", "Dont Stop", true}, {"Let It Be", "Let It Go", false},
      {"Song", "", false},               {"Song", "?!", false},             {"", "Song", false},
      {"Ünïcode Wörd", "wörd", true},    {"ab\u00e7d x", "x ab\u00e7d", true},
      {"abc x", "y abc", false},  // a shared word of 3 characters is not enough
  };
  for (const auto& c : cases) EXPECT_EQ(overlaps(c.wanted, c.found), c.want) << c.wanted << " / " << c.found;
}

// Lower case as Python's str.lower() has it, punctuation as one space each.
TEST(Normalize, AsPythonLowerCasesAndReplaces) {
  const char* samples[] = {"\u0130stanbul", "Stra\u00dfe", "\u039f\u0394\u039f\u03a3", "Don't  Stop!", "  AC/DC  ",
                           "caf\u00e9_\u00c9t\u00e9"};
  for (const char* s : samples) {
    std::string py = testkit::python(
        "import re,sys\n"
        "t=sys.stdin.read().lower()\n"
        "print(re.sub(r'[^\\w\\s\\x1c-\\x1f]',' ',t).strip(),end='')",
        s);
    EXPECT_EQ(normalize(s), py) << s;
  }
}

}  // namespace
}  // namespace accel::lyrics
