/*
 * Exercises taking the palette lock and adopting one from a parent, with real flock calls on files
 * in a sandbox. Conflicts can be staged inside one process because flock belongs to the open file
 * description: a second open of the same file competes with the first, while using the first
 * descriptor again does not. The timeout case runs on the test clock and counts logged sleeps.
 */
#include "accel/palette/publication/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "tests/testkit/held_flock.h"
#include "tests/testkit/testkit.h"

namespace accel::publication {
namespace {

namespace fs = std::filesystem;

using Holder = testkit::HeldFlock;

// Probes through a fresh open, whose own file description has to compete for the lock even within
// this process. LOCK_NB turns a conflict into an immediate failure, and the close gives back a
// lock the probe itself obtained.
bool locked_elsewhere(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

TEST(PaletteLock, CreatesTheDirectoryAndLockFileAndHoldsUntilReleased) {
  testkit::Sandbox box;
  // None of these three directories exists yet, so lock() has to create the parents too.
  fs::path gen = box.root / "a" / "b" / "generated";
  {
    auto held = lock(gen.string());
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_TRUE(held->owned());
    EXPECT_TRUE(fs::is_regular_file(gen / "palette-generation.lock"));
    EXPECT_TRUE(locked_elsewhere(gen / "palette-generation.lock"));
    // Without close-on-exec, a program started meanwhile would inherit the descriptor and keep the
    // lock held after this handle closed its own copy.
    EXPECT_NE(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC, 0);
  }
  // The handle's destructor ran at the end of the block above and closed the owned descriptor.
  EXPECT_FALSE(locked_elsewhere(gen / "palette-generation.lock"));
  EXPECT_TRUE(fs::exists(gen / "palette-generation.lock"));  // never removed
}

TEST(PaletteLock, GivesUpAfterThirtySecondsOfTwentyMillisecondTries) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  fs::create_directories(box.root / "gen");
  // Has to hold the lock before the call below and stay alive until that call gives up.
  Holder other(box.root / "gen" / "palette-generation.lock");
  testkit::ScopedEnv env;
  const std::string log = (box.root / "sleeps").string();
  env.set("NEXIL_TEST_CLOCK", "1000");
  env.set("NEXIL_TEST_SLEEP_LOG", log.c_str());
  auto held = lock((box.root / "gen").string());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text, "another process held " + (box.root / "gen/palette-generation.lock").string() +
                                   " past the 30 s wait; try again");
  EXPECT_EQ(held.error().kind, ErrorKind::TimedOut);
  auto sleeps = testkit::split_lines(testkit::read_file(log));
  // 30 s in steps of 20 ms makes 30000 / 20 = 1500 sleeps, one log line each.
  EXPECT_EQ(sleeps.size(), 1500u);
  for (const auto& s : sleeps) ASSERT_EQ(s, "20");
}

TEST(PaletteLock, FdValuesParseAsSignedThirtyTwoBitDecimals) {
  // Both ends of the int range are accepted and one past the upper end is refused rather than
  // wrapped. The lowest value is written as a subtraction because 2147483648 does not fit an int
  // literal.
  const std::pair<std::string_view, std::optional<int>> cases[] = {
      {"3", 3},         {"+3", 3},          {"-3", -3},         {"0", 0},          {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},     {"2147483648", std::nullopt},         {"", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"12a", std::nullopt}, {" 3", std::nullopt}, {"3 ", std::nullopt},
      {"++3", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detail::parse_fd(text), want) << '"' << text << '"';
}

TEST(PaletteLock, AdoptionChecksTheDescriptorAndNeverWaits) {
  testkit::Sandbox box;
  const fs::path gen = box.root / "gen";
  fs::create_directories(gen);
  const fs::path file = gen / "palette-generation.lock";
  testkit::write_file(box.root / "other", "x");
  // Three descriptors play the roles: the parent's with the lock held, one on an unrelated file,
  // and one on the lock file that does not share the parent's lock.
  int parent = ::open(file.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(parent, LOCK_EX), 0);
  int other = ::open((box.root / "other").c_str(), O_RDONLY);
  int unlocked_copy = ::open(file.c_str(), O_RDWR);
  const struct {
    std::string value;
    std::string text;
  } bad[] = {
      {"", "invalid inherited palette lock fd"},
      {"+", "invalid inherited palette lock fd"},
      {"-", "invalid inherited palette lock fd"},
      {"12a", "invalid inherited palette lock fd"},
      {std::to_string(other), "inherited palette lock is not the generation lock"},
      {"987654", "No such file or directory (os error 2)"},
      // The same file through another open file description: the parent's
      // lock is in the way, and that is an error at once.
      {std::to_string(unlocked_copy), "Resource temporarily unavailable (os error 11)"},
  };
  // Each refusal has its own text, so a bad number, a wrong file, an unopened descriptor and a
  // lock held through another description stay distinguishable.
  for (const auto& c : bad) {
    auto r = detail::adopt(c.value, gen.string());
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().text, c.text) << c.value;
  }
  {
    // Locking again through the parent's own description succeeds at once, since it already holds
    // the lock.
    auto adopted = detail::adopt(std::to_string(parent), gen.string());
    ASSERT_TRUE(adopted) << adopted.error().text;
    EXPECT_FALSE(adopted->owned());
  }
  // Not closed by the adopter, and the lock is still the parent's.
  EXPECT_NE(::fcntl(parent, F_GETFD), -1);
  EXPECT_TRUE(locked_elsewhere(file));
  ::close(unlocked_copy);
  ::close(other);
  ::close(parent);
}

TEST(PaletteLock, AdoptionCreatesNothing) {
  testkit::Sandbox box;
  // 0 parses as a descriptor number, so the error comes from the missing directory, which lock()
  // would have created.
  auto r = detail::adopt("0", (box.root / "missing").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(box.root / "missing"));
}

TEST(PaletteLock, AdoptionAppliesOnlyWhenTheVariableIsSet) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("NEXIL_PALETTE_LOCK_FD", nullptr);
  EXPECT_FALSE(adopt_inherited(box.root.string()));
  env.set("NEXIL_PALETTE_LOCK_FD", "\xff");
  EXPECT_FALSE(adopt_inherited(box.root.string()));
  env.set("NEXIL_PALETTE_LOCK_FD", "");
  // A set but empty variable is an attempt at adoption: the outer optional is filled and the inner
  // result carries the error.
  auto r = adopt_inherited(box.root.string());
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().text, "invalid inherited palette lock fd");
}

}  // namespace
}  // namespace accel::publication
