/*
 * Checks how cancellation and deadlines travel along a chain of contexts, that a wait ends early
 * for either, and that wrapped or joined errors keep the code and flags callers test.
 */
#include "nexil/prebuilt/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace nexil::prebuilt {
namespace {

using namespace std::chrono_literals;

TEST(Context, ChildrenEndWithTheirParentButNotTheOtherWay) {
  Context parent;
  Context child = parent.withTimeout(1h);
  Context grandchild = child.withTimeout(2h);
  // The 2 h asked for exceed what is left of the child's 1 h, so the child's time point is copied
  // as it is and the two compare exactly equal.
  EXPECT_EQ(grandchild.deadline(), child.deadline()) << "the earlier deadline stands";
  EXPECT_FALSE(parent.done());

  child.cancel();
  EXPECT_FALSE(parent.done());
  // The grandchild's own flag stays unset; it finds the cancellation by walking up its parents.
  EXPECT_TRUE(grandchild.done());

  Context other = parent.withTimeout(1h);
  parent.cancel();
  ASSERT_FALSE(other.err());
  EXPECT_EQ(other.err().error().text, "context canceled");
  EXPECT_TRUE(other.err().error().canceled());
}

TEST(Context, WaitEndsAtTheDeadlineOrAtOnceOnCancel) {
  auto start = std::chrono::steady_clock::now();
  auto timed = Context::WithTimeout(50ms).wait(10s);
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().deadlineExceeded()) << timed.error().text;
  EXPECT_EQ(timed.error().text, "context deadline exceeded");
  // The bound lies between the 50 ms deadline and the 10 s asked for: a slow machine passes, a
  // wait that runs its full length does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  Context parent;
  Context child = parent.withTimeout(1h);
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    parent.cancel();
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = child.wait(10s);
  // Joined before the assertion, which may return from the test: destroying a thread that is still
  // joinable ends the program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().canceled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  EXPECT_TRUE(Context().wait(1ms)) << "a context without an end only waits";
}

TEST(Error, WrappingKeepsWhatCallersTellApart) {
  Error artifact("checksum mismatch");
  artifact.artifact = true;
  Error e = wrap("install add-on", wrap("download", artifact));
  EXPECT_EQ(e.text, "install add-on: download: checksum mismatch");
  EXPECT_TRUE(e.artifact);
  Error missing = wrap("read pins", systemError("open", "sdata/prebuilt.json", ENOENT));
  EXPECT_TRUE(missing.missing());
  EXPECT_EQ(missing.text, "read pins: open sdata/prebuilt.json: no such file or directory");
  Error both = join(Error("write x: disk full", ENOSPC), Error("close x: input/output error", EIO));
  EXPECT_EQ(both.text, "write x: disk full\nclose x: input/output error");
  EXPECT_EQ(both.code, ENOSPC);
  // A default Error has no text, so join returns the other one unchanged.
  EXPECT_EQ(join(Error(), missing).text, missing.text);
}

}  // namespace
}  // namespace nexil::prebuilt
