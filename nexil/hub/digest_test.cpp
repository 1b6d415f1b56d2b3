/*
 * Tests the digest, copy and flush of package trees on real files in a sandbox. Expected digests
 * come from a separate Python walk or from the hashed text written out by hand, so the C++ walk is
 * not checked against itself. The tree tests build the same small package with makePackage, change
 * its modes or entries, and compare the results with an earlier digest, the Python one or an exact
 * error message.
 */
#include "nexil/hub/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

// The tree digest as an independent walk computes it: names in byte order,
// the "%d:%s:%o:" head per entry, the size and bytes of each file.
constexpr const char* kOracle = R"py(
import hashlib, os, stat, sys

def word(st):
    w = st.st_mode & 0o777
    if stat.S_ISDIR(st.st_mode): w |= 1 << 31
    if st.st_mode & stat.S_ISUID: w |= 1 << 23
    if st.st_mode & stat.S_ISGID: w |= 1 << 22
    if st.st_mode & stat.S_ISVTX: w |= 1 << 20
    return w

def visit(h, path, rel):
    st = os.lstat(path)
    h.update(b"%d:%s:%o:" % (len(rel), rel, word(st)))
    if stat.S_ISDIR(st.st_mode):
        for name in sorted(os.listdir(path)):
            visit(h, os.path.join(path, name), name if rel == b"." else rel + b"/" + name)
    else:
        data = open(path, "rb").read()
        h.update(b"%d:" % len(data) + data)

for line in sys.stdin.read().split():
    h = hashlib.sha256()
    visit(h, bytes.fromhex(line), b".")
    print(h.hexdigest())
)py";

// Runs the Python walk once for all roots and returns one digest for each, in order. Paths travel
// as hex, so spaces and bytes outside ASCII survive the pipe.
std::vector<std::string> oracle(const std::vector<fs::path>& roots) {
  std::vector<std::string> paths;
  for (const auto& r : roots) paths.push_back(r.string());
  auto lines = testkit::split_lines(testkit::python(kOracle, testkit::hex_lines(paths)));
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A failed digest is recorded and becomes an empty string, so the test goes on. The message after
// << is evaluated only on failure, when there is an error to read.
std::string digest(const fs::path& p) {
  auto d = treeDigest(p.string());
  EXPECT_TRUE(d) << p << ": " << d.error().Msg;
  return d ? *d : "";
}

// ASSERT needs a void function and returns only from it: a failed chmod marks the test as failed
// but does not stop it.
void chmodTo(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }

// A package whose names sort differently by bytes than by any locale, with
// files of several modes, an empty file and an empty directory.
fs::path makePackage(const fs::path& root) {
  testkit::write_file(root / "plugin.json", R"({"id": "x"})");
  testkit::write_file(root / "B.qml", "Item {}\n");
  // The length is given because the text begins with a NUL, at which a plain C string would end: 1
  // + 6 + 1 = 8 bytes.
  testkit::write_file(root / "a.qml", std::string("\0binary\xff", 8));
  testkit::write_file(root / "_under", "");
  testkit::write_file(root / "\xc3\xa9t\xc3\xa9", "accent\n");
  testkit::write_file(root / "bin/run.sh", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(root / "bin/sub/deep.txt", "deep\n", fs::perms(0600));
  // Shows that names are sorted within their directory. Sorted as whole paths, `bin-x` would come
  // before `bin/run.sh`, since `-` is 0x2d and `/` is 0x2f; the walk finishes all of `bin` first.
  testkit::write_file(root / "bin-x", "next to bin\n");
  fs::create_directories(root / "empty");
  // Directory modes are set outright, as create_directories leaves them to the umask.
  chmodTo(root, 0755);
  chmodTo(root / "bin", 0750);
  chmodTo(root / "empty", 0700);
  return root;
}

// The digest, or the message of its failure.
std::string digestOrError(const fs::path& p) {
  // For trees that treeDigest refuses: the message can still be compared before and after.
  auto d = treeDigest(p.string());
  return d ? *d : d.error().Msg;
}

class DigestTest : public ::testing::Test {
 protected:
  testkit::Sandbox box;
};

TEST(PackageDigest, SHA256InLowerCaseHex) {
  // Covers no bytes, NUL and 0xff bytes, and a long input. The empty one is an empty line, so the
  // script splits at newlines; splitting at white space would lose it.
  const std::vector<std::string> inputs = {"", "abc", std::string("\0\xff\n", 3), std::string(100000, 'x')};
  auto want = testkit::split_lines(testkit::python(
      "import hashlib, sys\n"
      "for l in sys.stdin.read().split('\\n')[:-1]: print(hashlib.sha256(bytes.fromhex(l)).hexdigest())\n",
      testkit::hex_lines(inputs)));
  // At least as many, since an empty line may be left over after the last newline. It also keeps
  // the loop's index in range.
  ASSERT_GE(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(packageDigest(inputs[i]), want[i]) << i;
}

TEST_F(DigestTest, TreeDigestMatchesAByteSortedWalk) {
  const fs::path one = makePackage(box.root / "one");
  const fs::path two = makePackage(box.root / "elsewhere/two");
  const fs::path theme = box.root / "dusk.json";
  testkit::write_file(theme, "{\"colors\": {}}\n", fs::perms(0640));
  // The special bits have their own places in the mode word.
  const fs::path special = makePackage(box.root / "special");
  // In octal, setuid adds 40000000, setgid 20000000 and sticky 4000000. So `bin` at 02750 is
  // hashed as 20020000750, its directory bit included.
  chmodTo(special / "bin/run.sh", 04755);
  chmodTo(special / "bin", 02750);
  chmodTo(special / "empty", 01777);

  auto want = oracle({one, two, theme, special});
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(digest(one), want[0]);
  EXPECT_EQ(digest(two), want[0]) << "the same tree elsewhere digests the same";
  EXPECT_EQ(digest(theme), want[2]);
  EXPECT_EQ(digest(special), want[3]);
  EXPECT_NE(want[3], want[0]);

  // A single file is one entry named ".".
  EXPECT_EQ(digest(theme), packageDigest("1:.:640:15:{\"colors\": {}}\n"));
  // An empty directory: the root alone.
  fs::create_directories(box.root / "bare");
  // A directory's entry ends with its mode; no size follows. The directory bit is 20000000000 in
  // octal, and 0755 is added to it.
  chmodTo(box.root / "bare", 0755);
  EXPECT_EQ(digest(box.root / "bare"), packageDigest("1:.:20000000755:"));
}

TEST_F(DigestTest, EveryChangeOfTheTreeChangesTheDigest) {
  const fs::path root = makePackage(box.root / "pkg");
  const std::string before = digest(root);
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
    void (*undo)(const fs::path&);
  } cases[] = {
      {"one permission bit", [](const fs::path& r) { chmodTo(r / "B.qml", 0645); },
       [](const fs::path& r) { chmodTo(r / "B.qml", 0644); }},
      {"a directory's bit", [](const fs::path& r) { chmodTo(r / "bin", 0751); },
       [](const fs::path& r) { chmodTo(r / "bin", 0750); }},
      {"a rename", [](const fs::path& r) { fs::rename(r / "B.qml", r / "C.qml"); },
       [](const fs::path& r) { fs::rename(r / "C.qml", r / "B.qml"); }},
      {"an empty directory", [](const fs::path& r) { fs::create_directories(r / "bin/new"); },
       [](const fs::path& r) { fs::remove(r / "bin/new"); }},
      {"an empty file", [](const fs::path& r) { testkit::write_file(r / "zz", ""); },
       [](const fs::path& r) { fs::remove(r / "zz"); }},
      {"one byte", [](const fs::path& r) { testkit::write_file(r / "_under", "x"); },
       [](const fs::path& r) { testkit::write_file(r / "_under", ""); }},
      // A byte moved from one file to the next in the walk.
      {"a byte across files",
       [](const fs::path& r) {
         // B.qml and _under are neighbours in byte order. The bytes of the two together stay the
         // same, but their hashed sizes go from 8 and 0 to 7 and 1.
         testkit::write_file(r / "B.qml", "Item {}");
         testkit::write_file(r / "_under", "\n");
       },
       [](const fs::path& r) {
         testkit::write_file(r / "B.qml", "Item {}\n");
         testkit::write_file(r / "_under", "");
       }},
  };
  for (const auto& c : cases) {
    c.change(root);
    const std::string after = digest(root);
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(after, oracle({root})[0]) << c.name;
    c.undo(root);
    // Undoing gives the first digest again although files were rewritten, so times play no part,
    // and the next case starts from the same tree.
    EXPECT_EQ(digest(root), before) << c.name << " undone";
  }
}

TEST_F(DigestTest, IrregularEntriesAreRefused) {
  const fs::path root = makePackage(box.root / "pkg");
  struct Case {
    const char* name;
    fs::path entry;
    void (*make)(const fs::path&);
  } cases[] = {
      {"a link to a file", root / "bin/sub/link", [](const fs::path& p) { fs::create_symlink("deep.txt", p); }},
      {"a dangling link", root / "gone", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
      {"a link to a directory", root / "empty/up", [](const fs::path& p) { fs::create_directory_symlink("..", p); }},
      {"a named pipe", root / "fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    c.make(c.entry);
    auto d = treeDigest(root.string());
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().Code, 6) << c.name;
    EXPECT_EQ(d.error().Msg, "unsupported file in managed package: " + c.entry.string()) << c.name;
    // The copy meets the entry only after what sorts before it: `gone` is refused when `bin` and
    // `empty` are already copied. That part is removed below, as the next copy needs a free
    // destination.
    auto copied = copyPackage(root.string(), (box.root / "copy").string());
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error().Code, 6) << c.name;
    EXPECT_EQ(copied.error().Msg, "unsupported file in managed package: " + c.entry.string()) << c.name;
    fs::remove(c.entry);
    fs::remove_all(box.root / "copy");
  }

  // The root itself as a link.
  fs::create_directory_symlink(root, box.root / "link");
  // The root is not followed either, though it leads to a tree that would digest.
  auto d = treeDigest((box.root / "link").string());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Msg, "unsupported file in managed package: " + (box.root / "link").string());

  // A file whose bytes are not what its status said they would be (the
  // kernel's files say 0 and hold more).
  d = treeDigest("/proc/self/status");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Code, 6);
  EXPECT_EQ(d.error().Msg, "package changed during backup: /proc/self/status");

  // What the system refuses is the system's failure.
  d = treeDigest((box.root / "missing").string());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Code, 1);
  EXPECT_EQ(d.error().Msg, "lstat " + (box.root / "missing").string() + ": no such file or directory");
}

TEST_F(DigestTest, CopyDigestsLikeItsSource) {
  const fs::path src = makePackage(box.root / "src");
  // Modes open to everyone, so that the umask 077 below has bits to take away.
  chmodTo(src / "B.qml", 0666);
  chmodTo(src / "empty", 0777);
  const fs::path dst = box.root / "private/item";
  fs::create_directories(dst.parent_path());

  // The creation mask takes nothing from the copy, and starting each
  // file's writeback changes nothing in it.
  for (bool writeback : {true, false}) {
    SCOPED_TRACE(writeback);
    fs::remove_all(dst);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t old = ::umask(077);
    auto r = copyPackage(src.string(), dst.string(), {.writeback = writeback});
    ::umask(old);
    ASSERT_TRUE(r) << r.error().Msg;
    EXPECT_EQ(digest(dst), digest(src));
    EXPECT_EQ(testkit::read_file(dst / "a.qml"), std::string("\0binary\xff", 8));
    EXPECT_EQ(fs::status(dst / "empty").permissions(), fs::perms(0777));
  }
  auto r = copyPackage(src.string(), dst.string());

  // A destination that exists is not written into.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 1);
  EXPECT_EQ(r.error().Msg, "mkdir " + dst.string() + ": file exists");

  // A single file, created exclusively.
  const fs::path theme = box.root / "dusk.json";
  testkit::write_file(theme, "{}\n", fs::perms(0604));
  ASSERT_TRUE(copyPackage(theme.string(), (box.root / "private/dusk.json").string()));
  EXPECT_EQ(digest(box.root / "private/dusk.json"), digest(theme));
  r = copyPackage(theme.string(), (box.root / "private/dusk.json").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Msg, "open " + (box.root / "private/dusk.json").string() + ": file exists");
}

TEST_F(DigestTest, FlushingATreeLeavesItAsItWasAndFollowsNoLink) {
  const fs::path src = makePackage(box.root / "src");
  fs::create_symlink("/nonexistent", src / "dangling");
  // Following this one would take the flush through the whole file system.
  fs::create_directory_symlink("/", src / "up");
  // With links inside, the digest is a refusal naming `dangling`, the first link in byte order;
  // both strings hold that message.
  const std::string before = digestOrError(src);
  ASSERT_TRUE(flushTree(src.string()));
  EXPECT_EQ(digestOrError(src), before);
  testkit::write_file(box.root / "one.json", "{}");
  EXPECT_TRUE(flushTree((box.root / "one.json").string()));

  // A missing root is an error, whereas links inside the tree are passed over.
  auto r = flushTree((box.root / "missing").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Msg, "lstat " + (box.root / "missing").string() + ": no such file or directory");
}

TEST_F(DigestTest, CopyDropsSpecialBits) {
  const fs::path src = makePackage(box.root / "src");
  // 06755 is setuid and setgid together; copyEntry keeps only the low nine bits.
  chmodTo(src / "bin/run.sh", 06755);
  chmodTo(src / "empty", 01777);
  const fs::path dst = box.root / "copy";
  ASSERT_TRUE(copyPackage(src.string(), dst.string()));
  EXPECT_EQ(fs::status(dst / "bin/run.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dst / "empty").permissions(), fs::perms(0777));
  const std::string copied = digest(dst);
  // The special bits alone make the difference: once they are gone from the source, its digest
  // equals the copy's.
  EXPECT_NE(copied, digest(src));
  chmodTo(src / "bin/run.sh", 0755);
  chmodTo(src / "empty", 0777);
  EXPECT_EQ(copied, digest(src));
}

}  // namespace
}  // namespace nexil::hub
