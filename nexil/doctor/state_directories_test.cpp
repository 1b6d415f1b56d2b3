#include "nexil/doctor/state_directories.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr uid_t kOther = 4242;
constexpr uid_t kOverflow = 65534;

void own(const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; }

// The doctor's XDG directories in a sandbox, with every disk roomy unless
// a test says otherwise. The tests of files of another owner make them
// with chown, so they run as root alone.
class StateDirectories : public testing::Test {
 public:
  void SetUp() override {
    env_.Home = box_.home.string();
    env_.ConfigHome = box_.config.string();
    env_.StateHome = box_.state.string();
    env_.CacheHome = box_.cache.string();
    env_.DataHome = box_.data.string();
    env_.ConfDir = (box_.config / "nexil").string();
    room(kRoomy, kRoomy);
  }
  void TearDown() override { sessionServices() = SessionServices::Native(); }

  static constexpr std::uint64_t kRoomy = 10ull << 30;

  void room(std::uint64_t config, std::uint64_t state) {
    free_ = fmt::format("{}={}\n{}={}\n", env_.ConfigHome, config, env_.StateHome, state);
    scoped_.set("NEXIL_TEST_FREE_BYTES", free_.c_str());
  }
  void makeRequired() {
    for (const fs::path& p : {box_.state / "quickshell/user", box_.cache / "quickshell", box_.config / "nexil"})
      fs::create_directories(p);
  }
  step check() {
    step s;
    stateDirectories(c_, s);
    return s;
  }
  V shown() { return shownLines(check().lines, true); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  std::string free_;
  Env env_;
  checker c_{.e = env_, .out = discardWriter()};
};

TEST_F(StateDirectories, AllThereAndRoomy) {
  makeRequired();
  testkit::write_file(box_.cache / "quickshell/a/b/c", "mine");
  EXPECT_EQ(shown(), V{"pass State directories exist"});
}

TEST_F(StateDirectories, MissingOnesAreCreated) {
  fs::create_directories(box_.cache / "quickshell");
  EXPECT_EQ(shown(), V{"fixable 2 state directory(ies) missing | Created 2 directory(ies)"});
  step s = check();
  ASSERT_TRUE(s.lines.at(0).mend().has_value());
  for (const fs::path& p : {box_.state / "quickshell/user", box_.config / "nexil"}) {
    ASSERT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(testkit::lstat_of(p).st_mode & 0777, 0755 & ~[] {
      mode_t m = ::umask(0);
      ::umask(m);
      return m;
    }()) << p;
  }
  EXPECT_EQ(shown(), V{"pass State directories exist"});
}

// A file where the configuration directory should be is missing it; the
// repair cannot make it and says why, after making the others.
TEST_F(StateDirectories, AFileInTheWayOfADirectory) {
  testkit::write_file(box_.config / "nexil", "not a directory");
  EXPECT_EQ(shown(), V{"fixable 3 state directory(ies) missing | Created 3 directory(ies)"});
  step s = check();
  auto made = s.lines.at(0).mend();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text, "mkdir " + env_.ConfDir + ": not a directory");
  EXPECT_TRUE(fs::is_directory(box_.state / "quickshell/user"));
  EXPECT_TRUE(fs::is_regular_file(box_.config / "nexil"));
}

// One file of another user deep in the cache: counted once, and the
// repair's chown names that tree alone, with the doctor's own ids.
TEST_F(StateDirectories, AForeignFileDeepInTheCache) {
  if (auto why = testkit::needs_root("files of another user are made with chown")) GTEST_SKIP() << *why;
  makeRequired();
  const fs::path deep = box_.cache / "quickshell/qmlcache/x/y/z.qmlc";
  testkit::write_file(deep, "");
  own(deep, kOther);
  testkit::write_file(box_.data / "nexil/mine", "");
  auto chown = box_.fake("chown");
  scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
  EXPECT_EQ(shown(), (V{"pass State directories exist",
                        "fixable 1 of the shell's files belong to another user: nothing saves there | "
                        "Gave the shell's files back to you"}));
  step s = check();
  ASSERT_TRUE(s.lines.at(1).mend().has_value());
  ASSERT_EQ(chown.calls().size(), 1u);
  EXPECT_EQ(chown.calls()[0].argv,
            (V{"chown", "-hR", fmt::format("{}:{}", ::getuid(), ::getgid()), (box_.cache / "quickshell").string()}));
}

// Foreign entries in several trees are counted together and each tree is
// named once, in the scan's order; the real chown gives them back.
TEST_F(StateDirectories, SeveralTreesAndTheRealChown) {
  if (auto why = testkit::needs_root("files of another user are made with chown")) GTEST_SKIP() << *why;
  makeRequired();
  for (const fs::path& p : {box_.config / "niri/config.kdl", box_.config / "niri/config.d/a.kdl",
                            box_.config / "nexil/config.json", box_.data / "nexil/x"}) {
    testkit::write_file(p, "");
    own(p, kOther);
  }
  own(box_.config / "niri/config.d", kOther);
  step s = check();
  ASSERT_EQ(shownLines(s.lines).at(1), "fixable 5 of the shell's files belong to another user: nothing saves there");
  ASSERT_TRUE(s.lines.at(1).mend().has_value());
  EXPECT_EQ(testkit::lstat_of(box_.config / "niri/config.d/a.kdl").st_uid, ::getuid());
  EXPECT_EQ(shown(), V{"pass State directories exist"});
}

// Links into the Nix store belong to its builder wherever they are; for a
// doctor that is root, a link of the overflow user is still another's.
TEST_F(StateDirectories, WhatIsOwnedElsewhere) {
  if (auto why = testkit::needs_root("files of another user are made with chown")) GTEST_SKIP() << *why;
  makeRequired();
  const fs::path store = box_.root / "nix/store/abc-niri/config.kdl";
  testkit::write_file(store, "");
  fs::create_directories(box_.config / "niri");
  fs::create_symlink(store, box_.config / "niri/config.kdl");
  own(box_.config / "niri/config.kdl", kOther);
  fs::create_symlink("/nowhere", box_.cache / "quickshell/overflow-link");
  own(box_.cache / "quickshell/overflow-link", kOverflow);
  sessionServices().nixManaged = [&](const std::string& path) { return path == (box_.config / "niri/config.kdl").string(); };

  EXPECT_TRUE(ownedElsewhere((box_.config / "niri/config.kdl").string(), kOther));
  EXPECT_FALSE(ownedElsewhere((box_.cache / "quickshell/overflow-link").string(), kOverflow));
  EXPECT_EQ(shownLines(check().lines).back(),
            "fixable 1 of the shell's files belong to another user: nothing saves there");
}

// Each tree is looked at up to its first 50,000 entries, the tree itself
// first and each directory's entries in name order: a foreign file as the
// 50,000th is counted, the next one is not.
TEST_F(StateDirectories, TheScanStopsAtFiftyThousandEntries) {
  if (auto why = testkit::needs_root("files of another user are made with chown")) GTEST_SKIP() << *why;
  makeRequired();
  const fs::path tree = box_.cache / "quickshell";
  for (const char* sub : {"a", "b"}) {
    const fs::path dir = tree / sub;
    fs::create_directories(dir);
    for (int i = 0; i < 30000; ++i) {
      const std::string name = (dir / fmt::format("f{:05}", i)).string();
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  // The tree, a, a's 30,000 files and b make 30,003: b's files up to
  // f19996 fill the 50,000.
  own(tree / "b/f19996", kOther);
  own(tree / "b/f19997", kOther);
  own(tree / "b/f29999", kOther);
  // Another tree has its own count.
  testkit::write_file(box_.state / "nexil/late", "");
  own(box_.state / "nexil/late", kOther);
  EXPECT_EQ(shownLines(check().lines).back(),
            "fixable 2 of the shell's files belong to another user: nothing saves there");
}

// Only the first nearly full disk is reported, with its hint; 200 MiB
// available is enough.
TEST_F(StateDirectories, NearlyFullDisks) {
  makeRequired();
  const std::string hint = "hint Free some space; ~/.cache can always go: du -sh ~/.cache/* | sort -h";
  auto low = [&](const std::string& dir, int mb) {
    return fmt::format("fail The disk of {} has {} MB left: settings, colours and pictures cannot be saved", dir, mb);
  };
  struct Case {
    std::uint64_t config, state;
    V want;
  };
  const Case cases[] = {
      {209715199, 209715199, {"pass State directories exist", low(env_.ConfigHome, 199), hint}},
      {209715200, 209715200, {"pass State directories exist"}},
      {kRoomy, 1048575, {"pass State directories exist", low(env_.StateHome, 0), hint}},
      {(5ull << 20) + 1048575, kRoomy, {"pass State directories exist", low(env_.ConfigHome, 5), hint}},
  };
  for (const Case& c : cases) {
    room(c.config, c.state);
    EXPECT_EQ(shownLines(check().lines), c.want) << c.config << " " << c.state;
  }
  // A directory whose disk cannot be asked is passed over.
  scoped_.set("NEXIL_TEST_FREE_BYTES", nullptr);
  env_.ConfigHome = (box_.root / "gone").string();
  env_.StateHome = (box_.root / "gone too").string();
  step s;
  freeSpace(c_, s);
  EXPECT_TRUE(s.lines.empty());
}

}  // namespace
}  // namespace nexil::doctor
