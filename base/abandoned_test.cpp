#include "base/abandoned.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/testkit/testkit.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Last modified `seconds` ago, the entry itself (a link is not followed).
void age(const fs::path& p, int seconds) {
  struct timespec times[2] {};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(Abandoned, ASweepTakesOnlyWhatIsOldAndUnheld) {
  enum class Made { File, HeldFile, Link, Directory };
  struct Case {
    std::string name;
    Made made;
    int ageSeconds;
    bool swept;
  } cases[] = {
      {".tmp-old-file", Made::File, 3600, true},
      {".tmp-old-link", Made::Link, 3600, true},
      // Between its create and its lock, or a link being renamed.
      {".tmp-young-file", Made::File, 5, false},
      {".tmp-young-link", Made::Link, 5, false},
      // A live builder, however long it has been at work.
      {".tmp-held-file", Made::HeldFile, 3600, false},
      {".tmp-directory", Made::Directory, 3600, false},
      {"other-old-file", Made::File, 3600, false},
  };
  testkit::Sandbox box;
  const fs::path dir = box.root / "d";
  fs::create_directories(dir);
  Fd builder(-1);
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    switch (c.made) {
      case Made::File:
        testkit::write_file(p, "partial");
        break;
      case Made::HeldFile: {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        Fd held = abandoned::hold(fd);
        builder.fd = std::exchange(held.fd, -1);
        // The builder's own descriptor closed to learn of write errors:
        // the lock stays with the second one.
        ::close(fd);
        ASSERT_GE(builder.fd, 0);
        break;
      }
      case Made::Link:
        fs::create_symlink("target", p);
        break;
      case Made::Directory:
        fs::create_directory(p);
        break;
    }
    age(p, c.ageSeconds);
  }
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  abandoned::sweep(root.fd, [](std::string_view name) { return name.starts_with(".tmp-"); });
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.swept) << c.name;
  }
  // Its builder gone, the held one goes with the next sweep.
  ::close(builder.fd);
  builder.fd = -1;
  abandoned::sweep(root.fd, [](std::string_view name) { return name.starts_with(".tmp-held"); });
  EXPECT_FALSE(fs::exists(dir / ".tmp-held-file"));
}

TEST(Abandoned, OwnerIsThePidInTheName) {
  const struct {
    const char* name;
    pid_t want;
  } cases[] = {
      {".theme-4242-1700000000123", 4242},
      {".theme-1-0", 1},
      {".theme-123456789-5", 123456789},
      {".theme-1234567890-5", 0},  // more digits than a pid has
      {".theme--5", 0},
      {".theme-42-", 0},
      {".theme-42", 0},
      {".theme-4x2-5", 0},
      {".theme-42-5x", 0},
      {".other-42-5", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(abandoned::owner(c.name, ".theme-"), c.want) << c.name;
}

std::int64_t wall_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A pid owns a leftover only when its process ran by the time the
// leftover was made: a process that started later, one that has ended
// and an unreaped zombie own nothing.
TEST(Abandoned, AWriterIsAProcessThatStartedBeforeItsLeftover) {
  const std::int64_t before_children = wall_ns();
  ::usleep(50'000);  // past the start time's resolution of a clock tick
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  ::usleep(50'000);
  while (true) {  // the zombie's exit is seen in its state
    siginfo_t info {};
    if (::waitid(P_PID, zombie, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == zombie) break;
    ::usleep(1000);
  }
  const std::int64_t after_children = wall_ns();
  const std::string self = std::to_string(::getpid()), run = std::to_string(running);
  struct Case {
    std::string name;
    bool gone;
  } cases[] = {
      {".x-" + self + "-" + std::to_string(after_children), false},
      {".x-" + self + "-1", true},  // a process of this pid before this one
      {".x-" + run + "-" + std::to_string(after_children), false},
      {".x-" + run + "-" + std::to_string(before_children), true},
      {".x-" + std::to_string(zombie) + "-" + std::to_string(after_children), true},
      {".x-" + std::to_string(ended) + "-" + std::to_string(after_children), true},
      {".x-" + run + "-99999999999999999999", false},  // no time it can have been made at
      {".x-odd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(abandoned::writer_gone(c.name, ".x-"), c.gone) << c.name;
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ::waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace base
