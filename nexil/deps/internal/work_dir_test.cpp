/*
 * Follows one work directory from creation through a move to its removal, then checks the error
 * when none can be made.
 */
#include "nexil/deps/internal/work_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::deps::internal {
namespace {

namespace fs = std::filesystem;

TEST(WorkDir, PrivateInTheTemporaryDirectoryAndGoneWithWhatABuildLockedUp) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("TMPDIR", box.root.c_str());
  std::string path;
  {
    auto dir = WorkDir::Make("nexil-test-build.");
    ASSERT_TRUE(dir) << dir.error();
    path = dir->path();
    EXPECT_EQ(fs::path(path).parent_path(), box.root);
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("nexil-test-build."));
    EXPECT_EQ(testkit::lstat_of(path).st_mode & 07777, 0700u);
    // A module cache or pack directory left read-only by its tool.
    testkit::write_file(fs::path(path) / "src/locked/file", "x");
    // Cleanup must remove this link without following it: it points at the sandbox root, which has
    // to exist afterwards.
    fs::create_symlink(box.root, fs::path(path) / "src/locked/outside");
    ::chmod((fs::path(path) / "src/locked").c_str(), 0500);
    ::chmod((fs::path(path) / "src").c_str(), 0500);
    // Both objects are destroyed at the end of the block; the moved-from one must leave the
    // directory alone.
    WorkDir moved(std::move(*dir));
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(box.root));

  // The parent does not exist, so creation fails and the message shows the pattern with its X's
  // unfilled.
  env.set("TMPDIR", (box.root / "missing").c_str());
  auto none = WorkDir::Make("nexil-test-build.");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "mkdir " + (box.root / "missing/nexil-test-build.XXXXXX").string() +
                              ": no such file or directory");
}

}  // namespace
}  // namespace nexil::deps::internal
