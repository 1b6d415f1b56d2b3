// set's own patterns and templates held against Debian's python3: each
// substitution gives the same text over the sample configuration and over
// texts built from Python's separators and line breaks, braces and the
// words the patterns look for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/set.h"
#include "accel/runtime/pyrt/re.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

// The arguments of one re.sub call, shared by both engines; a count of 0 replaces every match, 1
// the first match alone.
struct Case {
  std::string pattern, replacement;
  int count;
};

std::vector<std::string> corpus() {
  std::vector<std::string> texts;
  for (const char* name : {"config.d/60-animations.kdl", "config.d/30-window-rules.kdl"})
    texts.push_back(testkit::read_file(testkit::fixture("niri") / name));
  static const std::vector<std::string> fragments = {
      " ",        "\t",          "\n",        "\r\n",      "\x1c",      "\x1f",         "\xe2\x80\xa8",
      "\xc2\x85", "\xc2\xa0",    "{",         "}",         "//",        "animations",   "spring",
      "spring ",  "stiffness=",  "damping-ratio=", "800",  "1.0",       ".",            "window-close",
      "recent-windows-close",    "window-rule", "match",   "is-active", "=",            "false",
      "opacity",  "0.9",         "draw-border-with-background", "true", "\xc3\xa9",    "x",
  };
  // The fixed seed gives a build the same texts on each run, so a mismatch can be reproduced.
  std::mt19937 rng(37);
  // The shapes the patterns look for, with white space of every kind
  // Python knows (and U+00A0, which \s takes but a line end is not) between
  // the words.
  static const std::vector<std::string> spaces = {" ", "\t", "\n", "\r\n", "\x0b", "\x1c", "\x1f",
                                                  "\xe2\x80\xa8", "\xc2\x85", "\xc2\xa0", "\xe3\x80\x80"};
  // Gives from `least` to `least` + 2 separators: ws(0) may be empty, so words can touch, while
  // ws(1) keeps at least one between them.
  const auto ws = [&](unsigned least) {
    std::string out;
    for (unsigned n = least + rng() % 3; n > 0; --n) out += spaces[rng() % spaces.size()];
    return out;
  };
  // "." and "1.0.0" are no numbers, yet [0-9.]+ takes them whole; "x" and the empty string give it
  // nothing to match.
  const auto number = [&] { return std::vector<std::string>{"0.9", "1", ".", "1.0.0", "x", ""}[rng() % 6]; };
  for (int k = 0; k < 60; ++k) {
    // Odd k gives "recent-animations", which the head patterns match too, as nothing in them asks
    // for a word's start.
    texts.push_back("// x\n" + std::string(k % 2 ? "recent-" : "") + "animations" + ws(0) + "{" + ws(0) + "\n" + ws(0) +
                    "slowdown 1\n}" + ws(0));
    // With k a multiple of 3 the rule says true and is no dimmed rule. The second rule, for k a
    // multiple of 4, offers an opacity that [^}]* must not reach across the closing brace.
    texts.push_back("window-rule" + ws(0) + "{" + ws(0) + "match" + ws(1) + "is-active" + ws(0) + "=" + ws(0) +
                    (k % 3 ? "false" : "true") + ws(0) + "\n" + ws(0) + "opacity" + ws(1) + number() + ws(0) + "}" +
                    (k % 4 ? "" : "\nwindow-rule { opacity 0.5 }"));
    // Two border lines test that count 0 goes on past the first match. For even k nothing but
    // ws(0) may put a line break before the second, so it often fails the pattern's ^.
    texts.push_back("window-rule {\n" + std::string(k % 3 ? " \t" : "") + "draw-border-with-background" + ws(1) +
                    number() + ws(0) + (k % 2 ? "\n" : "") + "\t draw-border-with-background" + ws(0) + "true\n}");
    // "recent-windows-close" does not contain "window-close", so the type pattern must leave odd k
    // alone. The repeated stiffness= checks that each setting on the line is replaced.
    texts.push_back("    " + std::string(k % 2 ? "recent-windows-close" : "window-close") + ws(0) + "{" +
                    ws(0) + "spring" + ws(1) + "damping-ratio=" + number() + ws(1) + "stiffness=" + number() +
                    ws(0) + "stiffness=" + number() + ws(0) + "}");
  }
  // Up to 16 fragments joined at random also form near misses that the shaped texts above do not.
  for (int k = 0; k < 400; ++k) {
    std::string t;
    const unsigned length = 1 + rng() % 16;
    for (unsigned i = 0; i < length; ++i) t += fragments[rng() % fragments.size()];
    texts.push_back(std::move(t));
  }
  return texts;
}

// One Python process answers for every pair of pattern and text: 10 cases over 2 + 240 + 400 texts
// make 6420 lines. Both sides must therefore print one line per pair in the same order.
TEST(NiriSetPython, PatternsAndTemplatesMatchPythonsRe) {
  const std::vector<Case> cases = {
      {std::string(detail::kAnimationsHead), "\\g<1>\n    window-open {\n        off\n    }\n", 1},
      {std::string(detail::kAnimationsHead), "\\g<1>\n    window-open {\n        spring stiffness=800\n    }\n", 1},
      {std::string(detail::kAnimationsBrace), "\\g<1>\n    x {\n    }\n", 1},
      {std::string(detail::kSpringLine), "<\\g<0>|\\g<1>>", 1},
      {detail::pattern(detail::kSpringSetting, "stiffness"), "stiffness=900", 0},
      {detail::pattern(detail::kSpringSetting, "damping-ratio"), "damping-ratio=0.5", 0},
      {detail::pattern(detail::kTypeHead, "window-close"), "\\g<1>\n        spring epsilon=0.001", 1},
      {std::string(detail::kBorderLine), "", 0},
      {std::string(detail::kDimmedRule), "<\\g<1>|\\g<2>>", 1},
      {std::string(detail::kDimmedOpacity), "\\g<1>\\g<2>0.5", 1},
  };
  const std::vector<std::string> texts = corpus();
  std::string input, ours;
  for (const Case& c : cases) {
    const pyrt::Regex regex = pyrt::re(c.pattern);
    for (const std::string& text : texts) {
      // Each field marked, so that an empty one stays a field.
      input += "h" + testkit::hex(c.pattern) + " h" + testkit::hex(c.replacement) + " " + std::to_string(c.count) +
               " h" + testkit::hex(text) + "\n";
      auto done = pyrt::sub(regex, c.replacement, text, c.count);
      ASSERT_TRUE(done) << c.pattern;
      ours += testkit::hex(*done) + "\n";
    }
  }
  // Hex keeps the texts' own spaces and line breaks away from split(). Decoding to str before
  // matching gives \s its Unicode meaning, which the corpus relies on.
  const std::string theirs = testkit::python(R"py(
import re, sys
for line in sys.stdin:
    p, r, n, t = line.split()
    d = lambda h: bytes.fromhex(h[1:]).decode('utf-8')
    print(re.sub(d(p), d(r), d(t), count=int(n)).encode('utf-8').hex())
)py",
                                             input);
  const auto a = testkit::split_lines(ours), b = testkit::split_lines(theirs);
  // The sizes must agree before the loop indexes both lists; one line lost or added would pair
  // answers with the wrong inputs.
  ASSERT_EQ(a.size(), b.size());
  const auto in = testkit::split_lines(input);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << in[i];
}

}  // namespace
}  // namespace accel::niriconfig
