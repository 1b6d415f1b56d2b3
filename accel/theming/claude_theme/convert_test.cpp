/*
 * Checks the conversions against Python itself where Python defines the behaviour, and against
 * fixed texts elsewhere. The oracle tests write one input per line to a Python process, read one
 * line back for each, and compare in the same order. An input must therefore never span two lines,
 * and the script must print exactly one line even when it catches an exception.
 */
#include "accel/theming/claude_theme/convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "accel/runtime/py/json.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::claude_theme {
namespace {

// Folds both results into one string shaped like the oracle's output, either the JSON text or
// "Type: message", so that a single comparison covers success and failure.
std::string outcome(const std::expected<const py::Json*, pyrt::Exc>& r) {
  if (!r) return r.error().type + ": " + r.error().message;
  std::string out;
  py::dumps_into(**r, out);
  return out;
}

// The former script's subscripting, by Debian's Python: each value's
// d['term5'] (or its exception).
TEST(ClaudeConvert, ItemFailsAsPythonSubscriptingDoes) {
  // The first two documents are objects with and without the key, then come a string and a list
  // with their own messages, and the rest reach the default branch that names the type.
  const std::vector<std::string> docs = {R"({"term5": "#aabbcc", "x": 1})", R"({"term0": "#000000"})", R"("text")",
                                         R"([1, 2])", "null", "true", "7", "1.5"};
  std::string input;
  for (const auto& d : docs) input += d + "\n";
  const std::string oracle = testkit::python(R"(
import json, sys
for line in sys.stdin:
    v = json.loads(line)
    try:
        print(json.dumps(v['term5']))
    except Exception as e:
        print(type(e).__name__ + ': ' + (repr(e.args[0]) if isinstance(e, KeyError) else str(e)))
)",
                                             input);
  std::istringstream lines(oracle);
  for (const auto& d : docs) {
    std::string expected;
    std::getline(lines, expected);
    auto doc = py::parse_document(d);
    ASSERT_TRUE(doc) << d;
    EXPECT_EQ(outcome(item(*doc, "term5")), expected) << d;
  }
}

// What int("FF" + x.lstrip("#"), 16) accepts, its value to 32 bits, and
// the ValueError and AttributeError texts, by Debian's Python.
TEST(ClaudeConvert, ToHctReadsColoursAsPythonsIntDoes) {
  // The "FF" prefix decides some of these: "#_1d2021" is accepted because its underscore then
  // stands between digits, while "#1D2021_" still ends in one and is refused. The values from 12
  // on are not strings and fail at lstrip.
  const std::vector<std::string> values = {
      R"("#1d2021")", R"("1D2021")", R"("##1D2021")", R"("#1D2021 ")", R"(" #1D2021")", R"("#1D_2021")",
      R"("#1D2021_")", R"("#1D__2021")", R"("#1D 2021")", R"("#")", R"("#123456789abc")", R"("#1d2021\n")",
      R"("#_1d2021")", R"("#0x1d2021")", R"("#1D202G")", R"("#é")", R"("")", "12", "null", "true", "[]", "{}"};
  std::string input;
  // The "\n" inside one of the raw literals is a JSON escape of two characters, so it does not
  // break the line here and becomes a newline only once parsed.
  for (const auto& v : values) input += v + "\n";
  const std::string oracle = testkit::python(R"(
import json, sys
for line in sys.stdin:
    v = json.loads(line)
    try:
        print(int('FF' + v.lstrip('#'), 16) & 0xFFFFFFFF)
    except Exception as e:
        print(type(e).__name__ + ': ' + str(e))
)",
                                             input);
  std::istringstream lines(oracle);
  for (const auto& v : values) {
    std::string expected;
    std::getline(lines, expected);
    auto doc = py::parse_document(v);
    ASSERT_TRUE(doc) << v;
    auto c = to_hct(*doc);
    std::string got = c ? std::to_string(c->argb) : c.error().type + ": " + c.error().message;
    EXPECT_EQ(got, expected) << v;
    if (c) {
      // The oracle knows only the integer, so hue and tone are compared with a colour built
      // directly from it.
      colour::Hct direct = colour::Hct::from_int(c->argb);
      EXPECT_EQ(c->hue, direct.hue);
      EXPECT_EQ(c->tone, direct.tone);
    }
  }
}

// hct_hex clamps before solving; the solver itself is the reference
// script's (step by step the same as the former colour script).
TEST(ClaudeConvert, HctHexClampsAndSolvesAsTheReference) {
  struct Case {
    double h, c, t;
    double ch, ct;  // what is solved
  } cases[] = {
      {30, 20, 120, 20, 100}, {200, -5, 40, 0, 40}, {282.5, 36, 74, 36, 74},
      {95, 14, -7, 14, 0},    {0, 60, 50, 60, 50},  {359.9, 8, 21, 8, 21},
  };
  std::string input;
  // "%a" writes a double in hexadecimal without rounding, so the reference solves for exactly the
  // same numbers, 282.5 and 359.9 included.
  auto hex = [](double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return std::string(buf);
  };
  // The reference gets the values already clamped, while hct_hex below gets the raw ones. For {30,
  // 20, 120} it solves tone 100, and a match shows that hct_hex clamped to the same.
  for (const auto& c : cases) input += hex(c.h) + " " + hex(c.ch) + " " + hex(c.ct) + "\n";
  testkit::Sandbox box;
  testkit::RunOptions opts;
  opts.stdin_text = input;
  auto r = box.run(testkit::kPython, {testkit::fixture("colour/hct_reference.py").string(), "solve"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (const auto& c : cases) {
    unsigned long argb = 0;
    ASSERT_TRUE(lines >> argb);
    char want[8];
    std::snprintf(want, sizeof want, "#%06lX", argb & 0xFFFFFFul);
    EXPECT_EQ(hct_hex(c.h, c.c, c.t), want) << c.h << " " << c.c << " " << c.t;
  }
  EXPECT_EQ(hct_hex(10, 20, 120), hct_hex(10, 20, 100));
  EXPECT_EQ(hct_hex(10, -5, 50), hct_hex(10, 0, 50));
}

TEST(ClaudeConvert, RetoneKeepsHueAndScalesChroma) {
  auto from = colour::Hct::from_int(0xFF458588);
  auto r = retone("#458588", 70, 0.5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, hct_hex(from.hue, from.chroma * 0.5, 70));
  // The message quotes the text as it was parsed, with "FF" in front and the "#" gone, not the
  // argument as given.
  auto bad = retone("#45 588", 70, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid literal for int() with base 16: 'FF45 588'");
}

// Slots 7 and 8 are where the bright names begin; 8 starts again at black and 15 is the last valid
// slot.
TEST(ClaudeConvert, AnsiNames) {
  EXPECT_EQ(ansi(0), "ansi:black");
  EXPECT_EQ(ansi(4), "ansi:blue");
  EXPECT_EQ(ansi(8), "ansi:blackBright");
  EXPECT_EQ(ansi(9), "ansi:redBright");
  EXPECT_EQ(ansi(15), "ansi:whiteBright");
}

}  // namespace
}  // namespace accel::claude_theme
