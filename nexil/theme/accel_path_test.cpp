/*
 * Runs AccelPath over a table of environments, each row a list of NAME=value strings with the path
 * it must give.
 */
#include "nexil/theme/accel_path.h"

#include <gtest/gtest.h>

namespace nexil::theme {
namespace {

TEST(AccelPath, TheVariableElseTheDataHomesPrebuilt) {
  struct Case {
    std::vector<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {{"NEXIL_ACCEL=/opt/accel", "XDG_DATA_HOME=/d", "HOME=/h"}, "/opt/accel"},
      // Not checked: whoever runs it finds out.
      {{"NEXIL_ACCEL=relative/accel"}, "relative/accel"},
      {{"NEXIL_ACCEL=", "XDG_DATA_HOME=/d", "HOME=/h"}, "/d/nexil/accel/current/nexil-accel"},
      {{"XDG_DATA_HOME=", "HOME=/h"}, "/h/.local/share/nexil/accel/current/nexil-accel"},
      {{"HOME=/h"}, "/h/.local/share/nexil/accel/current/nexil-accel"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its environment, since the expectation alone would show only the
    // two paths.
    SCOPED_TRACE(testing::PrintToString(c.env));
    EXPECT_EQ(AccelPath(session::NewEnv(c.env)), c.want);
  }
}

}  // namespace
}  // namespace nexil::theme
