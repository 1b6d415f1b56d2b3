/*
 * Sets the three environment variables to different combinations and checks which one decides the
 * shell's directory. Each case has its own ScopedEnv, so its values do not mix with the next
 * one's.
 */
#include "accel/session/prewarm/shell_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace accel::prewarm {
namespace {

TEST(PrewarmShellDir, ShellVariableThenConfigHomeThenHome) {
  // nullopt means unset, as distinct from an empty string. "rel/shell/" must come back unchanged,
  // slash included, and needs no home.
  const struct {
    std::optional<std::string> shell, xdg, home;
    std::string want;
  } cases[] = {
      {"/opt/shell", "/x", "/h", "/opt/shell"},
      {"rel/shell/", std::nullopt, std::nullopt, "rel/shell/"},
      {"", "/x", "/h", "/x/quickshell/nexil"},
      {std::nullopt, "/x", "/h", "/x/quickshell/nexil"},
      {std::nullopt, "", "/h", "/h/.config/quickshell/nexil"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/quickshell/nexil"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env;
    env.set("NEXIL_SHELL", c.shell ? c.shell->c_str() : nullptr);
    env.set("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    env.set("HOME", c.home ? c.home->c_str() : nullptr);
    EXPECT_EQ(shell_dir(), c.want) << c.want;
  }
  // An empty, relative or missing HOME is no home: the password
  // database's stands in, and without one there is no shell folder.
  for (const char* home : {"", "rel", static_cast<const char*>(nullptr)}) {
    testkit::ScopedEnv env;
    env.set("NEXIL_SHELL", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", home);
    env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
    EXPECT_EQ(shell_dir(), "/pw/.config/quickshell/nexil");
    env.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_THROW(shell_dir(), base::NoHome);
  }
}

}  // namespace
}  // namespace accel::prewarm
