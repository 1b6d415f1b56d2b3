/*
 * Checks that a pin override replaces the build's value as it stands, even when empty, and that
 * unknown names throw.
 */
#include "nexil/buildinfo/pins.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::buildinfo {
namespace {

TEST(Pin, TestBuildsTakeTheEnvironmentsValueEvenWhenEmpty) {
  if (!base::kTestHooks) GTEST_SKIP() << "only builds with the test hooks read the override";
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_PIN_TERRA_KEY", "AB12 CD34");
  env.set("NEXIL_TEST_PIN_NOCTALIA_KEYRING", "");
  EXPECT_EQ(Pin("terra-key"), "AB12 CD34");
  EXPECT_EQ(Pin("noctalia-keyring"), "");
  // Only a whole name matches: "terra" is a mere prefix of "terra-key".
  EXPECT_THROW(Pin("terra"), std::logic_error);
  EXPECT_THROW(Pin(""), std::logic_error);
}

}  // namespace
}  // namespace nexil::buildinfo
