#include "nexil/ui/textwidth.h"

#include <gtest/gtest.h>

namespace nexil::ui {
namespace {

TEST(DisplayWidth, WideCombiningAndEscapes) {
  struct Case {
    const char* text;
    int width;
  };
  const Case cases[] = {
      {"", 0},
      {"hello", 5},
      {"日本語", 6},                               // East Asian wide
      {"ｈｉ", 4},                                 // fullwidth Latin
      {"e\xcc\x81", 1},                            // e + combining acute
      {"a\xcc\x81\xcc\xa7z", 2},                   // two combining marks on one base
      {"👍", 2},
      {"👍🏽", 2},                                  // skin tone modifier joins the cluster
      {"👩\u200d👩\u200d👧", 2},                    // one ZWJ family
      {"\x1b[1;38;2;1;2;3mbold\x1b[0m", 4},        // SGR counts nothing
      {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x07", 4},  // OSC hyperlink
      {"╭──╮", 4},
      {"▸ ✓ ·", 5},
      {"a\xffz", 3},                               // a stray byte shows as one column
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(WrapLine, BreaksAtBlanksThenInsideWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(WrapLine("the quick brown fox", 10), (V{"the quick", "brown fox"}));
  EXPECT_EQ(WrapLine("abcdefghij", 4), (V{"abcd", "efgh", "ij"}));
  EXPECT_EQ(WrapLine("ab abcdefghij", 4), (V{"ab", "abcd", "efgh", "ij"}));
  EXPECT_EQ(WrapLine("日本語テキスト", 5), (V{"日本", "語テ", "キス", "ト"}));  // a wide character never splits
  EXPECT_EQ(WrapLine("", 5), (V{""}));
  EXPECT_EQ(WrapLine("short", 0), (V{"short"}));
  EXPECT_EQ(WrapLine("\x1b[1mbold\x1b[0m text", 4), (V{"\x1b[1mbold\x1b[0m", "text"}));
}

TEST(FirstUnit, EscapeClusterOrStrayByte) {
  TextUnit esc = FirstUnit("\x1b[31mred");
  EXPECT_EQ(esc.size, 5u);
  EXPECT_EQ(esc.width, 0);
  EXPECT_TRUE(esc.escape);
  TextUnit accented = FirstUnit("e\xcc\x81x");  // e and a combining acute: one cluster
  EXPECT_EQ(accented.size, 3u);
  EXPECT_EQ(accented.width, 1);
  EXPECT_FALSE(accented.escape);
  TextUnit wide = FirstUnit("日本");
  EXPECT_EQ(wide.size, 3u);
  EXPECT_EQ(wide.width, 2);
  TextUnit stray = FirstUnit("\xff" "a");
  EXPECT_EQ(stray.size, 1u);
  EXPECT_EQ(stray.width, 1);
  EXPECT_EQ(FirstUnit("").size, 0u);
}

}  // namespace
}  // namespace nexil::ui
