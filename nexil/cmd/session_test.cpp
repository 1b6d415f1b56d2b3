/*
 * Runs the launch helpers against real sockets, symlinks and scripts in a sandbox directory. Each
 * test builds its own sandbox and passes the runtime directory explicitly, or sets process
 * variables through ScopedEnv where the code reads the environment itself. The link tests
 * recompute the expected path with sha256sum, so the hash in the path is checked against an
 * independent tool.
 */
#include "nexil/cmd/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hooks.h"
#include "base/proc.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;

// Turns the sandbox's variables into a session, with the test's extra entries listed ahead of
// them.
session::Env envOf(const testkit::Sandbox& box, std::vector<std::string> extra = {}) {
  for (const auto& [k, v] : box.env) extra.push_back(k + "=" + v);
  return session::NewEnv(extra);
}

TEST(WaitWayland, FindsTheSocketOrSaysWhy) {
  testkit::Sandbox box;
  // An empty session fails with its own message, distinct from the one for a socket that never
  // appears.
  auto none = waitWayland(session::NewEnv({}), box.runtime.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "WAYLAND_DISPLAY is missing from the compositor's session environment");

  // A relative display is in the runtime directory; an absolute one where
  // it says; a link to a socket is the socket.
  testkit::UnixListener relative(box.runtime / "wayland-1");
  testkit::UnixListener absolute(box.root / "elsewhere/display");
  fs::create_symlink(absolute.path(), box.runtime / "wayland-link");
  // Each form must end at a socket: the first and third names resolve under box.runtime, the
  // second is used as a full path.
  for (const std::string& display : {std::string("wayland-1"), absolute.path().string(), std::string("wayland-link")}) {
    EXPECT_TRUE(waitWayland(session::NewEnv({"WAYLAND_DISPLAY=" + display}), box.runtime.string())) << display;
  }
}

TEST(WaitWayland, GivesUpAfterFiftyOnePolls) {
  // The clock and sleep log variables set below work only in a build with the hooks, so the test
  // is skipped otherwise.
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  fs::path sleeps = box.root / "sleeps";
  testkit::ScopedEnv scoped;
  scoped.set("NEXIL_TEST_CLOCK", "1000");
  scoped.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  // A plain file where the socket should be is no socket either.
  testkit::write_file(box.runtime / "wayland-2", "");
  for (std::string display : {"wayland-9", "wayland-2"}) {
    // The log is removed for each display so that the count below belongs to one wait alone.
    fs::remove(sleeps);
    auto r = waitWayland(session::NewEnv({"WAYLAND_DISPLAY=" + display}), box.runtime.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the compositor's WAYLAND_DISPLAY socket did not appear: " + (box.runtime / display).string());
    // Fifty-one polls have fifty pauses between them, so the log holds fifty lines of 200 and no
    // pause follows the last poll.
    EXPECT_EQ(testkit::split_lines(testkit::read_file(sleeps)), std::vector<std::string>(50, "200"));
  }
}

// The 24 hexadecimal digits that sha256sum gives for the text.
std::string sha256Prefix(const std::string& text) {
  // The text goes in through standard input exactly as given; an added newline would change the
  // sum.
  base::proc::Spec spec;
  spec.path = "/usr/bin/sha256sum";
  spec.argv = {"sha256sum"};
  spec.in = base::proc::Input::Text;
  spec.in_text = text;
  auto r = base::proc::Run(spec);
  EXPECT_TRUE(r.exited && r.code == 0) << "coreutils sha256sum is needed: " << r.error;
  // The output starts with the 64-digit sum, so the first 24 characters are digits and never reach
  // the file name column.
  return r.out.substr(0, 24);
}

TEST(ShellExecBin, OneLinkPerResolvedRuntimeReusedAsItIs) {
  testkit::Sandbox box;
  fs::path real = box.root / "opt/qs-1/bin/qs";
  testkit::write_file(real, "#!/bin/sh\n", fs::perms(0755));
  fs::create_symlink(real, box.root / "qs");
  std::string runtime = (box.root / "qs").string();

  // The directory name is the hash of the resolved path, not of the qs symlink that is passed in,
  // so two links to one runtime share an entry.
  fs::path link = box.runtime / "nexil/bin" / sha256Prefix(real.string()) / "nexil-shell";
  EXPECT_EQ(shellExecBin(runtime, box.runtime.string()), link.string());
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(testkit::lstat_of(box.runtime / "nexil/bin").st_mode & 07777, testkit::under_umask(0755));
  // One entry in the directory means only nexil-shell itself is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), {}), 1) << "a temporary link was left";

  // The second launch finds it and leaves it be.
  struct stat before = testkit::lstat_of(link);
  // The pause lets the file system's clock move on, so a link made again would show a different
  // change time below.
  usleep(20000);
  EXPECT_EQ(shellExecBin(runtime, box.runtime.string()), link.string());
  struct stat after = testkit::lstat_of(link);
  // The same inode shows the link was not replaced, and the same change time that it was not
  // touched.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // A link pointing elsewhere is replaced in place.
  fs::remove(link);
  fs::create_symlink("/somewhere/else", link);
  EXPECT_EQ(shellExecBin(runtime, box.runtime.string()), link.string());
  EXPECT_EQ(fs::read_symlink(link), real);
}

TEST(ShellExecBin, WithoutALinkTheRuntimeRunsUnderItsOwnPath) {
  testkit::Sandbox box;
  fs::path real = box.root / "qs";
  testkit::write_file(real, "", fs::perms(0755));
  // The runtime directory is a file: nothing can be made under it.
  testkit::write_file(box.root / "not-a-dir", "");
  // The function still gives a usable path when no link can be made: the runtime's own.
  EXPECT_EQ(shellExecBin(real.string(), (box.root / "not-a-dir").string()), real.string());
  // The link's place is taken by a directory: the rename fails and the
  // temporary link goes.
  fs::path link = box.runtime / "nexil/bin" / sha256Prefix(real.string()) / "nexil-shell";
  // A rename cannot put a symlink over a directory, which forces the failure after the temporary
  // link exists.
  fs::create_directories(link / "inside");
  EXPECT_EQ(shellExecBin(real.string(), box.runtime.string()), real.string());
  // The one remaining entry is the blocking directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), {}), 1);
}

// Covers both wirings of orphans(): with a manager that reports a main PID, and with a runtime
// directory that has no manager.
TEST(Orphans, WiredToTheManagerAndTheProcessEnvironment) {
  testkit::Sandbox box;
  fakesystemctl::Manager mgr(box);
  mgr.unit("nexil.service", {{"MainPID", "4242"}});
  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.env["PATH"].c_str());
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  scoped.set("XDG_CONFIG_HOME", (box.root / "conf").c_str());
  scoped.set("NEXIL_PROC_ROOT", (box.root / "proc").c_str());
  session::Systemd manager(box.runtime.string());
  session::Orphans o = orphans(box.runtime.string(), manager, {"/a", "/b"});
  EXPECT_EQ(o.runtimeDir, box.runtime.string());
  EXPECT_EQ(o.procRoot, (box.root / "proc").string());
  EXPECT_EQ(o.shellDirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(o.runitDir, (box.root / "conf/service/nexil").string());
  // These two members are callables that ask the manager, while the ones above are plain values.
  // The text 4242 comes back as a number.
  EXPECT_TRUE(o.systemdUsable());
  EXPECT_EQ(o.serviceMainPID(), 4242);

  // Without the manager's socket nothing asks it.
  testkit::Sandbox bare;
  scoped.set("XDG_RUNTIME_DIR", bare.runtime.c_str());
  session::Systemd none(bare.runtime.string());
  // An empty XDG_CONFIG_HOME counts as unset, so the runit directory falls back to .config under
  // HOME.
  scoped.set("XDG_CONFIG_HOME", "");
  scoped.set("HOME", bare.home.c_str());
  session::Orphans p = orphans(bare.runtime.string(), none, {});
  EXPECT_FALSE(p.systemdUsable());
  // Zero stands for no known main process.
  EXPECT_EQ(p.serviceMainPID(), 0);
  EXPECT_EQ(p.runitDir, (bare.home / ".config/service/nexil").string());
}

TEST(SyncLaunchPackage, ThePackageIsTwoLevelsAboveTheLauncher) {
  testkit::Sandbox box;
  fs::path pkg = box.root / "usr/share/nexil";
  testkit::write_file(pkg / "version.json", R"({"installMode":"package-managed"})");
  testkit::write_file(pkg / "shell.qml", "");
  testkit::write_file(pkg / "setup", "#!/bin/sh\necho \"$@\" >> \"" + (box.root / "ran").string() + "\"\n",
                      fs::perms(0755));
  testkit::write_file(pkg / "scripts/nexil", "", fs::perms(0755));
  testkit::write_file(box.config / "quickshell/nexil/shell.qml", "");

  testing::internal::CaptureStderr();
  // Without NEXIL_BASH_LAUNCHER there is no package to find: the call still succeeds, and the
  // script must not run.
  EXPECT_TRUE(syncLaunchPackage(envOf(box)));
  EXPECT_FALSE(fs::exists(box.root / "ran"));
  // Two levels above scripts/nexil is pkg itself, whose setup is then run once with update -y.
  EXPECT_TRUE(syncLaunchPackage(envOf(box, {"NEXIL_BASH_LAUNCHER=" + (pkg / "scripts/nexil").string()})));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testkit::read_file(box.root / "ran"), "update -y\n");
  EXPECT_EQ(err, "nexil: bringing your copy in step with the package at " + pkg.string() + "\n");
}

}  // namespace
}  // namespace nexil::cmd
