/*
 * Arms one point through the environment and looks at which of its calls answers true. The counts
 * last as long as the process, so the later checks rely on a changed setting to start them again.
 */
#include "base/fault.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace base {
namespace {

TEST(Fault, FiresOnTheNthCallOfItsPointOnly) {
  if (!kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_FAULT", "step:2");
  std::vector<bool> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(fault::point("step"));
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false}));
  EXPECT_FALSE(fault::point("other"));
  // A new setting counts from the start again.
  env.set("NEXIL_TEST_FAULT", "step:1");
  EXPECT_TRUE(fault::point("step"));
  // No colon, a zero count, no number and an empty setting each leave the point unarmed.
  for (const char* bad : {"step", "step:0", "step:x", ""}) {
    env.set("NEXIL_TEST_FAULT", bad);
    EXPECT_FALSE(fault::point("step")) << bad;
  }
}

}  // namespace
}  // namespace base
