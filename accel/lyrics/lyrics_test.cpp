/*
 * Checks parse_lrc and overlaps against tables of expected results, and normalize against what
 * Python computes from the same text, so that last test needs a Python interpreter to run.
 */
#include "accel/lyrics/lyrics.h"

#include <gtest/gtest.h>

#include "tests/testkit/python.h"

namespace accel::lyrics {
namespace {

using Lines = std::vector<std::pair<double, std::string>>;

// A line with several stamps gives one entry for each, and entries come out by time with ties in
// input order, hence "late" before "Hi" at 3.0. Times are compared as exact doubles.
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
  // U+0130 lowers to i and a combining dot, which the pattern turns into a space, giving "i
  // stanbul"; the capital sigma at a word's end tests the final form.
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
