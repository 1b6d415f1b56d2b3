/*
 * Checks the record functions against real files in a sandbox directory that the fixture opens as
 * a payload::Root. Reads are tried at the limit, one byte past it and on entries that are not
 * regular files. Writes are judged from outside, by inode, mode, times and directory listing,
 * which show whether a file was replaced, left alone or given a leftover sibling.
 */
#include "nexil/prebuilt/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;

struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets the lists be compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NonceName, DotStemHyphenAndTwentyFourHexDigits) {
  auto a = nonceName("x");
  auto b = nonceName("x");
  ASSERT_TRUE(a && b);
  // 1 dot, 1 byte of stem, 1 hyphen and 24 digits make 27.
  ASSERT_EQ(a->size(), 27u) << *a;
  EXPECT_EQ(a->substr(0, 3), ".x-");
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 3), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "gen";
    fs::create_directories(dir);
    auto r = payload::Root::Open(dir.string());
    ASSERT_TRUE(r) << r.error().text;
    root = std::move(*r);
  }
  // Declared first and so destroyed last, after the Root opened inside it.
  testkit::Sandbox box;
  fs::path dir;
  payload::Root root;
};

TEST_F(RecordTest, ReadHonoursTheLimitAndRefusesNonRegularFiles) {
  testkit::write_file(dir / "exact", std::string(8192, 'a'));
  testkit::write_file(dir / "over", std::string(8193, 'a'));
  // Nothing opens the other end of the pipe, so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "dir");
  fs::create_symlink("exact", dir / "link");

  auto exact = readRecord(root, "exact", kSmallRecordLimit);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->size(), 8192u);
  // The same 8193 bytes pass under the larger limit, so it is the size alone that refuses them
  // below.
  auto big = readRecord(root, "over", kRecordLimit);
  ASSERT_TRUE(big) << big.error().text;
  EXPECT_EQ(big->size(), 8193u);

  for (const char* name : {"over", "fifo", "dir"}) {
    auto r = readRecord(root, name, kSmallRecordLimit);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, std::string("invalid runtime record: ") + name);
  }
  // Open failures stay what the system said.
  auto missing = readRecord(root, "none", kSmallRecordLimit);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing()) << missing.error().text;
  auto link = readRecord(root, "link", kSmallRecordLimit);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, ELOOP) << link.error().text;
}

TEST_F(RecordTest, DigestRecordMatchesOnlyTheTrimmedWholeFile) {
  const std::string d(64, 'c');
  testkit::write_file(dir / "spaced", " \t" + d + "\r\n\v\f");
  testkit::write_file(dir / "prefix", d + "0");
  testkit::write_file(dir / "inner", d.substr(0, 32) + " " + d.substr(32));
  // 64 + 8192 = 8256 bytes exceed the small limit, so this fails although trimming would leave the
  // digest.
  testkit::write_file(dir / "huge", d + std::string(8192, ' '));
  fs::create_symlink("spaced", dir / "link");
  const struct {
    const char* name;
    bool holds;
  } cases[] = {{"spaced", true}, {"prefix", false}, {"inner", false},
               {"huge", false},  {"link", false},   {"none", false}};
  for (const auto& c : cases) EXPECT_EQ(digestRecordIs(root, c.name, d), c.holds) << c.name;
  EXPECT_FALSE(digestRecordIs(root, "spaced", std::string(64, 'C')));
}

TEST_F(RecordTest, WriteCreatesParentsAndLeavesNoTemporary) {
  fs::path path = dir / "a" / "b" / "receipt.json";
  ASSERT_TRUE(writeRecord(path.string(), "{}\n", 0600));
  EXPECT_EQ(testkit::read_file(path), "{}\n");
  EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(dir / "a").st_mode & 07777, testkit::under_umask(0755));

  // The old file still exists while its successor is made, so the two can't share an inode number.
  ino_t old = statOf(path).st_ino;
  ASSERT_TRUE(writeRecord(path.string(), "{\"a\":1}\n", 0644));
  EXPECT_EQ(testkit::read_file(path), "{\"a\":1}\n");
  EXPECT_NE(statOf(path).st_ino, old) << "replaced by a rename, not rewritten in place";
  EXPECT_EQ(namesIn(dir / "a" / "b"), std::vector<std::string>{"receipt.json"});
}

TEST_F(RecordTest, EqualContentWritesNothing) {
  fs::path path = dir / "marker";
  testkit::write_file(path, "abc\n", fs::perms(0640));
  // Times far in the past make a write stand out. The directory counts too: making and removing a
  // temporary would move its time even with no name left behind.
  struct timespec old[2] = {{1000, 1}, {2000, 2}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), old, 0), 0);
  struct stat before = statOf(path), dirBefore = statOf(dir);
  // 0644 differs from the file's 0640 to show that equal content leaves the mode alone too.
  ASSERT_TRUE(writeRecord(path.string(), "abc\n", 0644));
  struct stat after = statOf(path), dirAfter = statOf(dir);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, 2000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 2);
  // utimensat can't set the change time, so this also catches a rewrite that puts the old
  // modification time back.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(dirAfter.st_mtim.tv_sec, dirBefore.st_mtim.tv_sec);
  EXPECT_EQ(dirAfter.st_mtim.tv_nsec, dirBefore.st_mtim.tv_nsec);
}

TEST_F(RecordTest, NonRegularTargetIsPreserved) {
  testkit::write_file(dir / "real", "keep");
  fs::create_symlink("real", dir / "link");
  fs::create_directory(dir / "dir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link is refused by its mode in writeRecord, the other two already by inspect; the caller
  // gets the same message for all three.
  for (const char* name : {"link", "dir", "fifo"}) {
    std::string path = (dir / name).string();
    auto r = writeRecord(path, "new", 0644);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "preserving nonregular record: " + path);
  }
  EXPECT_EQ(testkit::read_file(dir / "real"), "keep");
  EXPECT_EQ(fs::read_symlink(dir / "link"), "real");
  EXPECT_TRUE(fs::is_empty(dir / "dir"));
  // The refusal comes before the temporary is made, so the listing is unchanged.
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"dir", "fifo", "link", "real"}));
}

}  // namespace
}  // namespace nexil::prebuilt
