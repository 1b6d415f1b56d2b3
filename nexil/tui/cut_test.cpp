#include "nexil/tui/cut.h"

#include <gtest/gtest.h>

namespace nexil::tui {
namespace {

TEST(Cut, FitsTextIntoColumns) {
  struct Case {
    std::string text;
    int width;
    std::string tail;
    std::string want;
  } cases[] = {
      {"hello", 5, "…", "hello"},
      {"hello", 4, "…", "hel…"},
      {"hello", 4, "", "hell"},
      {"hello", 1, "…", "…"},
      {"hello", 0, "…", ""},
      {"", 3, "…", ""},
      // Wide characters are not split: the cut lands before one that
      // would cross the edge.
      {"世界世界", 5, "…", "世界…"},
      {"世界世界", 4, "…", "世…"},
      {"a世b", 2, "", "a"},
      // A grapheme cluster goes whole.
      {"e\u0301e\u0301e\u0301", 2, "…", "e\u0301…"},
      // Escape sequences cost nothing and stay, so styles still close.
      {"\x1b[1mbold\x1b[0m", 4, "…", "\x1b[1mbold\x1b[0m"},
      {"\x1b[1mbold\x1b[0m", 3, "…", "\x1b[1mbo…\x1b[0m"},
      {"ab\x1b[31mcd\x1b[0m", 2, "", "ab\x1b[31m\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cut(c.text, c.width, c.tail), c.want) << c.text << " @" << c.width;
  }
}

TEST(Pad, FillsToColumns) {
  EXPECT_EQ(Pad("ab", 4), "ab  ");
  EXPECT_EQ(Pad("世", 4), "世  ");
  EXPECT_EQ(Pad("\x1b[1mab\x1b[0m", 3), "\x1b[1mab\x1b[0m ");
  EXPECT_EQ(Pad("abcdef", 4), "abcdef");
}

}  // namespace
}  // namespace nexil::tui
