#include "accel/runtime/net/quote.h"

#include <gtest/gtest.h>

namespace accel::net {
namespace {

TEST(Quote, PercentEncodesAllButUnreservedAndSafe) {
  struct Case {
    const char* text;
    const char* safe;
    const char* want;
  } cases[] = {
      {"a b/c", "/", "a%20b/c"},
      {"a b/c", "", "a%20b%2Fc"},
      {"\xC3\xA9", "", "%C3%A9"},
      {"", "", ""},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"q=1&r=2", "=&", "q=1&r=2"},
      {"100%+\n", "", "100%25%2B%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text, c.safe), c.want) << c.text;
  EXPECT_EQ(quote(std::string_view("\x00\xff", 2)), "%00%FF");
}

TEST(Quoted, EscapesAndDropsLineBreaks) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"", R"("")"},
      {"one\r\ntwo\nthree\r", R"("onetwothree")"},
      {"\\\"", R"("\\\"")"},
      // A backslash before an n is two characters, never a line feed once
      // curl reads its escapes back.
      {"a\\nb", R"("a\\nb")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace accel::net
