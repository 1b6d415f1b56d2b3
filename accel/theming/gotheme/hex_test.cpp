/*
 * Checks the lenient reading of colours and of single hex numbers through tables of input and
 * expected value.
 */
#include "accel/theming/gotheme/hex.h"

#include <gtest/gtest.h>

namespace accel::gotheme {
namespace {

TEST(Hex, ToRgb) {
  struct Case {
    const char* text;
    Rgb want;
  };
  // One # is dropped and the rest is cut by position: "##ff8000" leaves the pairs "#f", "f8" and
  // "00", hence 0, 248, 0.
  const Case cases[] = {
      {"#ff8000", {255, 128, 0}}, {"ff8000", {255, 128, 0}}, {"#FF8000ee", {255, 128, 0}},
      {"#fff", {0, 0, 0}},        {"", {0, 0, 0}},           {"#zz8000", {0, 128, 0}},
      {"##ff8000", {0, 248, 0}}, {"#f 8000", {15, 128, 0}}, {"#-f8000", {-15, 128, 0}},
      // A pair that splits é (C3 A9): "1" + U+FFFD reads 1, U+FFFD + "f" reads 0.
      {"#1\xC3\xA9" "f00", {1, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_to_rgb(c.text), c.want) << c.text;
}

TEST(Hex, ByteB) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  // A line feed is not skipped, so "\nf" stops at once; "+-1" stops at its second sign.
  const Case cases[] = {
      {" f", 15}, {"-f", -15}, {"\nf", 0}, {"+", 0}, {"1g", 1}, {"\t\v\f\r ff", 255},
      {"", 0},    {"   ", 0},  {"+-1", 0}, {"AbC", 0xABC}, {"-", 0}, {"7fffffff", 0x7fffffff},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_byte_b(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace accel::gotheme
