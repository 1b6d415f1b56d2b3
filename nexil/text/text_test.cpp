#include "nexil/text/text.h"

#include <gtest/gtest.h>

namespace nexil::text {
namespace {

using V = std::vector<std::string>;

TEST(Text, TrimSpaceTakesOnlyASCIIWhiteSpace) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {" \t\n\r\v\fword\f\v\r\n\t ", "word"},
      {"  two words  ", "two words"},
      {"\xC2\xA0nbsp\xC2\xA0", "\xC2\xA0nbsp\xC2\xA0"},  // U+00A0 is not ASCII space
      {"\x1c" "x", "\x1c" "x"},
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(Text, LowerASCIILeavesOtherBytes) {
  EXPECT_EQ(lowerASCII("OverView-AZ@[`{"), "overview-az@[`{");
  EXPECT_EQ(lowerASCII("\xC3\x84rger \xFF"), "\xC3\x84rger \xFF");  // Ä and a stray byte unchanged
}

TEST(Text, SplitLinesKeepsEveryLine) {
  struct Case {
    std::string_view in;
    V lines;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb", {"a\r", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitLines(c.in), c.lines) << testing::PrintToString(std::string(c.in));
}

TEST(Text, JoinWordsWithSingleBlanks) {
  EXPECT_EQ(joinWords(V{}), "");
  EXPECT_EQ(joinWords(V{"one"}), "one");
  EXPECT_EQ(joinWords(V{"a", "", "b c"}), "a  b c");
}

}  // namespace
}  // namespace nexil::text
