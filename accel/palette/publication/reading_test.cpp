#include "accel/palette/publication/reading.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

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

// Inputs that are not files directly in the generated directory are the
// caller's own: the lock is not even looked at. One that is waits for the
// lock's holder (here, past the limit).
TEST(FinishBeforeReading, OnlyInputsInTheGeneratedDirectoryWaitForTheLock) {
  testkit::Sandbox box;
  const fs::path gen = box.root / "generated";
  fs::create_directories(gen / "sub");
  Holder other(gen / "palette-generation.lock");
  struct Case {
    std::string input;
    bool waits;
  } cases[] = {
      {(box.root / "palette.json").string(), false},
      {(gen / "sub/palette.json").string(), false},
      {"palette.json", false},
      {(gen / "palette.json").string(), true},
      {(box.root / "generated/./colors.json").string(), true},
      {(box.root / "other/../generated/terminal.json").string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string inputs[] = {(box.root / "elsewhere.scss").string(), c.input};
    auto r = finish_before_reading(gen.string() + "/", inputs, 60ms);
    if (!c.waits) {
      EXPECT_TRUE(r) << r.error().text;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "palette generation lock");
  }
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
