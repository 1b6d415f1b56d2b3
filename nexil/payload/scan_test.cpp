/*
 * Builds a small payload in a sandbox, alters it in one way and compares the outcome of `scan`,
 * `verify` and `digestFile` with exact entry lists, error texts and digests; `sameEntry` is tested
 * on made-up stat records. The tables of payload cases delete and rebuild the directory for each
 * case, so no case inherits the damage of the one before. Link and listing tests run under both
 * forms of path resolution, which must agree, and the fixture resets the forced form afterwards.
 * The digest test needs sha256sum and git under /usr/bin.
 */
#include "nexil/payload/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

// The cases below lean on these rules: the name .git, the suffix .bak and the path docs are
// excluded, so changing one here changes expected lists and errors further down.
const char* kRules =
    R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".bak"],)"
    R"("excludedPaths":["docs"],"excludedDirectorySuffixes":{}})";

// shell.qml, qmldir and data.json at the top, modules shipped; docs is
// excluded and so never shipped.
void writePayload(const fs::path& dir, const std::string& rootFiles = "shell.qml\nqmldir\ndata.json\n",
                  const std::string& dirs = "modules\n") {
  fs::create_directories(dir / "sdata");
  fs::create_directories(dir / "modules");
  fs::create_directories(dir / "docs");
  // The policy files lie in sdata, which is not among the payload directories, so they do not show
  // up in the expected entry lists.
  testkit::write_file(dir / "sdata" / "runtime-exclusions.json", kRules);
  testkit::write_file(dir / "sdata" / "runtime-root-files.txt", rootFiles);
  testkit::write_file(dir / "sdata" / "runtime-payload-dirs.txt", dirs);
  testkit::write_file(dir / "shell.qml", "import QtQuick\n");
  testkit::write_file(dir / "qmldir", "module x\n");
  testkit::write_file(dir / "data.json", "{}\n");
  testkit::write_file(dir / "modules" / "b", "b\n");
  testkit::write_file(dir / "docs" / "x", "x\n");
}

std::vector<std::string> names(const std::vector<entry>& entries) {
  std::vector<std::string> out;
  for (const entry& e : entries) out.push_back(e.name);
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "payload";
    writePayload(dir);
  }
  // Done here rather than at the end of a test, because a failed ASSERT leaves the test body early
  // and the forced form would leak into the next test.
  void TearDown() override { resetResolution(); }

  // Opens the tree anew on each call, so a test can alter the payload or the forced resolution
  // between calls. An error from opening comes back like one from the scan, and closing must
  // succeed even when the scan has failed.
  std::expected<std::vector<entry>, Error> scanNow(const PluginLinks& plugins = {}) {
    auto t = Tree::Open(dir.string());
    if (!t) return std::unexpected(t.error());
    auto r = scan(*t, Context{}, plugins);
    EXPECT_TRUE(t->Close());
    return r;
  }

  testkit::Sandbox box;
  fs::path dir;
};

TEST_F(ScanTest, LinksStayWithinTheShippedPaths) {
  struct Link {
    std::string path, text;
  };
  struct Case {
    const char* name;
    std::vector<Link> links;
    std::string error;  // empty: the scan succeeds
    std::string dirs = "modules\n";
  };
  // Gives n links in a row that end at the file b: chain(3) is l1 to l2, l2 to l3, l3 to b.
  // Resolving l1 thus takes n expansions, which puts 40 and 41 on either side of the limit.
  auto chain = [](int n) {
    std::vector<Link> links;
    for (int i = 1; i < n; ++i) links.push_back({"modules/l" + std::to_string(i), "l" + std::to_string(i + 1)});
    links.push_back({"modules/l" + std::to_string(n), "b"});
    return links;
  };
  // Links are checked in name order, so the error names the first bad one: modules/a for the
  // cycle, and l1 for the chain of 41, where l2 alone would still pass with 40. In "through a
  // linked file", f is replaced by b while x is still pending, so the walk stops at a file. For
  // "an unshipped parent", scripts/colors is listed but scripts is not, and each leading directory
  // of a link has to be an entry itself.
  const Case cases[] = {
      {"sibling through the parent", {{"modules/a", "../modules/b"}}, ""},
      {"a shipped directory", {{"modules/a", "sub"}, {"modules/sub/c", "../b"}}, ""},
      {"a directory with a trailing slash", {{"modules/a", "./sub/"}}, ""},
      {"a chain of 40", chain(40), ""},
      {"a chain of 41", chain(41), "absolute or cyclic runtime symlink: modules/l1"},
      {"a cycle", {{"modules/a", "c"}, {"modules/c", "a"}}, "absolute or cyclic runtime symlink: modules/a"},
      {"absolute", {{"modules/a", "/usr/share/x"}}, "absolute or cyclic runtime symlink: modules/a"},
      {"the payload root", {{"modules/a", ".."}}, "runtime symlink targets the payload root: modules/a"},
      {"the root through a detour", {{"modules/a", "../modules/.."}}, "runtime symlink targets the payload root: modules/a"},
      {"escaping", {{"modules/a", "../.."}}, "escaping runtime symlink: modules/a"},
      {"through a file", {{"modules/a", "../data.json/x"}}, "runtime symlink crosses a file: modules/a"},
      {"through a linked file", {{"modules/a", "f/x"}, {"modules/f", "b"}}, "runtime symlink crosses a file: modules/a"},
      {"missing", {{"modules/a", "missing"}}, "runtime symlink modules/a references an unshipped path: modules/missing"},
      {"excluded", {{"modules/a", "../docs/x"}}, "runtime symlink modules/a references an unshipped path: docs"},
      {"an unshipped parent",
       {{"scripts/colors/l", "run.sh"}},
       "runtime symlink scripts/colors/l references an unshipped path: scripts",
       "modules\nscripts/colors\n"},
      {"a root file linked in", {{"modules/a", "../qmldir"}}, ""},
  };
  // The expected texts are the same for both forms, so a difference between them in following or
  // refusing a path shows up as a failure.
  for (Resolution form : {Resolution::Beneath, Resolution::Walk}) {
    forceResolution(form);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(dir);
      writePayload(dir, "shell.qml\nqmldir\ndata.json\n", c.dirs);
      // These directories must exist before the links are made, as some cases place links in them.
      // They are made for each case, but scripts/colors ships only where `dirs` names it.
      fs::create_directories(dir / "modules" / "sub");
      fs::create_directories(dir / "scripts" / "colors");
      testkit::write_file(dir / "scripts" / "colors" / "run.sh", "echo\n");
      // The first argument is the text stored in the link and the second the place of the link;
      // the text is written as it stands, whether or not it leads anywhere.
      for (const Link& l : c.links) fs::create_symlink(l.text, dir / l.path);
      auto r = scanNow();
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().text;
        for (const Link& l : c.links) {
          auto it = std::find_if(r->begin(), r->end(), [&](const entry& e) { return e.name == l.path; });
          ASSERT_NE(it, r->end()) << l.path;
          // The recorded text is what the link holds, not a tidied path: "./sub/" must come back
          // with its dot and slash.
          EXPECT_EQ(it->link, l.text);
          EXPECT_TRUE(S_ISLNK(it->info.st_mode));
        }
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.error);
      }
    }
  }
}

TEST_F(ScanTest, EntriesAreSortedAndExclusionsLeftOut) {
  // The capital letter tells byte order from alphabetical order: Z is 0x5A and a is 0x61, so
  // modules/Z comes before modules/a.js.
  fs::create_directories(dir / "modules" / "Z" / "deep");
  testkit::write_file(dir / "modules" / "Z" / "deep" / "q.qml", "q\n");
  testkit::write_file(dir / "modules" / "a.js", "a\n");
  testkit::write_file(dir / "modules" / "old.bak", "old\n");
  // An excluded directory is not entered: the pipe in it is never met.
  fs::create_directories(dir / "modules" / ".git");
  ASSERT_EQ(::mkfifo((dir / "modules" / ".git" / "pipe").c_str(), 0600), 0);
  testkit::write_file(dir / "extra.qml", "x\n");
  // Four bytes are enough.
  testkit::write_file(dir / ".qml", "x\n");
  // Both names end in .qml but differ in what they lead to: the directory is passed over, while
  // the link ends at a regular file and is listed.
  fs::create_directories(dir / "dir.qml");
  fs::create_symlink("shell.qml", dir / "alias.qml");
  // A root file that links to a regular file inside is listed as a link.
  fs::rename(dir / "qmldir", dir / "modules" / "qmldir");
  fs::create_symlink("modules/qmldir", dir / "qmldir");

  for (Resolution form : {Resolution::Beneath, Resolution::Walk}) {
    forceResolution(form);
    auto r = scanNow();
    ASSERT_TRUE(r) << r.error().text;
    // Missing from the list on purpose are docs, modules/.git, modules/old.bak and dir.qml. The
    // positions used below count from 0 in this list: 1 is alias.qml, 4 modules, 11 qmldir and 12
    // shell.qml.
    EXPECT_EQ(names(*r), (std::vector<std::string>{".qml", "alias.qml", "data.json", "extra.qml", "modules", "modules/Z",
                                                   "modules/Z/deep", "modules/Z/deep/q.qml", "modules/a.js",
                                                   "modules/b", "modules/qmldir", "qmldir", "shell.qml"}));
    EXPECT_EQ(r->at(1).link, "shell.qml");
    EXPECT_EQ(r->at(11).link, "modules/qmldir");
    EXPECT_TRUE(S_ISDIR(r->at(4).info.st_mode));
    EXPECT_TRUE(r->at(12).link.empty());
  }
}

TEST_F(ScanTest, RefusesWhatCannotShip) {
  struct Case {
    const char* name;
    // Runs after the payload is rebuilt and before the scan. The callbacks capture by reference,
    // so they act on the fixture's current `dir`.
    std::function<void()> spoil;
    std::string rootFiles;
    std::string error;
  };
  const std::string roots = "shell.qml\nqmldir\ndata.json\n";
  // The texts show which check refuses first. A missing root file fails in the walker's lstat,
  // which names the call, whereas a missing payload directory is folded into the general message.
  // A root file linking out passes that lstat, since the link itself is there, and fails in the
  // status call that follows it.
  const Case cases[] = {
      // Refused before the missing files ahead of it are looked at.
      {"an excluded root file", [] {}, "shell.qml\nold.bak\nmissing\n", "excluded root manifest entry: old.bak"},
      {"a missing root file", [] {}, "shell.qml\nmissing\n", "lstat missing: no such file or directory"},
      {"a root file linking to a directory",
       [&] {
         fs::remove(dir / "qmldir");
         fs::create_symlink("modules", dir / "qmldir");
       },
       roots, "missing or unsafe runtime file: qmldir"},
      {"a root file linking out",
       [&] {
         fs::remove(dir / "qmldir");
         fs::create_symlink("/etc/passwd", dir / "qmldir");
       },
       roots, "missing or unsafe runtime file: qmldir"},
      {"a top-level QML file linking out", [&] { fs::create_symlink("../outside.qml", dir / "x.qml"); }, roots,
       "unsafe root QML file x.qml: stat x.qml: path escapes from its directory"},
      {"a pipe", [&] { ::mkfifo((dir / "modules" / "p").c_str(), 0600); }, roots,
       "unsupported runtime file type: modules/p"},
      {"a name with a colon", [&] { testkit::write_file(dir / "modules" / "a:b", "x"); }, roots,
       R"(runtime path cannot be represented in the manifest: "modules/a:b")"},
      {"a name with a tab", [&] { testkit::write_file(dir / "modules" / "a\tb", "x"); }, roots,
       R"(runtime path cannot be represented in the manifest: "modules/a\tb")"},
      {"a payload directory that is a link",
       [&] {
         fs::rename(dir / "modules", dir / "real");
         fs::create_symlink("real", dir / "modules");
       },
       roots, "invalid runtime directory: modules"},
      {"a missing payload directory", [&] { fs::remove_all(dir / "modules"); }, roots,
       "invalid runtime directory: modules"},
  };
  // The target really exists, so the case with x.qml fails for leaving the payload and not for a
  // dangling link.
  testkit::write_file(box.root / "outside.qml", "x\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    writePayload(dir, c.rootFiles);
    c.spoil();
    auto r = scanNow();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
  // An excluded payload directory is invalid however it looks.
  fs::remove_all(dir);
  // docs exists as an ordinary directory, so the refusal can come from the rules alone; modules is
  // listed ahead of it and passes.
  writePayload(dir, roots, "modules\ndocs\n");
  auto r = scanNow();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid runtime directory: docs");
}

TEST_F(ScanTest, PluginLinksAreLeftOutOnlyWhileUnchanged) {
  // The test does not create this target: a plugin link is compared by its text and never
  // followed.
  const std::string target = (box.data / "nexil" / "plugins" / "clock").string();
  fs::create_symlink(target, dir / "modules" / "clock");
  const PluginLinks plugins = {{"modules/clock", target}};

  auto r = scanNow(plugins);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(names(*r), (std::vector<std::string>{"data.json", "modules", "modules/b", "qmldir", "shell.qml"}));
  // Not a plugin link, an absolute link is refused.
  EXPECT_EQ(scanNow().error().text, "absolute or cyclic runtime symlink: modules/clock");

  fs::remove(dir / "modules" / "clock");
  // The link is still there and still absolute, but its text is one character longer, which is
  // enough to refuse it.
  fs::create_symlink(target + "2", dir / "modules" / "clock");
  EXPECT_EQ(scanNow(plugins).error().text, "installed plugin link changed meanwhile: modules/clock");
  // One the walk never meets must still be there.
  fs::remove(dir / "modules" / "clock");
  // With the link gone the walk has nothing to compare, so this error comes from the loop over the
  // plugin links at the end of `scan`.
  EXPECT_EQ(scanNow(plugins).error().text, "installed plugin link changed meanwhile: modules/clock");
}

TEST_F(ScanTest, StopsWhenCancelled) {
  auto t = Tree::Open(dir.string());
  ASSERT_TRUE(t);
  // Set before the scan starts, so the first entry already meets it. There is no deadline, and the
  // code must be ECANCELED rather than ETIMEDOUT.
  std::atomic<bool> stop{true};
  auto r = scan(*t, Context{&stop}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "context canceled");
  EXPECT_EQ(r.error().code, ECANCELED);
}

TEST_F(ScanTest, VerifyDemandsTheSameFiles) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // Each change is visible in a different way. The rewrite takes b from 2 to 10 bytes, so it does
  // not depend on the clock's resolution; the added file changes the count; the copy has equal
  // content but a new inode; and "./b" leads to the same file as "b" but is another link text.
  const Case cases[] = {
      {"content rewritten", [&] { testkit::write_file(dir / "modules" / "b", "rewritten\n"); }},
      {"a file added", [&] { testkit::write_file(dir / "modules" / "new", "n\n"); }},
      {"a file replaced by a copy",
       [&] {
         fs::copy_file(dir / "qmldir", dir / "qmldir.tmp");
         fs::rename(dir / "qmldir.tmp", dir / "qmldir");
       }},
      {"a link retargeted",
       [&] {
         fs::remove(dir / "modules" / "l");
         fs::create_symlink("./b", dir / "modules" / "l");
       }},
      {"a mode changed", [&] { fs::permissions(dir / "shell.qml", fs::perms(0600)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    writePayload(dir);
    fs::create_symlink("b", dir / "modules" / "l");
    // The same open tree serves the scan and both verifications, so the change happens beneath a
    // handle that is already held.
    auto t = Tree::Open(dir.string());
    ASSERT_TRUE(t);
    auto entries = scan(*t, Context{}, {});
    ASSERT_TRUE(entries) << entries.error().text;
    // The untouched payload has to pass first; otherwise the refusal below would not show that the
    // change caused it.
    EXPECT_TRUE(verify(*t, Context{}, *entries, {}));
    c.change();
    auto v = verify(*t, Context{}, *entries, {});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, "runtime payload changed meanwhile; retry with an unchanged source");
  }
}

TEST(SameEntryTest, DirectoriesIgnoreSizeAndTimes) {
  struct stat a {};
  a.st_dev = 1;
  a.st_ino = 2;
  a.st_mode = S_IFREG | 0644;
  a.st_size = 10;
  a.st_mtim = {5, 6};
  a.st_ctim = {7, 8};
  struct Case {
    const char* name;
    std::function<void(struct stat&)> edit;
    bool file, dir;  // the answer for a file, and for a directory
  };
  // The access time must not count: reading a file can move it, so `digestFile` could otherwise
  // refuse a file because of its own read. The mode case flips the owner's execute bit, 0644 to
  // 0744, and has to be noticed for directories too.
  const Case cases[] = {
      {"equal", [](struct stat&) {}, true, true},
      {"device", [](struct stat& s) { s.st_dev = 9; }, false, false},
      {"inode", [](struct stat& s) { s.st_ino = 9; }, false, false},
      {"mode", [](struct stat& s) { s.st_mode ^= 0100; }, false, false},
      {"size", [](struct stat& s) { s.st_size = 11; }, false, true},
      {"mtime nanoseconds", [](struct stat& s) { s.st_mtim.tv_nsec = 7; }, false, true},
      {"ctime seconds", [](struct stat& s) { s.st_ctim.tv_sec = 1; }, false, true},
      {"ctime nanoseconds", [](struct stat& s) { s.st_ctim.tv_nsec = 1; }, false, true},
      {"access time", [](struct stat& s) { s.st_atim.tv_sec = 1; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat b = a;
    c.edit(b);
    EXPECT_EQ(sameEntry(a, b), c.file);
    struct stat da = a, db = b;
    // The type is swapped while the permission bits are kept, so an edit of the mode survives in
    // the directory pair: 0644 against 0744 still differs.
    da.st_mode = S_IFDIR | (a.st_mode & 07777);
    db.st_mode = S_IFDIR | (b.st_mode & 07777);
    EXPECT_EQ(sameEntry(da, db), c.dir);
  }
}

std::string run(const std::vector<std::string>& argv, const std::string& in = "") {
  base::proc::Result r = base::proc::Run({.path = argv[0],
                                          .argv = argv,
                                          .in = base::proc::Input::Text,
                                          .in_text = in,
                                          .timeout = std::chrono::seconds(30)});
  // EXPECT is used because ASSERT cannot return from a function with a result; a tool that fails
  // is reported with its error output and the test goes on.
  EXPECT_TRUE(r.exited && r.code == 0) << argv[0] << ": " << r.error << r.err;
  return r.out;
}

TEST_F(ScanTest, DigestsWithThePrimedState) {
  // Larger than one read, so that the file is fed in pieces.
  std::string big;
  // Stops at the first size of at least 716800 bytes. With a buffer of 262144 bytes that takes
  // three reads or more.
  for (int i = 0; big.size() < 700 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  testkit::write_file(dir / "modules" / "big.js", big);
  fs::create_symlink("big.js", dir / "modules" / "alias.js");
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  // Follows the link, so the record describes big.js. That is what `digestFile` finds when it
  // opens the alias, and it lets the same record serve for the direct path further down.
  auto st = root->stat("modules/alias.js");
  ASSERT_TRUE(st);

  auto sha = newSha256();
  auto d = digestFile(*root, "modules/alias.js", *st, *sha);
  ASSERT_TRUE(d) << d.error().text;
  // Given standard input, sha256sum prints the digest, two spaces and "-", hence the added tail.
  EXPECT_EQ(*d + "  -\n", run({"/usr/bin/sha256sum"}, big));

  // A Git blob: the header first, then the file.
  auto blob = newSha1();
  // The zero byte is added as a string of length 1, because a "\0" literal would be taken as an
  // empty C string and add nothing. The size in the header is that of the content alone.
  blob->update("blob " + std::to_string(big.size()) + std::string(1, '\0'));
  d = digestFile(*root, "modules/big.js", *st, *blob);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(*d + "\n", run({"/usr/bin/git", "hash-object", "--stdin"}, big));

  // The record of a different file stands in for a stale one: its inode and size do not match
  // those of big.js, so the digest is refused before any byte is read.
  auto other = root->stat("modules/b");
  ASSERT_TRUE(other);
  auto stale = digestFile(*root, "modules/big.js", *other, *newSha256());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, "runtime file changed before hashing: modules/big.js");
  // The path is refused on opening, before `expected` is looked at, so the code is EXDEV and not
  // the 0 of a changed file.
  auto escape = digestFile(*root, "../outside", *st, *newSha256());
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().code, EXDEV);
}

}  // namespace
}  // namespace nexil::payload
