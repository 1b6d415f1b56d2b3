#include "nexil/payload/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

// Every test runs once with openat2 and once with the walk.
class RootTest : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    forceResolution(GetParam());
    if (resolution() != GetParam()) GTEST_SKIP() << "this kernel has no openat2";
    base = box.root / "t";
    out = base / "outside";
    in = base / "root";
    fs::create_directories(out);
    fs::create_directories(in / "dir" / "sub");
    testkit::write_file(out / "secret", "secret");
    testkit::write_file(in / "file", "inside");
    testkit::write_file(in / "dir" / "inner", "inner");
    fs::create_symlink((out / "secret").string(), in / "abs");        // absolute, out
    fs::create_symlink("../outside/secret", in / "rel");              // relative, out
    fs::create_symlink("..", in / "toparent");                         // the root's parent
    fs::create_symlink("..", in / "dir" / "up");                       // the root, from inside
    fs::create_symlink("../..", in / "dir" / "sub" / "up2");           // the root again, two up
    fs::create_symlink("file", in / "final");                          // inside, to a file
    fs::create_symlink("final", in / "chain");                         // inside, through a link
    fs::create_symlink("dir", in / "dirlink");                         // inside, to a directory
    fs::create_symlink((in / "dir").string(), in / "absin");           // absolute, though inside
    fs::create_symlink("loop2", in / "loop1");
    fs::create_symlink("loop1", in / "loop2");
    fs::create_symlink("dir/up/../outside/secret", in / "sneak");      // climbs out past the root
    fs::create_symlink("missing", in / "dangling");
    auto r = Root::Open(in.string());
    ASSERT_TRUE(r) << r.error().text;
    root = std::move(*r);
  }
  void TearDown() override { resetResolution(); }

  testkit::Sandbox box;
  fs::path base, in, out;
  Root root;
};

TEST_P(RootTest, NamesResolveOnlyBeneathTheDirectory) {
  enum Op { Read, Stat, Lstat, OpenDir };
  struct Case {
    Op op;
    const char* name;
    std::optional<std::string> content;  // Read: the bytes; others: any success
    int code;                            // the errno of a refusal
  };
  const Case cases[] = {
      {Read, "file", "inside", 0},
      {Read, "dir/inner", "inner", 0},
      {Read, "dir/../file", "inside", 0},
      {Read, "./dir//inner", "inner", 0},
      {Read, "dir/up/file", "inside", 0},          // a link to a parent inside
      {Read, "dir/sub/up2/dir/inner", "inner", 0},
      {Read, "dirlink/inner", "inner", 0},         // links on the way are followed inside
      {Read, "../outside/secret", std::nullopt, EXDEV},
      {Read, "dir/../../outside/secret", std::nullopt, EXDEV},
      {Read, "/etc/hostname", std::nullopt, EXDEV},
      {Read, "toparent/outside/secret", std::nullopt, EXDEV},
      {Read, "dir/up/../outside/secret", std::nullopt, EXDEV},
      {Read, "abs", std::nullopt, ELOOP},          // a final link is not followed for reading
      {Read, "final", std::nullopt, ELOOP},
      {Read, "rel", std::nullopt, ELOOP},
      {Read, "absin/inner", std::nullopt, EXDEV},  // absolute links never, even to inside
      {Read, "final/x", std::nullopt, ENOTDIR},
      {Read, "missing", std::nullopt, ENOENT},
      {Read, "", std::nullopt, ENOENT},
      {Stat, "final", "", 0},
      {Stat, "chain", "", 0},
      {Stat, "dirlink", "", 0},
      {Stat, "abs", std::nullopt, EXDEV},
      {Stat, "rel", std::nullopt, EXDEV},
      {Stat, "sneak", std::nullopt, EXDEV},
      {Stat, "toparent", std::nullopt, EXDEV},
      {Stat, "loop1", std::nullopt, ELOOP},
      {Stat, "dangling", std::nullopt, ENOENT},
      {Stat, "..", std::nullopt, EXDEV},
      {Stat, ".", "", 0},
      {Lstat, "abs", "", 0},  // the link itself
      {Lstat, "toparent", "", 0},
      {Lstat, "toparent/outside", std::nullopt, EXDEV},
      {Lstat, "rel/x", std::nullopt, EXDEV},
      {OpenDir, "dir", "", 0},
      {OpenDir, "dirlink", std::nullopt, ENOTDIR},
      {OpenDir, "toparent", std::nullopt, ENOTDIR},
      {OpenDir, "dir/up/..", std::nullopt, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err;
    bool ok = false;
    std::string got;
    switch (c.op) {
      case Read: {
        auto r = root.readFile(c.name);
        ok = r.has_value();
        if (ok) {
          got = *r;
        } else {
          err = r.error();
        }
        break;
      }
      case Stat: {
        auto r = root.stat(c.name);
        ok = r.has_value();
        if (!ok) err = r.error();
        break;
      }
      case Lstat: {
        auto r = root.lstat(c.name);
        ok = r.has_value();
        if (!ok) err = r.error();
        break;
      }
      case OpenDir: {
        auto r = root.openDir(c.name);
        ok = r.has_value();
        if (!ok) err = r.error();
        break;
      }
    }
    if (c.content) {
      ASSERT_TRUE(ok) << err.text;
      if (c.op == Read) {
        EXPECT_EQ(got, *c.content);
      }
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(err.code, c.code) << err.text;
    }
  }
}

TEST_P(RootTest, ChangesNeverReachOutside) {
  // Each must fail and leave the outside directory as it was.
  EXPECT_EQ(root.mkdir("toparent/made", 0755).error().code, EXDEV);
  EXPECT_EQ(root.open("toparent/created", O_WRONLY | O_CREAT | O_EXCL, 0644).error().code, EXDEV);
  EXPECT_EQ(root.open("rel", O_WRONLY | O_TRUNC).error().code, ELOOP);
  EXPECT_EQ(root.remove("toparent/outside/secret").error().code, EXDEV);
  EXPECT_EQ(root.rename("file", "toparent/moved").error().code, EXDEV);
  EXPECT_EQ(root.link("file", "dir/up/../linked").error().code, EXDEV);
  EXPECT_EQ(root.symlink("x", "toparent/planted").error().code, EXDEV);
  std::vector<std::string> seen;
  for (const auto& e : fs::directory_iterator(base)) seen.push_back(e.path().filename().string());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"outside", "root"}));
  EXPECT_EQ(testkit::read_file(out / "secret"), "secret");
  EXPECT_TRUE(fs::exists(in / "file"));
}

TEST_P(RootTest, ChangesInsideWork) {
  // A mode given without O_CREAT is of no account, as with open(2).
  EXPECT_TRUE(root.open("dir", O_RDONLY | O_DIRECTORY, 0755));
  ASSERT_TRUE(root.mkdir("dirlink/made", 0755));  // through a link inside
  EXPECT_TRUE(fs::is_directory(in / "dir" / "made"));
  auto f = root.open("dir/made/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_TRUE(f->close("new"));
  ASSERT_TRUE(root.link("dir/made/new", "dir/made/hard"));
  EXPECT_EQ(root.rename("file", "dir/made/hard", RENAME_NOREPLACE).error().code, EEXIST);
  ASSERT_TRUE(root.rename("dir/made/new", "dir/made/renamed"));
  ASSERT_TRUE(root.symlink("../file", "dir/made/ln"));
  EXPECT_EQ(*root.readLink("dir/made/ln"), "../file");
  ASSERT_TRUE(root.remove("dir/made/ln"));
  ASSERT_TRUE(root.remove("dir/made/renamed"));
  ASSERT_TRUE(root.remove("dir/made/hard"));
  ASSERT_TRUE(root.remove("dir/made"));
  EXPECT_FALSE(fs::exists(in / "dir" / "made"));
  // Removing a link removes the link, not what it leads to.
  ASSERT_TRUE(root.remove("final"));
  EXPECT_TRUE(fs::exists(in / "file"));
}

TEST_P(RootTest, EntriesAndSubdirectoryHandles) {
  auto names = root.entries("dir");
  ASSERT_TRUE(names) << names.error().text;
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"inner", "sub", "up"}));
  EXPECT_EQ(root.entries("dirlink").error().code, ENOTDIR);
  auto sub = root.openDir("dir");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*sub->readFile("inner"), "inner");
  // The sub-handle is a root of its own: its parent is out of reach.
  EXPECT_EQ(sub->readFile("../file").error().code, EXDEV);
  EXPECT_EQ(sub->stat("up").error().code, EXDEV);
}

TEST_P(RootTest, ReadingIsBoundedAndNeverBlocks) {
  ASSERT_EQ(::mkfifo((in / "fifo").c_str(), 0600), 0);
  auto fifo = root.readFile("fifo");  // no writer: nothing to read, no wait
  ASSERT_TRUE(fifo) << fifo.error().text;
  EXPECT_EQ(*fifo, "");
  EXPECT_EQ(root.readFile("file", 5).error().code, EFBIG);
  EXPECT_EQ(*root.readFile("file", 6), "inside");
}

TEST_P(RootTest, FortyLinksAndNoMore) {
  // l1 leads to file through one link, l40 through forty.
  fs::create_symlink("file", in / "l1");
  for (int i = 2; i <= 41; ++i) fs::create_symlink("l" + std::to_string(i - 1), in / ("l" + std::to_string(i)));
  EXPECT_TRUE(root.stat("l40"));
  EXPECT_EQ(root.stat("l41").error().code, ELOOP);
  EXPECT_EQ(root.open("l41", O_RDONLY, 0, true).error().code, ELOOP);
  EXPECT_TRUE(root.open("l40", O_RDONLY, 0, true));
}

// The kernel may refuse a ".." it met while anything on the system was
// renamed (EAGAIN), asking for the call again: renames elsewhere must not
// make a name inside fail.
TEST_P(RootTest, RenamesElsewhereDoNotFailAClimbInside) {
  fs::create_directories(base / "x");
  fs::create_directories(base / "y");
  testkit::write_file(base / "x" / "f", "");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    const std::string a = (base / "x" / "f").string(), b = (base / "y" / "f").string();
    while (!stop.load(std::memory_order_relaxed)) {
      (void)::rename(a.c_str(), b.c_str());
      (void)::rename(b.c_str(), a.c_str());
    }
  });
  int failures = 0;
  std::string first;
  for (int i = 0; i < 20000 && failures == 0; ++i) {
    auto st = root.stat("dir/sub/up2/dir/up/file");
    if (!st && failures++ == 0) first = st.error().text;
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(failures, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Forms, RootTest, ::testing::Values(Resolution::Beneath, Resolution::Walk),
                         [](const auto& info) { return info.param == Resolution::Beneath ? "openat2" : "walk"; });

TEST(RootErrors, EscapesAreWordedAsSuch) {
  testkit::Sandbox box;
  auto r = Root::Open(box.root.string());
  ASSERT_TRUE(r);
  for (Resolution form : {Resolution::Beneath, Resolution::Walk}) {
    forceResolution(form);
    EXPECT_EQ(r->readFile("../x").error().text, "open ../x: path escapes from its directory");
    EXPECT_EQ(r->lstat("nothing").error().text, "lstat nothing: no such file or directory");
  }
  resetResolution();
  EXPECT_EQ(Root::Open((box.root / "none").string()).error().text,
            "open " + (box.root / "none").string() + ": no such file or directory");
}

}  // namespace
}  // namespace nexil::payload
