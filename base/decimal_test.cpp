/*
 * Runs a table of texts through the parser, with nullopt standing for a refusal, then checks
 * overflow on its own.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Decimal, WholeDecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"12.5", 12.5}, {"-2e-3", -0.002}, {"+7", 7},          {".5", 0.5},          {"5.", 5},
      {"1E3", 1000},  {"0", 0},          {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt},
      {".", std::nullopt},   {"-", std::nullopt},   {"1e+", std::nullopt},  {"1.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::parse_decimal(c.text), c.want) << c.text;
  // The text is well formed, so a value too large for a double is an infinity and not a refusal.
  EXPECT_TRUE(std::isinf(*base::parse_decimal("1e999")));
}

}  // namespace
