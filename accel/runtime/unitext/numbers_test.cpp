// The number readers on the texts kernel files, logs and arguments hold.
#include "accel/runtime/unitext/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace accel::unitext {
namespace {

// Pins each type's limits from both sides: the last value that fits and the first that does not.
TEST(Numbers, Integers) {
  EXPECT_EQ(parse_u64("+18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  // Unsigned readers refuse the sign itself, not just negative values.
  EXPECT_EQ(parse_u64("-0"), std::nullopt);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  // This magnitude is one above the largest positive int64_t, so it passes only with the minus
  // sign; the next line shows the same digits refused without it.
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  // The last text is a digit outside ASCII, which must not count as one.
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1_0", "0x1", "١"}) {
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_u64(bad), std::nullopt) << bad;
  }
}

TEST(Numbers, Floats) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // "1e400" and "0.0001e-400" both lie outside double's range and must part ways, to infinity and
  // to zero; "1E-2" covers the upper-case exponent mark.
  for (const auto& c : std::vector<Case>{{"60", 60.0},
                                         {"-1.5e3", -1500.0},
                                         {"+.5", 0.5},
                                         {"5.", 5.0},
                                         {"1E-2", 0.01},
                                         {"1e400", std::numeric_limits<double>::infinity()},
                                         {"-1e400", -std::numeric_limits<double>::infinity()},
                                         {"0.0001e-400", 0.0},
                                         {"Infinity", std::numeric_limits<double>::infinity()},
                                         {"-inf", -std::numeric_limits<double>::infinity()},
                                         {".", std::nullopt},
                                         {"e5", std::nullopt},
                                         {"1e", std::nullopt},
                                         {"1.2.3", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"infinit", std::nullopt},
                                         {"--1", std::nullopt}}) {
    EXPECT_EQ(parse_float(c.text), c.value) << c.text;
  }
  // NaN compares unequal to itself, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
}

TEST(Numbers, Words) {
  using V = std::vector<std::string_view>;
  // The separators include the multi-byte U+00A0 and U+3000. The literal is split before "c"
  // because c is a hex digit and would otherwise join the escape.
  EXPECT_EQ(words("  a\tb\xc2\xa0" "c\xe3\x80\x80\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(words("\x1c" "a"), (V{"\x1c" "a"}));  // not White_Space
  EXPECT_EQ(words(""), V{});
}

}  // namespace
}  // namespace accel::unitext
