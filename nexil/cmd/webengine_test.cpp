/*
 * Runs `runWebEngine` against faked services, one table row per outcome, and compares the status,
 * both output streams and the arguments of the restart. The fakes take the place of the
 * environment, the installer and the lifecycle word. A row's `runtimeDir` must reach the installer
 * and, when it is not empty and the install succeeds, the restart as `-c <dir>`.
 */
#include "nexil/cmd/webengine.h"

#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

// `failure` and `restart` steer the fakes; the fields from `status` on are what the command must
// then produce.
struct Case {
  std::string name;
  std::optional<doctor::Error> failure;  // of the install; none: it succeeds
  std::string runtimeDir;
  std::optional<int> restart;  // none: the restart declines
  int status;
  std::string out, err;
  std::optional<V> restartArgs;  // none: no restart
};

TEST(WebEngine, FailuresRestartsAndStatuses) {
  const std::string installed = "fetching add-on\nQt WebEngine installed; restarting the selected shell\n";
  const std::vector<Case> cases = {
      {"pinned", doctor::PinnedArtifact("checksum mismatch"), "/shell", {}, 25, "fetching add-on\n",
       "nexil webengine: could not download or verify the pinned artifact: checksum mismatch\n", std::nullopt},
      {"wrapped pinned", doctor::Wrap("web engine", doctor::PinnedArtifact()), "", {}, 25, "fetching add-on\n",
       "nexil webengine: web engine: could not download or verify the pinned artifact\n", std::nullopt},
      {"other", doctor::Error{"no space left on device"}, "", {}, 1, "fetching add-on\n",
       "nexil webengine: no space left on device\n", std::nullopt},
      {"restart of the named shell", std::nullopt, "/opt/shell", 3, 3, installed, "", V{"-c", "/opt/shell"}},
      {"restart without one", std::nullopt, "", 0, 0, installed, "", V{}},
      {"restart declined", std::nullopt, "", std::nullopt, 1, installed,
       "WebEngine installed; restart nexil in its graphical session\n", V{}},
  };
  for (const Case& c : cases) {
    // Stays empty unless the restart fake runs. That tells a failed install, which must not
    // restart (nullopt), from a restart called without arguments (`V{}`).
    std::optional<V> restartArgs;
    WebEngineServices s;
    s.doctorEnv = [&] { return doctor::Env{.RuntimeHome = "/run/user/1", .RuntimeDir = c.runtimeDir}; };
    s.installWebEngine = [&](const doctor::Env& env, base::proc::Writer& out) -> std::expected<void, doctor::Error> {
      EXPECT_EQ(env.RuntimeDir, c.runtimeDir);
      // Written before the outcome is chosen, so the failing rows check that progress already
      // printed stays on the output.
      out.write("fetching add-on\n");
      if (c.failure) return std::unexpected(*c.failure);
      return {};
    };
    s.runLifecycle = [&](const std::string& word, Args args) {
      EXPECT_EQ(word, "restart");
      restartArgs = V(args.begin(), args.end());
      return c.restart;
    };
    base::proc::StringWriter out, err;
    EXPECT_EQ(runWebEngine(out, err, s), c.status) << c.name;
    EXPECT_EQ(out.text(), c.out) << c.name;
    EXPECT_EQ(err.text(), c.err) << c.name;
    EXPECT_EQ(restartArgs, c.restartArgs) << c.name;
  }
}

}  // namespace
}  // namespace nexil::cmd
