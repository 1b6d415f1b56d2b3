/*
 * Checks that known family ids give their headings and an unknown id comes back unchanged.
 */
#include "nexil/help/families.h"

#include <gtest/gtest.h>

namespace nexil::help {
namespace {

TEST(Families, TitlesAndUnknownIds) {
  EXPECT_EQ(familyTitle("shared"), "Every family");
  EXPECT_EQ(familyTitle("vl"), "Material");
  EXPECT_EQ(familyTitle("somefamily"), "somefamily");
}

}  // namespace
}  // namespace nexil::help
