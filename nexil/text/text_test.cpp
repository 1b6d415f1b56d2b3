/*
 * Checks the text helpers against inputs with known results, many of them in tables. A failing
 * table input is printed through PrintToString, which makes control characters and stray bytes
 * readable.
 */
#include "nexil/text/text.h"

#include <gtest/gtest.h>

namespace nexil::text {
namespace {

using V = std::vector<std::string>;

TEST(Text, TrimSpaceTakesOnlyASCIIWhiteSpace) {
  // The first case has all six white space characters at both ends. The byte 0x1c is a control
  // character outside those six and stays.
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

TEST(Text, FieldsSplitAtRunsOfASCIIWhiteSpace) {
  using W = std::vector<std::string_view>;
  // The fourth case has runs of mixed white space, where splitting at every single character would
  // give empty words.
  struct Case {
    std::string_view in;
    W words;
  } cases[] = {
      {"", {}},
      {" \t\n\r\v\f", {}},
      {"one", {"one"}},
      {"  a\tb \r\n c\v\fd  ", {"a", "b", "c", "d"}},
      {"\xC2\xA0x y", {"\xC2\xA0x", "y"}},  // U+00A0 is no ASCII space
  };
  for (const Case& c : cases) EXPECT_EQ(fields(c.in), c.words) << testing::PrintToString(std::string(c.in));
}

TEST(Text, LowerASCIILeavesOtherBytes) {
  // The characters @ [ ` { are the ASCII neighbours of the two letter ranges, so a bound that is
  // off by one shows up here.
  EXPECT_EQ(lowerASCII("OverView-AZ@[`{"), "overview-az@[`{");
  EXPECT_EQ(lowerASCII("\xC3\x84rger \xFF"), "\xC3\x84rger \xFF");  // Ä and a stray byte unchanged
}

TEST(Text, SplitLinesKeepsEveryLine) {
  // Only the newline splits, so in the last case the carriage return stays with its line.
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
  // The empty word contributes nothing between its two blanks, hence the double blank.
  EXPECT_EQ(joinWords(V{"a", "", "b c"}), "a  b c");
}

}  // namespace
}  // namespace nexil::text

namespace nexil::text {
namespace {

TEST(TrimUnicodeSpace, AsGoTrimsAnyInput) {
  struct Case {
    std::string in, want;
  };
  // U+2009 lies inside the range 0x2000 to 0x200A and is trimmed, while U+200B is one past it and
  // stays.
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {" \t\n a b \r\n", "a b"},
           {"\u00a0x\u3000", "x"},
           {"\u2009\u2028 x y\u202f\u0085", "x y"},
           {"\xff x", "\xff x"},     // an invalid byte is no space
           {" x \xe2\x80", "x \xe2\x80"},  // nor a cut-off character
           {"\u200b x", "\u200b x"},  // zero width space is not white space
       }) {
    EXPECT_EQ(trimUnicodeSpace(c.in), c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace nexil::text
