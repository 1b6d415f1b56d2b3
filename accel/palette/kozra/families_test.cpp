/*
 * Checks how many families a list of seeds yields, how one family is summarised and in what order
 * families come. Seeds are built from chosen OKLCH values and passed as hex text, so rounding
 * moves them slightly and most hue checks allow a margin.
 */
#include "accel/palette/kozra/families.h"

#include <gtest/gtest.h>

#include "accel/palette/kozra/request.h"

namespace accel::kozra {
namespace {

std::string at(double l, double c, double h) {
  LCH x{l, c, h};
  return x.rgb().hex();
}

// Repeating one colour raises the weight of its bin without changing its hue.
std::vector<std::string> group(int count, double l, double c, double h) {
  return std::vector<std::string>(static_cast<std::size_t>(count), at(l, c, h));
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Families, HowManyFamilies) {
  const std::string red = at(0.6, 0.2, 25);
  // Hues 97 and 142 fall in bins 6 and 9, just far enough apart for two families. The weak third
  // group weighs about 0.03 against 1.16 for each strong one, below the required fifth; in the
  // last pair of groups the third reaches about half and stays.
  struct Case {
    const char* what;
    std::vector<std::string> colours;
    std::size_t want;
  } cases[] = {
      {"empty", {}, 0},
      {"unreadable", {"x", "#12345", ""}, 0},
      {"26 with one binned", join({group(25, 0.5, 0, 0), {red}}), 0},
      {"25 with one binned", join({group(24, 0.5, 0, 0), {red}}), 1},
      // Bins 6 and 8 with a little in between: the peak is bin 7, and both
      // groups lie within two bins of it.
      {"30 degrees apart", join({group(5, 0.6, 0.1, 97), group(1, 0.6, 0.1, 112), group(5, 0.6, 0.1, 127)}), 1},
      {"45 degrees apart", join({group(5, 0.6, 0.1, 97), group(5, 0.6, 0.1, 142)}), 2},
      {"weak third group", join({group(20, 0.6, 0.15, 37), group(20, 0.6, 0.15, 142), group(1, 0.6, 0.1, 262)}), 2},
      {"three strong groups", join({group(5, 0.6, 0.15, 37), group(5, 0.6, 0.15, 142), group(5, 0.6, 0.1, 262)}), 3},
      {"too light, too dark, too grey", {at(0.98, 0.05, 100), at(0.1, 0.1, 30), at(0.5, 0.03, 200)}, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(colour_families(k.colours).size(), k.want) << k.what;
}

TEST(Families, SummaryOfAFamily) {
  // Chroma: the entry at three quarters of the sorted members.
  for (auto [count, index] : {std::pair{3, 2}, {4, 3}, {8, 6}}) {
    std::vector<std::string> colours;
    std::vector<double> chromas;
    for (int i = 0; i < count; ++i) {
      colours.push_back(at(0.6, 0.06 + 0.01 * i, 142));
      // The chroma is read back from the hex text, since the rounded value is what colour_families
      // sees; this is why the check below can demand equality.
      chromas.push_back(parse_hex(colours.back())->lch().c);
    }
    std::sort(chromas.begin(), chromas.end());
    const auto f = colour_families(colours);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].c, chromas[static_cast<std::size_t>(index)]) << count;
  }
  // 355 and 5 degrees are neighbouring bins: one family around 0.
  const auto f = colour_families(join({group(3, 0.6, 0.12, 355), group(3, 0.6, 0.12, 5)}));
  ASSERT_EQ(f.size(), 1u);
  // The seeds lie in bins 23 and 0, and a plain mean of their hues would give 180.
  EXPECT_TRUE(f[0].h < 10 || f[0].h > 350) << f[0].h;
  EXPECT_GE(f[0].h, 0);
  EXPECT_LT(f[0].h, 360);
  EXPECT_NEAR(f[0].l, parse_hex(at(0.6, 0.12, 5))->lch().l, 0.01);
}

TEST(Families, StrongestFirst) {
  const auto f = colour_families(join({group(2, 0.6, 0.15, 142), group(6, 0.6, 0.15, 262)}));
  // The heavier group stands second in the input, so its place at the front comes from weight and
  // not from input order.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0].h, 262, 3);
  EXPECT_NEAR(f[1].h, 142, 3);
}

}  // namespace
}  // namespace accel::kozra
