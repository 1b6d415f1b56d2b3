#include "accel/theming/vscode/jsonc.h"

#include <gtest/gtest.h>

namespace accel::vscode {
namespace {

TEST(StripJsoncComments, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{\"a\": 1} // tail", "{\"a\": 1} "},
      {"// one\n{}\n// two", "\n{}\n"},
      {"{/* x */\"a\":/**/1}", "{\"a\":1}"},
      {"[1, /* open", "[1, "},
      {"[1 /*", "[1 "},
      {"[1 /*/ still open */ ]", "[1  ]"},
      {"{\"u\": \"http://x/*y*/\"}", "{\"u\": \"http://x/*y*/\"}"},
      {R"({"q": "a\"//b", "c": 1})", R"({"q": "a\"//b", "c": 1})"},
      {R"(["\\", // c)" "\n]", "[\"\\\\\", \n]"},
      {"[1, 2,\r\n\t ]", "[1, 2\r\n\t ]"},
      {"{\"a\": 1,}", "{\"a\": 1}"},
      {"[1,\f]", "[1,\f]"},          // form feed is not one of the blanks
      {"[1, // c\n]", "[1, \n]"},    // a comment between keeps the comma
      {"[1,  ", "[1,  "},            // only blanks to the end: kept
      {"[1,,]", "[1,]"},
      {"\"open \\", "\"open \\"},    // a final backslash in a string
      {"a/b*c", "a/b*c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_jsonc_comments(c.in), c.want) << c.in;
}

TEST(StripJsoncComments, KeepsNonUtf8AndNulBytes) {
  const std::string in("[\"\xff\0\", \x80]", 9);
  EXPECT_EQ(strip_jsonc_comments(in), in);
}

}  // namespace
}  // namespace accel::vscode
