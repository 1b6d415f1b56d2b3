/*
 * Checks that the name table and the enum line up, by sampling roles from several blocks and then
 * walking every number below kRoleCount.
 */
#include "accel/palette/scheme/role.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace accel::scheme {
namespace {

TEST(Role, NamesInOrder) {
  EXPECT_EQ(role_name(Role::Background), "background");
  EXPECT_EQ(role_name(Role::SurfaceContainerHighest), "surfaceContainerHighest");
  EXPECT_EQ(role_name(Role::Shadow), "shadow");
  EXPECT_EQ(role_name(Role::PrimaryDim), "primaryDim");
  EXPECT_EQ(role_name(Role::InversePrimary), "inversePrimary");
  EXPECT_EQ(role_name(Role::OnTertiaryFixedVariant), "onTertiaryFixedVariant");
  EXPECT_EQ(role_name(Role::OnErrorContainer), "onErrorContainer");
  EXPECT_EQ(role_name(Role::ErrorPaletteKeyColor), "errorPaletteKeyColor");
  EXPECT_EQ(static_cast<int>(Role::ErrorPaletteKeyColor), kRoleCount - 1);
  // A set drops repeats, so a final size of 59 proves that no two roles share a name.
  std::set<std::string> names;
  for (int i = 0; i < kRoleCount; ++i) {
    auto n = role_name(static_cast<Role>(i));
    EXPECT_FALSE(n.empty()) << i;
    names.emplace(n);
  }
  EXPECT_EQ(names.size(), 59u);
  // 59 is the first number past the table.
  EXPECT_EQ(role_name(static_cast<Role>(59)), "");
}

}  // namespace
}  // namespace accel::scheme
