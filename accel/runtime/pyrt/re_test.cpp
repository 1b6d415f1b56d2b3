/*
 * Checks the regular expression wrapper, in part against a real Python interpreter. Tables of
 * patterns, templates and texts go to a script as hex, and the lines it prints are compared with
 * the results of sub() and template_text(), errors included. Other tests hold fixed expectations
 * for template parsing, match offsets and refused patterns. Searches of a Subject are measured
 * against searches of the same text as a plain view, so the two paths must agree at every offset
 * tried.
 */
#include "accel/runtime/pyrt/re.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "base/utf8.h"
#include "tests/testkit/python.h"

namespace accel::pyrt {
namespace {

// Arguments of one substitution, given alike to sub() and to Python's re.sub, so a new row needs
// no expected value.
struct SubCase {
  std::string pattern, repl, text;
  int count;
};

TEST(Sub, MatchesReSub) {
  // Some literals are split, as in "\x1c" "c", because a hex escape takes in every hex digit that
  // follows it. Rows worth tracing: "\\1012" is octal 101, "A", and then a plain "2"; "\\18" takes
  // both digits and asks for group 18; "\\400" is 256, above the limit of 255. The row with text
  // "xyz" matches nothing and still fails, since the template is parsed before the first search.
  const std::vector<SubCase> cases = {
      {"(a)|b", "[\\1]", "ab", 0},
      {"(a)|b", "[\\1]", "ab", 1},
      {"x*", "-", "abxd", 0},
      {"", "-", "abc", 0},
      {"", "-", "", 0},
      {"a|", "<\\g<0>>", "baac", 0},
      {"|a", "<\\g<0>>", "baac", 0},
      {"\\b", "|", "hello world", 0},
      {"(\\w+) (\\w+)", "\\2 \\1", "hello world foo bar", 0},
      {"(\\w+)", "\\g<1>\\g<+1>", "ab cd", 1},
      {"(a)(b)?", "[\\2]", "a ab", 0},
      {"o", "\\n\\t\\\\\\a\\b\\f\\v\\r", "foo", 0},
      {"o", "\\0\\01\\012\\0123", "o", 0},
      {"o", "\\101\\1012", "o", 0},
      {"o", "\\-\\.\\ \\\xc3\xa9", "o", 0},
      {"(o)", "\\18", "o", 0},
      {"(o)", "\\10", "o", 0},
      {"(o)", "\\2", "o", 0},
      {"o", "\\1", "xyz", 0},
      {"(o)", "\\400", "o", 0},
      {"o", "\\q", "o", 0},
      {"o", "x\\", "o", 0},
      {"o", "\xc3\xa9\xc3\xa9\\", "o", 0},
      {"o", "\\g1", "o", 0},
      {"o", "\\g<0>\\g<00>", "o", 0},
      {"(o)", "\\g<2>", "o", 0},
      {"(o)", "\\8", "o", 0},
      {"\xc3\xa9", "e", "caf\xc3\xa9 \xc3\xa9t\xc3\xa9", 0},
      {"\\s+", "_", "a \t\n\x0b\x0c\r\x1c\x1d\x1e\x1f\xc2\x85\xc2\xa0\xe3\x80\x80\xe2\x80\xa8" "b\xe2\x80\x8b" "c", 0},
      {"[\\s,]+", ";", "a, b,\x1c" "c", 0},
      {"\\S+", "<\\g<0>>", "a\x1f" "b", 0},
      {"^\\s*#.*$", "", "x\n  # comment\ny", 0},
      {"(?m)^\\s*#.*$", "", "x\n  # comment\ny", 0},
      {"a.c", "X", "a\nc abc", 0},
      {"$", "!", "line\n", 0},
      {"(\\d+)", "<\\1>", "a1b22c333", 2},
      {"\\w", ".", "\xc3\xa9\xe4\xb8\xad_1", 0},
      {"(?i)straße", "x", "STRASSE straße STRAẞE", 0},
      {"[^\\s]+", "<\\g<0>>", "ab\x1c" "cd e", 0},
      {"\\\\s", "X", "a\\sb s", 0},
      {"[\\]\\s]+", "_", "a] \x1d" "b", 0},
      {"[]\\s]+", "_", "a] \x1d" "b", 0},
      {"\\S", "", "a\x1c" "b", 0},
      {"(o)", "\\g<3>", "o", 0},
      {"(o)", "\\g<+2>", "o", 0},
      {"(o)", "\\g<007>", "o", 0},
      {"(?m)^", ">", "a\nb\n", 0},
      {"(?m)^\\s*$", "<>", "x\n\n", 0},
      {"(?m)^(\\s*)", "[\\1]", "  a\n", 0},
      {"(?m)$", "!", "a\nb\n", 0},
      {"^", ">", "a\n", 0},
  };
  // Hex keeps spaces and newlines inside a field from breaking the line format. An empty field
  // survives too, as the script splits on single spaces: pattern "", template "-", text "" and
  // count 0 travel as " 2d  0".
  std::string input;
  for (const auto& c : cases)
    input += testkit::hex(c.pattern) + " " + testkit::hex(c.repl) + " " + testkit::hex(c.text) + " " +
             std::to_string(c.count) + "\n";
  // The script must print exactly one line per case, failures included, because answers are paired
  // with cases by position. Its [:-1] drops the empty piece after the last newline.
  auto lines = testkit::split_lines(testkit::python(R"(
import re, sys
for line in sys.stdin.read().split("\n")[:-1]:
    p, r, t, c = line.split(" ")
    p, r, t = (bytes.fromhex(x).decode() for x in (p, r, t))
    try:
        print("OK " + re.sub(p, r, t, count=int(c)).encode().hex())
    except re.error as e:
        print("re.error: " + str(e))
    except IndexError as e:
        print("IndexError: " + str(e))
)",
                                                    input));
  // Must stop the test on a mismatch: the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    auto r = sub(re(c.pattern), c.repl, c.text, c.count);
    std::string got = r ? "OK " + testkit::hex(*r) : r.error().type + ": " + r.error().message;
    EXPECT_EQ(got, lines[k]) << "re.sub(" << c.pattern << ", " << c.repl << ", " << c.text << ")";
  }
}

TEST(Template, GroupNamesMustBeNumbers) {
  // Named groups are not used by the ports; any name that is not a number
  // is an unknown group, and an unclosed \g< is a missing <.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"\\g<name>", 1, "IndexError: unknown group name 'name'"},
      {"\\g<>", 1, "IndexError: unknown group name ''"},
      {"\\g<+>", 1, "IndexError: unknown group name '+'"},
      {"\\g<-1>", 1, "IndexError: unknown group name '-1'"},
      {"\\g<1_0>", 20, "IndexError: unknown group name '1_0'"},
      {"ab\\g<1", 1, "re.error: missing < at position 4"},
      {"\\g", 1, "re.error: missing < at position 2"},
      {"\\g<99999999999999999999>", 1, "re.error: invalid group reference 99999999999999999999 at position 3"},
  };
  // The row with 20 groups shows that "1_0" is refused for its underscore, since ten would be in
  // range. The 20-digit number exceeds the nine digits that are converted, so it is refused
  // without any arithmetic. Positions count from the backslash: in "ab\\g<1" it stands at 2, and
  // the missing < is reported at 4.
  for (auto [repl, groups, want] : cases) {
    auto r = template_(repl, groups);
    ASSERT_FALSE(r) << repl;
    EXPECT_EQ(r.error().type + ": " + r.error().message, want) << repl;
  }
}

TEST(Template, Pieces) {
  auto p = template_("a\\1b\\g<2>", 2);
  ASSERT_TRUE(p);
  // Literal text is gathered until a group reference flushes it, and an empty literal is not
  // stored, so nothing follows the last group.
  ASSERT_EQ(p->size(), 4u);
  EXPECT_EQ((*p)[0].literal, "a");
  EXPECT_EQ((*p)[1].group, 1);
  EXPECT_EQ((*p)[2].literal, "b");
  EXPECT_EQ((*p)[3].group, 2);
  // Group 0 is accepted even with a group count of 0, and template_text() then leaves it out of
  // the result.
  EXPECT_EQ(*template_text("x\\g<0>\\ty"), "x\ty");
  auto bad = template_text("\\1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid group reference 1 at position 1");
  // A backslash before a character that is neither a letter nor a digit stays in the output.
  EXPECT_EQ(*template_text("\\-"), "\\-");
  EXPECT_EQ(template_text("ab\\").error().message, "bad escape (end of pattern) at position 2");
  EXPECT_EQ(template_text("\\q").error().message, "bad escape \\q at position 0");
}

// A template with bytes that are not UTF-8 reads as Python reads the text
// decoded with 'replace': the stray bytes are characters of their own in
// positions, and never hide the escape after them.
TEST(Template, IllFormedBytesAreCharactersOfTheirOwn) {
  // A cut-off sequence such as E2 82 counts as one character, which puts the backslash after it at
  // position 1. The encoded surrogate ED A0 80 counts as three, so there the backslash is at 3.
  const std::vector<std::string> repls = {"\xE2\x82\\q", "\xF0\x9F\\1", "\x80\x80\\t\xFF", "a\xC3\\g<x>",
                                          "\xED\xA0\x80\\", "\xE2\x82\\n\xE2\x82\xAC"};
  auto lines = testkit::split_lines(testkit::python(R"(
import re, sys
for line in sys.stdin.read().split("\n")[:-1]:
    r = bytes.fromhex(line).decode("utf-8", "replace")
    try:
        print("OK " + re.sub("x", r, "x").encode().hex())
    except re.error as e:
        print("re.error: " + str(e))
    except IndexError as e:
        print("IndexError: " + str(e))
)",
                                                    testkit::hex_lines(repls)));
  ASSERT_EQ(lines.size(), repls.size());
  for (std::size_t k = 0; k < repls.size(); ++k) {
    auto r = template_text(repls[k]);
    // template_text() passes stray bytes through unchanged, so they are replaced here before the
    // comparison with Python's decoded text.
    std::string got = r ? "OK " + testkit::hex(base::utf8::lossy(*r, base::utf8::Replace::MaximalSubpart))
                        : r.error().type + ": " + r.error().message;
    EXPECT_EQ(got, lines[k]) << testkit::hex(repls[k]);
  }
}

TEST(Re, SearchAndMatch) {
  Regex r = re("(\\d+)(x)?");
  EXPECT_EQ(r.group_count(), 2);
  // A Match keeps a view of the searched text, not a copy. The literal outlives it; a temporary
  // string would not.
  auto m = r.search("ab 12 34x", 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group(1), "12");
  EXPECT_EQ(m->group(2), std::nullopt);
  EXPECT_EQ(m->start(), 3u);
  // Continues from offset 5, just after "12", and finds "34x" at 6.
  auto next = r.search("ab 12 34x", m->end());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next->group(0), "34x");
  EXPECT_FALSE(r.match("ab 12", 0));
  EXPECT_TRUE(r.match("ab 12", 3));
  EXPECT_FALSE(r.search("no digits"));
  EXPECT_TRUE(re("\\s").search("\x1e"));
  EXPECT_FALSE(re("\\s").search("\xe2\x80\x8b"));
  EXPECT_TRUE(re("\\Q\\s\\E").search("a\\sb"));  // quoted text is not widened
  // The inner [:alpha:] must not end the class, or the \s behind it would be expanded as if it
  // stood outside. The match covers a, b, U+001C and c, hence the end at 4.
  auto posix = re("[[:alpha:]\\s]+").search("ab\x1c" "c!");
  ASSERT_TRUE(posix);
  EXPECT_EQ(posix->end(), 4u);
  // Text that is not UTF-8 is searched, not refused.
  EXPECT_TRUE(re("b").search("a\xff" "b"));
}

// A search of a Subject finds what a search of its text finds, wherever the
// text is not UTF-8 and wherever the search starts, the inside of a
// character and the end included.
TEST(Re, SubjectSearchesAsTheText) {
  const std::string e_acute = "\xc3\xa9";
  const struct {
    const char* pattern;
    std::string text;
  } cases[] = {
      {"b+", "ab" + e_acute + "bb\nb"},
      {"(?m)^\\s*b$", "a\n  b\n" + e_acute + "b\nb"},
      {"(?<=\xc3\xa9)b", "xb" + e_acute + "b" + e_acute + "bb"},
      {"b+", "ab\xff" "bb"},
      {"b+", "a\xc3" "bb"},
      {"\\s", "a \xe2\x80\xa8 b\x1c"},
      {"x?", e_acute + "a"},
  };
  for (const auto& c : cases) {
    const Regex r = re(c.pattern);
    // Holds only a view, so the table's string has to outlive it.
    const Subject subject(c.text);
    EXPECT_EQ(subject.valid(), base::utf8::valid(c.text));
    // Runs one past the end, where both searches must find nothing. Offsets inside a character
    // make the Subject search fall back to the checked one. In the lookbehind case a search from 4
    // must still see the é before it, so the whole text is passed along with the offset.
    for (std::size_t pos = 0; pos <= c.text.size() + 1; ++pos) {
      const auto want = r.search(c.text, pos);
      const auto got = r.search(subject, pos);
      ASSERT_EQ(got.has_value(), want.has_value()) << c.pattern << " at " << pos;
      if (!want) continue;
      EXPECT_EQ(got->start(), want->start()) << c.pattern << " at " << pos;
      EXPECT_EQ(got->end(), want->end()) << c.pattern << " at " << pos;
    }
  }
}

TEST(Re, WhiteSpaceIsPythonsForEveryCharacter) {
  // Every code point but the surrogates, once: what is left after taking
  // out the runs of non-space is Python's white space, in order, and
  // taking out the runs of space leaves the same length as Python's.
  std::string all;
  // Surrogates are left out because they have no valid UTF-8 form, and Python's encode() would
  // raise on them.
  for (char32_t c = 0; c < 0x110000; ++c)
    if (c < 0xD800 || c > 0xDFFF) base::utf8::append(all, c);
  // Python builds the same text itself, so no input is sent. The order of the six printed lines is
  // the order of the checks below.
  const auto lines = testkit::split_lines(testkit::python(R"(
import re
t = ''.join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)
for p in (r'\S+', r'[^\s]+', r'[^\s\d]+'):
    print(re.sub(p, '', t).encode().hex())
for p in (r'\s+', r'[\s]+', r'[x\s]+'):
    print(len(re.sub(p, '', t).encode()))
)"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(testkit::hex(*sub(re("\\S+"), "", all)), lines[0]);
  EXPECT_EQ(testkit::hex(*sub(re("[^\\s]+"), "", all)), lines[1]);
  EXPECT_EQ(testkit::hex(*sub(re("[^\\s\\d]+"), "", all)), lines[2]);
  // Both lengths are in UTF-8 bytes, not characters.
  EXPECT_EQ(std::to_string(sub(re("\\s+"), "", all)->size()), lines[3]);
  EXPECT_EQ(std::to_string(sub(re("[\\s]+"), "", all)->size()), lines[4]);
  EXPECT_EQ(std::to_string(sub(re("[x\\s]+"), "", all)->size()), lines[5]);
}

TEST(Re, PatternThatDoesNotCompileIsADefect) { EXPECT_THROW(re("(unclosed"), std::logic_error); }

TEST(PyrtRe, TryReRefusesWithoutThrowing) {
  // In "[^])" the bracket right after ^ is a literal, so that class never closes. The last pattern
  // has its range reversed, as "a{2,1}" has its bounds.
  for (const char* bad : {"[", "(", "a{2,1}", "^(?s:[^])\\z", "[z-a]"}) EXPECT_FALSE(try_re(bad).has_value()) << bad;
  const auto good = try_re(R"(a\sb)");
  ASSERT_TRUE(good.has_value());
  // U+001C matches only if try_re() widens \s as re() does.
  EXPECT_TRUE(good->search("xa\x1c" "b"));
  EXPECT_THROW(re("["), std::logic_error);
}

}  // namespace
}  // namespace accel::pyrt
