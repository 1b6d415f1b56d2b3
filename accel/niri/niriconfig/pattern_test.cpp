/*
 * Holds sub to Python's own re.sub by running the same cases through both and comparing results
 * and error texts; cap is checked against literals. The cases go to the interpreter in one batch,
 * so the answers are matched to them by position.
 */
#include "accel/niri/niriconfig/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

TEST(NiriConfigPattern, SubIsPythonsReSub) {
  struct Case {
    std::string pattern, replacement, text;
    int count;
  };
  // The cases cover counts, Unicode whitespace, empty matches, groups that take no part and bad
  // templates. For (a)|(b) on "ab" the template [\2] gives "[][b]", since group 2 is empty in the
  // first match.
  const std::vector<Case> cases = {
      {R"((?m)^(\s*)gaps\s+\d+)", R"(\1gaps 16)", "layout {\n    gaps 8\n\tgaps 4\n}\n", 0},
      {R"((?m)^(\s*)gaps\s+\d+)", R"(\g<1>gaps 16)", "layout {\n    gaps 8\n\tgaps 4\n}\n", 1},
      {R"(\s+)", "_", "a\x1c\x1d b\xe2\x80\xa8" "c\r\nd\x1f", 0},
      {R"(x*)", R"(<\g<0>>)", "axxb", 0},
      {R"((a)|(b))", R"([\2])", "ab", 0},
      {R"(é+)", R"(\\n\n\t\x)", "caf\xc3\xa9\xc3\xa9!", 0},
      {R"(\bword\b)", "W", "word sword word\xc3\xa9 word", 0},
      {R"(a)", R"(\q)", "a", 0},
      {R"(a)", R"(\2)", "a", 0},
      {R"((a))", R"(\g<x>)", "a", 0},
      {R"(a)", "tail\\", "a", 0},
      {R"(z)", R"(\q)", "no match still checks the template", 0},
  };
  // Each case is four lines, in the order in which the script unpacks them; a new field here needs
  // the script's step of 4 changed too.
  std::vector<std::string> lines_in;
  for (const auto& c : cases) {
    lines_in.push_back(c.pattern);
    lines_in.push_back(c.replacement);
    lines_in.push_back(c.text);
    lines_in.push_back(std::to_string(c.count));
  }
  const std::string out = testkit::python(
      "import re, sys\n"
      "items = [bytes.fromhex(l).decode() for l in sys.stdin.read().split('\\n')[:-1]]\n"
      "for k in range(0, len(items), 4):\n"
      "    p, r, t, n = items[k:k + 4]\n"
      "    try:\n"
      "        got = 'ok ' + re.sub(p, r, t, count=int(n))\n"
      "    except re.error as e:\n"
      "        got = 're.error ' + str(e)\n"
      "    except Exception as e:\n"
      "        got = type(e).__name__ + ' ' + str(e)\n"
      "    print(got.encode().hex())\n",
      testkit::hex_lines(lines_in));
  const auto lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto got = sub(cases[i].pattern, cases[i].replacement, cases[i].text, cases[i].count);
    // Built in the shape the script prints, "ok " and the result or the error's type and message,
    // so a wrong error text fails as a wrong result does.
    const std::string shown = got ? "ok " + *got : got.error().type + " " + got.error().message;
    // Compared as hex because results hold newlines, which would break the one line per case.
    EXPECT_EQ(testkit::hex(shown), lines[i]) << cases[i].pattern << " / " << cases[i].replacement;
  }
}

TEST(NiriConfigPattern, CapGivesTheFirstGroupOfTheFirstMatch) {
  EXPECT_EQ(cap(R"(gaps\s+([0-9.]+))", "layout {\n  gaps 8\n  gaps 16\n}"), "8");
  // The raw string needs a delimiter of its own, as the pattern contains )" and would end a plain
  // one early.
  const std::string quoted = R"re((?m)^[ \t]*layout\s+"([^"]*)")re";
  EXPECT_EQ(cap(quoted, "xkb {\n    layout \"\"\n}"), "");
  EXPECT_EQ(cap(R"(gaps\s+([0-9.]+))", "no such key"), std::nullopt);
  // Group 1 that takes no part in the match counts as nothing found.
  EXPECT_EQ(cap(R"((a)?b)", "b"), std::nullopt);
}

}  // namespace
}  // namespace accel::niriconfig
