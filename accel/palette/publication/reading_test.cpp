#include "accel/palette/publication/reading.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/abandoned.h"
#include "tests/testkit/held_flock.h"
#include "tests/testkit/testkit.h"

namespace accel::publication {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Holder = testkit::HeldFlock;

// A generated directory that does not exist holds no journal: nothing is
// made there, not even the lock file.
TEST(FinishBeforeReading, AMissingDirectoryHasNothingToFinish) {
  testkit::Sandbox box;
  EXPECT_TRUE(finish_before_reading((box.root / "generated").string()));
  EXPECT_FALSE(fs::exists(box.root / "generated"));
}

// A stage of `pid` whose renames had begun.
fs::path journal_of(const fs::path& gen, pid_t pid) {
  const fs::path stage =
      gen / (".palette-stage-" + std::to_string(pid) + "-" + std::to_string(base::abandoned::now_ns()));
  fs::create_directories(stage);
  testkit::write_file(stage / ".publishing", "");
  return stage;
}

// The same of a process that has ended.
fs::path dead_journal(const fs::path& gen) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return journal_of(gen, child);
}

// Inputs that are not files directly in the generated directory are the
// caller's own: nothing is even looked at. For one that is, a held lock
// is waited for only while a dead publication's journal stands (here,
// past the limit), and a live one between its renames is waited out, in
// the words of each wait; with no journal the set is read at once.
TEST(FinishBeforeReading, AHeldLockIsWaitedForOnlyWhereAJournalStands) {
  testkit::Sandbox box;
  const fs::path gen = box.root / "generated";
  fs::create_directories(gen / "sub");
  Holder other(gen / "palette-generation.lock");
  const std::string lock_ran_out =
      "another process held " + (gen / "palette-generation.lock").string() + " past the 60 ms wait; try again";
  const std::vector<std::string> outside = {(box.root / "palette.json").string(),
                                            (gen / "sub/palette.json").string(), "palette.json"};
  const std::vector<std::string> inside = {(gen / "palette.json").string(),
                                           (box.root / "generated/./colors.json").string(),
                                           (box.root / "other/../generated/terminal.json").string()};
  const auto finish = [&](const std::string& input) {
    const std::string inputs[] = {(box.root / "elsewhere.scss").string(), input};
    return finish_before_reading(gen.string() + "/", inputs, 60ms);
  };
  for (const auto& input : inside) {
    SCOPED_TRACE(input);
    auto r = finish(input);
    EXPECT_TRUE(r) << r.error().text;
  }

  const fs::path dead = dead_journal(gen);
  for (const auto& input : outside) EXPECT_TRUE(finish(input)) << input;
  for (const auto& input : inside) {
    SCOPED_TRACE(input);
    auto r = finish(input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(r.error().text, lock_ran_out);
  }
  fs::remove_all(dead);

  const fs::path live = journal_of(gen, ::getpid());
  auto r = finish(inside.front());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(r.error().text, "a palette publication between its renames held " + live.string() +
                                " past the 60 ms wait; try again");
  fs::remove_all(live);
  EXPECT_TRUE(finish(inside.front()));
}

// A lock that a parent holds and hands over is taken as held: no wait for
// it, and it stays the parent's.
TEST(FinishBeforeReading, AnInheritedLockIsHonoured) {
  testkit::Sandbox box;
  const fs::path gen = box.root / "generated";
  fs::create_directories(gen);
  Holder parent(gen / "palette-generation.lock");
  testkit::ScopedEnv env;
  const std::string fd = std::to_string(parent.fd);
  env.set("NEXIL_PALETTE_LOCK_FD", fd.c_str());
  {
    auto held = lock_for_reading(gen.string(), 0ms);
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_FALSE(held->owned());
  }
  EXPECT_NE(::fcntl(parent.fd, F_GETFD), -1) << "the parent's descriptor was closed";
  EXPECT_TRUE(finish_before_reading(gen.string(), 0ms));
}

}  // namespace
}  // namespace accel::publication
