/*
 * Runs the tree operations on real files in a sandbox and looks at the results through the file
 * system as well as through the returned errors. The fixture opens its root on a directory inside
 * the sandbox, which leaves room beside it for files that the operations must not reach. Links,
 * pipes, stale snapshots and absent names make up most of the failure and edge cases.
 */
#include "nexil/prebuilt/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. Being lstat, it describes a link and not its target.
struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Names passed to the operations are relative to gen, while `dir` gives the same places to direct
// file system calls.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "gen";
    fs::create_directories(dir);
    auto r = payload::Root::Open(dir.string());
    ASSERT_TRUE(r) << r.error().text;
    root = std::move(*r);
  }
  testkit::Sandbox box;
  fs::path dir;
  payload::Root root;
};

TEST_F(TreeTest, CloneCopiesContentModeAndTimes) {
  // Large enough that the copy takes several reads.
  std::string content(3 << 20, '\0');
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a small shift in
  // the copy would show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  testkit::write_file(dir / "lib.so", content, fs::perms(0750));
  // The access time differs from the modification time on purpose, to show which of them the copy
  // receives.
  struct timespec t[2] = {{100, 5}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "lib.so").c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
  fs::create_directory(dir / "backup");
  auto backup = root.openDir("backup");
  ASSERT_TRUE(backup);

  // Taken after the times are set: setting them moves the change time, which is part of the
  // identity, and an earlier snapshot would be refused.
  struct stat snap = statOf(dir / "lib.so");
  auto r = cloneFileTo(Context(), root, *backup, "lib.so", "lib.so", snap);
  ASSERT_TRUE(r) << r.error().text;
  // Before reading it, which would move the access time on.
  struct stat copy = statOf(dir / "backup" / "lib.so");
  EXPECT_EQ(copy.st_mode & 07777, 0750u);
  EXPECT_EQ(copy.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
  // The copy's access time comes from the source's modification time, not from its access time of
  // 100 seconds.
  EXPECT_EQ(copy.st_atim.tv_sec, 1700000000);
  EXPECT_EQ(copy.st_atim.tv_nsec, 123456789);
  // A different inode shows that this is a file of its own and not a hard link.
  EXPECT_NE(copy.st_ino, snap.st_ino);
  EXPECT_EQ(testkit::read_file(dir / "backup" / "lib.so"), content);

  // The destination must be new.
  auto again = cloneFileTo(Context(), root, *backup, "lib.so", "lib.so", snap);
  ASSERT_FALSE(again);
  // The exclusive open fails, and its errno survives in the error's code.
  EXPECT_EQ(again.error().code, EEXIST) << again.error().text;
}

TEST_F(TreeTest, CloneRefusesAChangedSourceAndStopsWhenCancelled) {
  testkit::write_file(dir / "a", "one");
  // This snapshot records three bytes and the file then grows to four, so the two differ even if
  // both writes fall in the same clock tick.
  struct stat snap = statOf(dir / "a");
  testkit::write_file(dir / "a", "two!");
  auto changed = cloneFileTo(Context(), root, root, "a", "a.bak", snap);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, "runtime changed while backing up a");
  // The source is checked before the destination is created, which also leaves the name free for
  // the second half of the test.
  EXPECT_FALSE(fs::exists(dir / "a.bak"));

  Context ctx;
  ctx.cancel();
  // A fresh snapshot lets the source check pass, so the failure is not the one tested above.
  auto cancelled = cloneFileTo(ctx, root, root, "a", "a.bak", statOf(dir / "a"));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().canceled()) << cancelled.error().text;
}

TEST_F(TreeTest, SyncPreparedPassesOverLinksAndPipes) {
  fs::create_directories(dir / "unpacked" / "lib" / "deep");
  testkit::write_file(dir / "unpacked" / "lib" / "a.so", "a");
  testkit::write_file(dir / "unpacked" / "lib" / "deep" / "b", "b");
  // A dangling link cannot be opened and a pipe cannot be flushed: both
  // must be left alone.
  fs::create_symlink("nowhere", dir / "unpacked" / "lib" / "dangling");
  ASSERT_EQ(::mkfifo((dir / "unpacked" / "pipe").c_str(), 0600), 0);
  auto r = syncPrepared(root, "unpacked");
  EXPECT_TRUE(r) << r.error().text;
  // The starting directory itself has to exist; its absence is an error here, whereas removeTree
  // takes it as done.
  auto missing = syncPrepared(root, "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing()) << missing.error().text;
}

TEST_F(TreeTest, CreateParentsShallowestFirstAndRecordsEach) {
  fs::create_directory(dir / "lib");
  // "qml" is a parent of three names but is made once, "lib" exists already, and "top" has no
  // parent, so three directories remain to be made.
  std::vector<std::string> names = {"qml/QtWebEngine/b", "lib/a", "qml/QtWebEngine/c", "qml/z/d", "top"};
  std::vector<createdDirectory> created;
  auto r = createParents(root, names, created);
  ASSERT_TRUE(r) << r.error().text;
  std::vector<std::string> made;
  for (const auto& c : created) {
    made.push_back(c.Name);
    struct stat st = statOf(dir / c.Name);
    EXPECT_EQ(c.ID, (directoryID{st.st_dev, st.st_ino})) << c.Name;
    // mkdir applies the process umask, so the expected mode is put through it as well.
    EXPECT_EQ(st.st_mode & 07777, testkit::under_umask(0755)) << c.Name;
  }
  // "qml" is shallowest and comes first; of the two at the next depth, "Q" sorts before "z".
  EXPECT_EQ(made, (std::vector<std::string>{"qml", "qml/QtWebEngine", "qml/z"}));
}

TEST_F(TreeTest, CreateParentsRefusesALinkedParentButKeepsWhatItMade) {
  fs::create_directories(dir / "real");
  fs::create_symlink("real", dir / "b");
  // The parents in order are a, b and b/c. The link b stops the run after a was made and before
  // b/c is tried.
  std::vector<std::string> names = {"a/x", "b/c/y"};
  std::vector<createdDirectory> created;
  auto r = createParents(root, names, created);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "preserving linked runtime directory: b");
  // The list is filled even though the call failed, so the caller still learns which directory was
  // made.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].Name, "a");
  // Had the link been followed, b/c would have appeared as real/c.
  EXPECT_FALSE(fs::exists(dir / "real" / "c"));
}

TEST_F(TreeTest, RealParentsChecksEveryExistingAncestor) {
  fs::create_directories(dir / "lib" / "sub");
  fs::create_directories(dir / "real");
  fs::create_symlink("real", dir / "linked");
  testkit::write_file(dir / "file", "");
  // The deepest parent is looked at first. In linked/sub/x, linked/sub counts as absent and linked
  // is then refused. In file/y/x, looking beneath a plain file fails in another way than absence,
  // so file/y is named.
  struct Case {
    const char* name;
    const char* want;  // empty: passes
  } cases[] = {
      {"top", ""},
      {"lib/sub/x", ""},
      {"lib/missing/deeper/x", ""},
      {"linked/x", "linked"},
      {"linked/sub/x", "linked"},
      {"file/x", "file"},
      {"file/y/x", "file/y"},
  };
  for (const Case& c : cases) {
    auto r = realParents(root, c.name);
    if (*c.want == '\0') {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, std::string("preserving linked or non-directory runtime path: ") + c.want) << c.name;
    }
  }
}

TEST_F(TreeTest, RemoveTreeTakesLinksAsLinksAndAbsenceAsDone) {
  // Lies outside the root's directory, so a removal that followed a link would destroy kept/file
  // and be noticed.
  fs::path outside = box.root / "outside";
  fs::create_directories(outside / "kept");
  testkit::write_file(outside / "kept" / "file", "x");
  fs::create_directories(dir / "stage" / "a" / "b");
  testkit::write_file(dir / "stage" / "a" / "b" / "file", "y");
  fs::create_symlink(outside, dir / "stage" / "a" / "to-outside");
  fs::create_symlink("missing", dir / "stage" / "dangling");

  auto r = removeTree(root, "stage");
  ASSERT_TRUE(r) << r.error().text;
  // symlink_status looks at the name itself; a plain exists follows links and would report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "stage")));
  EXPECT_TRUE(fs::exists(outside / "kept" / "file"));
  // The second removal finds nothing and still succeeds, so it can be repeated.
  EXPECT_TRUE(removeTree(root, "stage"));

  // A link in place of the tree goes, not what it names.
  fs::create_symlink(outside, dir / "linked");
  ASSERT_TRUE(removeTree(root, "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked")));
  EXPECT_TRUE(fs::exists(outside / "kept" / "file"));
}

}  // namespace
}  // namespace nexil::prebuilt
