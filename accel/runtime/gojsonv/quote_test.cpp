#include "accel/runtime/gojsonv/quote.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "tests/fixtures/go/oracle.h"

namespace accel::gojsonv {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  base::utf8::append(s, c);
  return s;
}

TEST(GoQuote, Forms) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"\t\"\xE2\x80\x8B\xC3\xA9", "\"\\t\\\"\\u200b\xC3\xA9\""},
      {utf8(0xE0001), "\"\\U000e0001\""},
      {utf8(0x2065), "\"" + utf8(0x2065) + "\""},  // unassigned: printable
      {"\a\b\v\f\r\n\\'", "\"\\a\\b\\v\\f\\r\\n\\\\'\""},
      {"\x1b\x7f\xC2\x80\xC2\xA0\xC2\xA1", "\"\\x1b\\x7f\\u0080\\u00a0\xC2\xA1\""},
      {"a\xFF" "b\xC3", "\"a\\xffb\\xc3\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(go_quote(c.text), c.want) << c.text;
  std::string q;
  quote_into(q, '\'', '\'');
  quote_into(q, '"', '\'');
  quote_into(q, 0xD800, '\'');  // a surrogate, as only a decoded escape can hold it
  EXPECT_EQ(q, "\\'\"\\ud800");
}

TEST(IsPrint, FollowsTheUnicode15List) {
  // Each listed range's ends and their outer neighbours.
  struct Range {
    char32_t lo, hi;
  };
  const Range listed[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const auto& r : listed) {
    EXPECT_FALSE(is_print(r.lo)) << std::hex << static_cast<unsigned>(r.lo);
    EXPECT_FALSE(is_print(r.hi)) << std::hex << static_cast<unsigned>(r.hi);
    EXPECT_TRUE(is_print(r.lo - 1)) << std::hex << static_cast<unsigned>(r.lo - 1);
    EXPECT_TRUE(is_print(r.hi + 1)) << std::hex << static_cast<unsigned>(r.hi + 1);
  }
  EXPECT_FALSE(is_print(0xF0000));
  EXPECT_FALSE(is_print(0x10FFFF));
  EXPECT_TRUE(is_print(0xEFFFF));
  EXPECT_TRUE(is_print(0x2065));
  EXPECT_FALSE(is_print(0xA0));
  EXPECT_FALSE(is_print(0x200B));
  for (char32_t c = 0; c < 0xA1; ++c) EXPECT_EQ(is_print(c), c >= 0x20 && c <= 0x7E) << static_cast<unsigned>(c);
}

// Go's tables are older (Unicode 13): where Go knows a code point, the
// forms must agree; where Go has none, ours is printable except for the
// format characters that later versions added and the two last planes
// (private use, their noncharacters included).
TEST(GoQuote, MatchesGoWhereItsUnicodeAgrees) {
  const auto lines = testkit::split_lines(testkit::go_run("quote.go", ""));
  ASSERT_EQ(lines.size(), 0x110000u);
  auto listed = [](char32_t c) { return c == 0x0890 || c == 0x0891 || (c >= 0x13439 && c <= 0x1343F) || c >= 0xF0000; };
  int shown = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::string& line = lines[c];
    if (line[0] == 's') continue;
    const std::string theirs = line.substr(2);
    const std::string ours = go_quote(utf8(c));
    std::string want = theirs;
    if (line[0] == 'u' && !listed(c)) want = "\"" + utf8(c) + "\"";
    if (ours != want) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << ": " << ours << ", want " << want
                    << " (Go: " << line << ")";
      if (++shown == 20) return;
    }
  }
}

}  // namespace
}  // namespace accel::gojsonv
