/*
 * Tests the lifecycle helpers one at a time: option parsing, the lock's name and hold, the polling
 * wait, the session comparison for runit and the choice of directory. Parsing and session
 * comparison are tables whose failures name the case. Lock holding, the wait and the directory
 * choice work in a sandbox directory, and the wait test also sets clock variables, so it needs a
 * build with test hooks.
 */
#include "nexil/cmd/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "nexil/cmd/lifecycle_runit.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;

// Without options run is in the foreground and --daemon turns that off, but --debug brings the
// foreground back, as the row with both shows. Of two directory options the later one, /b, is
// kept.
TEST(ParseLifecycle, Table) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    bool ok;
    std::string dir = "";
    bool foreground = false, quiet = false, debug = false;
  } cases[] = {
      {"start", {}, true},
      {"start", {"-c", "/a", "--config", "/b"}, true, "/b"},
      {"start", {"-c"}, false},
      {"start", {"-c", ""}, false},
      {"start", {"-q"}, false},
      {"restart", {"--quiet"}, true, "", false, true},
      {"run", {}, true, "", true},
      {"run", {"--daemon"}, true, "", false},
      {"run", {"--daemon", "--debug"}, true, "", true, false, true},
      {"run", {"--foreground", "-c", "/x"}, true, "/x", true},
      {"stop", {"--debug"}, false},
      {"start", {"now"}, false},
  };
  for (const auto& c : cases) {
    LifecycleOptions o = parseLifecycle(c.command, c.args);
    std::string what = c.command + " " + testing::PrintToString(c.args);
    EXPECT_EQ(o.ok, c.ok) << what;
    // A rejected row says nothing about the other fields, so they are compared only for accepted
    // arguments.
    if (!c.ok) continue;
    EXPECT_EQ(o.configDir, c.dir) << what;
    EXPECT_EQ(o.foreground, c.foreground) << what;
    EXPECT_EQ(o.quiet, c.quiet) << what;
    EXPECT_EQ(o.debug, c.debug) << what;
  }
}

// The first 24 hexadecimal digits that coreutils' sha256sum prints for the
// bytes.
std::string sha256sum(const std::string& bytes) {
  // A separate program computes the digest, so the lock path is checked against something other
  // than the code under test. The input is a std::string with its own length, which keeps the NUL
  // byte of the key.
  base::proc::Spec spec;
  spec.path = "/usr/bin/sha256sum";
  spec.argv = {"sha256sum"};
  spec.in = base::proc::Input::Text;
  spec.in_text = bytes;
  auto r = base::proc::Run(spec);
  EXPECT_TRUE(r.exited && r.code == 0) << "coreutils sha256sum is needed: " << r.error;
  return r.out.substr(0, 24);
}

TEST(LifecycleLock, NamedByTheDirectoryAndDisplay) {
  for (auto [dir, display] : {std::pair{"/home/a/.config/quickshell/nexil", "wayland-1"},
                              std::pair{"/srv/shell dir", "/run/jay/socket"}, std::pair{"/x", ""}}) {
    // The key is the directory, one NUL byte and the display, with the NUL kept even when the
    // display is empty. A path cannot contain a NUL, so two different pairs cannot give the same
    // key; joined with a slash instead, both pairs checked after the loop would read "/a/b/c".
    std::string key = std::string(dir) + '\0' + display;
    EXPECT_EQ(lifecycleLockPath("/run/user/7", dir, display),
              "/run/user/7/nexil/lifecycle-" + sha256sum(key) + ".lock")
        << dir << " " << display;
  }
  // The separator keeps a directory and display that run together apart.
  EXPECT_NE(lifecycleLockPath("/r", "/a", "b/c"), lifecycleLockPath("/r", "/a/b", "c"));
}

TEST(LifecycleLock, OneHolderAndNoInheritance) {
  testkit::Sandbox box;
  std::string path = (box.runtime / "lifecycle.lock").string();
  {
    // The inner block bounds the hold. While it lasts, the file exists with mode 0600 and no
    // content, and a second take fails even though it comes from the same process.
    auto held = LifecycleLock::take(path);
    ASSERT_TRUE(held) << held.error();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    auto second = LifecycleLock::take(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another lifecycle operation is in progress");
    // A program started meanwhile does not hold it open.
    auto r = base::proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "ls -l /proc/$$/fd"}, .in = base::proc::Input::Null});
    // ls prints what each descriptor of the child shell points to, so an inherited lock file would
    // show up by its path.
    EXPECT_EQ(r.out.find(path), std::string::npos) << r.out;
  }
  // With the holder gone, the same path can be taken again. The next check shows that take reports
  // a missing parent directory and does not create it.
  EXPECT_TRUE(LifecycleLock::take(path));
  auto missing = LifecycleLock::take((box.root / "no/such/dir/x.lock").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (box.root / "no/such/dir/x.lock").string() + ": no such file or directory");
}

TEST(WaitLifecycle, PollsEveryTenthOfASecondForTenSeconds) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  fs::path sleeps = box.root / "sleeps";
  testkit::ScopedEnv scoped;
  scoped.set("NEXIL_TEST_CLOCK", "1000");
  scoped.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  auto start = base::clock::monotonic();
  std::vector<std::chrono::steady_clock::duration> at;
  auto r = waitLifecycle([&] {
    at.push_back(base::clock::monotonic() - start);
    return false;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out waiting for the selected shell");
  // The last poll falls at or after 10 s but before 10.2 s, and the one before it no later than 10
  // s, so at most one poll comes after the limit.
  ASSERT_GE(at.size(), 2u);
  EXPECT_GE(at.back(), std::chrono::seconds(10));
  EXPECT_LT(at.back(), std::chrono::milliseconds(10200));
  EXPECT_LE(at[at.size() - 2], std::chrono::seconds(10));
  for (const auto& line : testkit::split_lines(testkit::read_file(sleeps))) EXPECT_EQ(line, "100");

  // A predicate that holds ends the wait without a sleep.
  fs::remove(sleeps);
  // The predicate turns true on its third call, which leaves two sleeps between three polls. The
  // log was removed first so that it holds only the entries of this wait.
  int calls = 0;
  EXPECT_TRUE(waitLifecycle([&] { return ++calls == 3; }));
  EXPECT_EQ(testkit::split_lines(testkit::read_file(sleeps)), (std::vector<std::string>{"100", "100"}));
}

session::Env envOf(std::vector<std::string> entries) { return session::NewEnv(entries); }

TEST(RunitSameSession, Table) {
  const std::vector<std::string> base = {"XDG_RUNTIME_DIR=/run/user/5", "WAYLAND_DISPLAY=wayland-1",
                                         "XDG_CURRENT_DESKTOP=niri", "NIRI_SOCKET=/run/user/5/niri.sock"};
  // The extra entries go in front of the base ones, and the cases count on the first of two equal
  // names winning: WAYLAND_DISPLAY=wayland-2 has to hide wayland-1 for "another display" to
  // differ.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = extra;
    all.insert(all.end(), base.begin(), base.end());
    return envOf(all);
  };
  struct Case {
    const char* name;
    session::Env a, b;
    bool same;
  } cases[] = {
      {"identical", with({}), with({}), true},
      {"runtime dir written differently", with({"XDG_RUNTIME_DIR=/run/user/5/"}), with({"XDG_RUNTIME_DIR=/run//user/5"}),
       true},
      {"another runtime dir", with({"XDG_RUNTIME_DIR=/run/user/6"}), with({}), false},
      {"another display", with({"WAYLAND_DISPLAY=wayland-2"}), with({}), false},
      {"no display", envOf({"XDG_CURRENT_DESKTOP=niri"}), envOf({"XDG_CURRENT_DESKTOP=niri"}), false},
      {"another compositor", with({"XDG_CURRENT_DESKTOP=umbriel"}), with({}), false},
      {"no compositor", envOf({"WAYLAND_DISPLAY=wayland-1"}), envOf({"WAYLAND_DISPLAY=wayland-1"}), false},
      {"another niri socket", with({"NIRI_SOCKET=/run/user/5/other.sock"}), with({}), false},
      {"a socket only one names", with({"HYPRLAND_INSTANCE_SIGNATURE=abc"}), with({}), true},
  };
  for (const auto& c : cases) {
    // Both orders are tried because the comparison has to be symmetric.
    EXPECT_EQ(runitSameSession(c.a, c.b), c.same) << c.name;
    EXPECT_EQ(runitSameSession(c.b, c.a), c.same) << c.name;
  }
}

TEST(LifecycleDir, PrefersTheCandidateRunningOnTheDisplay) {
  testkit::Sandbox box;
  fs::path first = box.root / "first", second = box.root / "second", none = box.root / "none";
  testkit::write_file(first / "shell.qml", "");
  testkit::write_file(second / "shell.qml", "");
  // The path in none is never created, so the search has to pass over a candidate without a shell
  // before it reaches first.
  std::vector<std::string> candidates = {none.string(), first.string(), second.string()};
  // Nothing runs: the first installed candidate; a given dir must hold the shell.
  EXPECT_EQ(lifecycleDir("", "wayland-1", candidates).value(), fs::canonical(first).string());
  EXPECT_EQ(lifecycleDir(second.string(), "wayland-1", candidates).value(), fs::canonical(second).string());
  EXPECT_EQ(lifecycleDir(none.string(), "", candidates).error(), "Invalid nexil config path: " + none.string());
  EXPECT_EQ(lifecycleDir("", "", {none.string()}).error(), "Could not find an nexil shell payload");

  // The second runs on wayland-1: chosen there, not on another display.
  testkit::ScopedEnv scoped;
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  fakeqs::Runtime qs(box, second);
  EXPECT_EQ(lifecycleDir("", "wayland-1", candidates).value(), fs::canonical(second).string());
  EXPECT_EQ(lifecycleDir("", "wayland-2", candidates).value(), fs::canonical(first).string());
  // A directory that was asked for wins even while another candidate runs on that display.
  EXPECT_EQ(lifecycleDir(first.string(), "wayland-1", candidates).value(), fs::canonical(first).string());
}

}  // namespace
}  // namespace nexil::cmd
