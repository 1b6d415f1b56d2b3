// `set` under the editor's write lock, as the settings pages start it: one
// process per change, several at once, with niri's judgement in between
// each one's read and its write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "base/niri_config.h"
#include "base/hooks.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

struct Env : Editor {
  fs::path layout = dir / "config.d/20-layout-and-overview.kdl";

  Env() { sample(); }
};

// run_cli in a process of its own, its document in `out`.
pid_t start(const std::vector<std::string>& words, const fs::path& out) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  const int status = run_cli(words);
  std::fflush(nullptr);
  ::_exit(status);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string success_doc(const fs::path& file) { return "{\"success\": true, \"file\": \"" + file.string() + "\"}\n"; }

TEST(NiriSetLock, TwoChangesAtOnceBothLand) {
  Env e;
  // Each judgement takes 2 s: without the lock both would read the old
  // text, and the later write would drop the earlier edit.
  auto niri = e.box.fake("niri").answer({.delay_ms = 2000});
  const auto began = std::chrono::steady_clock::now();
  const pid_t gaps = start({"set", "layout", "gaps", "20"}, e.box.root / "gaps.out");
  const pid_t width = start({"set", "layout", "focus-ring.width", "5"}, e.box.root / "width.out");
  EXPECT_EQ(wait_for(gaps), 0);
  EXPECT_EQ(wait_for(width), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4000));
  EXPECT_EQ(read_file(e.box.root / "gaps.out"), success_doc(e.layout));
  EXPECT_EQ(read_file(e.box.root / "width.out"), success_doc(e.layout));
  const std::string text = read_file(e.layout);
  EXPECT_NE(text.find("\n    gaps 20\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n        width 5\n"), std::string::npos) << text;
  EXPECT_EQ(niri.calls().size(), 2u);
}

TEST(NiriSetLock, AWaitPastTheBoundWritesNothing) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test clock";
  Env e;
  auto niri = e.box.fake("niri");
  // Another change that never ends.
  const auto held = base::niri::Edit::begin();
  ASSERT_TRUE(held && held->locked());
  const fs::path sleeps = e.box.root / "sleeps";
  e.env.set("NEXIL_TEST_CLOCK", "1000");
  e.env.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  const std::string before = read_file(e.layout);

  const Printed p = cli({"set", "layout", "gaps", "20"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "{\"error\": \"another niri configuration change held " + (e.box.runtime / "nexil/niri-config.lock").string() +
                       " past the 60 s wait; try again\"}\n");
  EXPECT_EQ(read_file(e.layout), before);
  EXPECT_TRUE(niri.calls().empty());
  // The wait was the bound's, about a minute, made of short sleeps.
  long slept = 0;
  for (const auto& line : testkit::split_lines(read_file(sleeps))) slept += std::stol(line);
  EXPECT_GE(slept, 60000);
  EXPECT_LE(slept, 61000);
}

TEST(NiriSetLock, WhatNiriLeavesRunningDoesNotHoldTheLock) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test clock";
  Env e;
  const fs::path pidfile = e.box.root / "sleeper.pid";
  write_file(e.box.bin / "niri",
             "#!/bin/sh\n/bin/sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + pidfile.string() + "'\nexit 0\n",
             fs::perms(0755));
  const Printed first = cli({"set", "layout", "gaps", "20"});
  EXPECT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(fs::exists(pidfile));
  const pid_t sleeper = std::stoi(read_file(pidfile));
  ASSERT_EQ(::kill(sleeper, 0), 0) << "the background process is still there";

  // The next change would give up at once on a held lock.
  e.env.set("NEXIL_TEST_CLOCK", "1000");
  e.env.set("NEXIL_TEST_SLEEP_LOG", (e.box.root / "sleeps").c_str());
  const Printed next = cli({"set", "layout", "focus-ring.width", "5"});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(next.out, success_doc(e.layout));
  EXPECT_NE(read_file(e.layout).find("\n        width 5\n"), std::string::npos);
  ::kill(sleeper, SIGKILL);
}

// A writer that takes no lock (an editor, a script) changes a file while
// niri judges the new text: a file the command read is never replaced
// over that change; one it did not read is no concern of it.
TEST(NiriSetLock, AChangeByAWriterWithoutTheLockIsNotOverwritten) {
  const struct {
    std::vector<std::string> words;
    const char* edited;
    const char* written;
    bool refused;
  } cases[] = {
      {{"set-alt-tab", "nexil"}, "config.d/90-user-extra.kdl", "config.d/90-user-extra.kdl", true},
      {{"set", "layout", "gaps", "20"}, "config.d/20-layout-and-overview.kdl", "config.d/20-layout-and-overview.kdl",
       true},
      {{"set", "layout", "gaps", "20"}, "config.kdl", "config.d/20-layout-and-overview.kdl", true},
      {{"set", "layout", "gaps", "20"}, "config.d/60-animations.kdl", "config.d/20-layout-and-overview.kdl", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " with " + c.edited + " changed");
    Env e;
    e.box.fake("niri");
    const fs::path edited = e.dir / c.edited, written = e.dir / c.written;
    const std::string before = read_file(written);
    const std::string theirs = read_file(edited) + "// changed while niri validated\n";
    e.env.set("NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE", edited.c_str());
    const Printed p = cli(c.words);
    if (c.refused) {
      EXPECT_EQ(p.status, 1);
      EXPECT_EQ(p.out, "{\"success\": false, \"error\": \"file changed meanwhile, not overwriting it: " +
                           edited.string() + "\"}\n");
      EXPECT_EQ(read_file(edited), theirs);
      if (edited != written) {
        EXPECT_EQ(read_file(written), before);
      }
    } else {
      EXPECT_EQ(p.status, 0) << p.out;
      EXPECT_EQ(p.out, success_doc(written));
      EXPECT_EQ(read_file(edited), theirs);
      EXPECT_NE(read_file(written), before);
    }
  }
}

}  // namespace
}  // namespace accel::niriconfig
