#include "accel/music/innertube/config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "accel/music/innertube/output.h"
#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace accel::innertube {
namespace {

TEST(CfgDir, XdgConfigHomeOrHome) {
  testkit::ScopedEnv env;
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"/tmp/x", "/home/u", "/tmp/x/vivid-lattice"},
      {nullptr, "/home/u", "/home/u/.config/vivid-lattice"},
      {"", "/home/u", "/home/u/.config/vivid-lattice"},
      {"/tmp/\xff", "/home/u", "/home/u/.config/vivid-lattice"},
      {nullptr, nullptr, "/pw/.config/vivid-lattice"},
      {nullptr, "rel", "/pw/.config/vivid-lattice"},
  };
  // The password database's home, in test builds its stand-in.
  env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  for (const auto& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(cfg_dir(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  env.set("NEXIL_TEST_PASSWORD_HOME", "");
  EXPECT_THROW(cfg_dir(), base::NoHome);
}

TEST(Promote, CandidateBecomesThePrivateJar) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", box.config.c_str());
  auto dir = box.config / "vivid-lattice";
  std::filesystem::create_directories(dir);
  testkit::write_file(dir / "yt-cookies.txt", "old jar");
  EXPECT_FALSE(promote((dir / "missing.txt").string()));
  EXPECT_EQ(testkit::read_file(dir / "yt-cookies.txt"), "old jar");

  testkit::write_file(dir / "candidate.txt", "new jar", std::filesystem::perms(0644));
  EXPECT_TRUE(promote((dir / "candidate.txt").string()));
  EXPECT_EQ(testkit::read_file(dir / "yt-cookies.txt"), "new jar");
  EXPECT_EQ(testkit::lstat_of(dir / "yt-cookies.txt").st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "candidate.txt"));
}

// A reader that went away ends the process with 0 and nothing more.
TEST(Emit, ClosedPipeEndsQuietly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_IGN);
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    emit(Json{{"a", 1}});
    _exit(3);
  }
  close(fds[0]);
  close(fds[1]);
  close(err[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  char buf[64];
  ssize_t n = read(err[0], buf, sizeof buf);
  close(err[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace accel::innertube
