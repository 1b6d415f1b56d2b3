#include "base/lock_in.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// The first chain that can be made holds the file; one that cannot (its
// first directory below a file) is passed over; none at all is "go ahead
// unlocked"; a holder past the wait is busy.
TEST(LockIn, FirstChainThatCanHoldItThenBusyOrUnlocked) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "");
  const std::string blocked = (box.root / "file/sub").string();
  const std::string cache = (box.root / "cache").string();
  const std::vector<std::vector<std::string>> candidates = {{blocked}, {cache, cache + "/nexil"}};

  auto held = lock_in(candidates, "x.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  ASSERT_GE(*held, 0);
  EXPECT_TRUE(fs::is_regular_file(box.root / "cache/nexil/x.lock"));
  EXPECT_EQ(fs::status(box.root / "cache/nexil").permissions() & fs::perms::all, fs::perms::owner_all);

  // Another open file description of the same file finds it held.
  EXPECT_FALSE(lock_in(candidates, "x.lock", std::chrono::milliseconds(0)));
  ::close(*held);
  auto again = lock_in(candidates, "x.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(again);
  EXPECT_GE(*again, 0);
  ::close(*again);

  auto none = lock_in({{blocked}, {""}, {}}, "x.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, -1);
}

}  // namespace
}  // namespace base
