#include "nexil/session/resolve.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

// A sandbox whose fake systemctl prints `managerEnv` for show-environment.
class ResolveTest : public testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", box_.env["PATH"].c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  testkit::FakeProgram manager(const std::string& managerEnv, bool socket = true) {
    if (socket) testkit::write_file(box_.runtime / "systemd/private", "");
    return box_.fake("systemctl").answer({.out = managerEnv});
  }

  testkit::Sandbox box_;
  std::string oldPath_;
};

TEST_F(ResolveTest, FillsOnlyWhatIsMissingAndMergesPath) {
  auto f = manager("WAYLAND_DISPLAY=wayland-1\nNIRI_SOCKET=/run/niri.sock\nNIRI_SOCKET=/second\n"
                   "LANG=de_DE.UTF-8\nPATH=/a:/b\nnoequals\n");
  Env env = NewEnv({"LANG=C.UTF-8", "PATH=/b:/c"});
  Systemd sd(box_.runtime.string());
  Resolve(env, sd);
  EXPECT_EQ(env.Get("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_EQ(env.Get("NIRI_SOCKET"), "/run/niri.sock");
  EXPECT_EQ(env.Get("LANG"), "C.UTF-8");
  EXPECT_EQ(env.Get("PATH"), "/a:/b:/c:/usr/local/bin:/usr/bin");
  ASSERT_EQ(f.calls().size(), 1u);
  EXPECT_EQ(f.calls()[0].argv, (std::vector<std::string>{"systemctl", "--user", "show-environment"}));
  // One probe per handle.
  Env again = NewEnv({});
  Resolve(again, sd);
  EXPECT_EQ(f.calls().size(), 1u);
}

TEST_F(ResolveTest, StaleSessionTrustsTheManagerOnlyForTheSameDisplay) {
  manager("WAYLAND_DISPLAY=wayland-1\nNIRI_SOCKET=/run/niri.sock\nXDG_CURRENT_DESKTOP=niri\n");
  Env same = NewEnv({"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=NIRI"});
  Systemd a(box_.runtime.string());
  EXPECT_EQ(Resolve(same, a).Get("NIRI_SOCKET"), "/run/niri.sock");

  Env other = NewEnv({"WAYLAND_DISPLAY=wayland-2", "XDG_CURRENT_DESKTOP=niri"});
  Systemd b(box_.runtime.string());
  EXPECT_EQ(Resolve(other, b).Get("NIRI_SOCKET"), "");

  // A complete niri session, or X11 alone, is left as it is.
  auto f = box_.fake("systemctl");
  size_t before = f.calls().size();
  Env complete = NewEnv({"WAYLAND_DISPLAY=wayland-9", "NIRI_SOCKET=/mine"});
  Systemd c(box_.runtime.string());
  EXPECT_EQ(Resolve(complete, c).Get("NIRI_SOCKET"), "/mine");
  Env x11 = NewEnv({"DISPLAY=:0"});
  EXPECT_EQ(Resolve(x11, c).Get("WAYLAND_DISPLAY"), "");
  EXPECT_EQ(f.calls().size(), before);
}

TEST_F(ResolveTest, NoManagerSocketRunsNothing) {
  auto f = manager("WAYLAND_DISPLAY=wayland-1\n", /*socket=*/false);
  Env env = NewEnv({});
  Systemd sd(box_.runtime.string());
  Resolve(env, sd);
  EXPECT_FALSE(sd.Usable());
  EXPECT_EQ(env.Get("WAYLAND_DISPLAY"), "");
  EXPECT_TRUE(f.calls().empty());
}

TEST_F(ResolveTest, SlowManagerIsUsableWithoutEnvironment) {
  testkit::write_file(box_.runtime / "systemd/private", "");
  box_.fake("systemctl").answer({.hang = true, .read_stdin = false});
  Systemd sd(box_.runtime.string());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(sd.Usable());
  EXPECT_FALSE(sd.Environment().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
}

}  // namespace
}  // namespace nexil::session
