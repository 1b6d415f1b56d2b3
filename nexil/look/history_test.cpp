#include "nexil/look/history.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::look {
namespace {

namespace fs = std::filesystem;

class History_ : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_STATE_HOME", box_.state.c_str());
    env_.set("TZ", "UTC");
    tzset();
    env_.set("NEXIL_TEST_CLOCK", "1767605412.123456789");
  }
  void TearDown() override { tzset(); }

  File named(const std::string& name) {
    File f;
    f.Name = name;
    f.Family = "nexil";
    return f;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path dir_ = box_.state / "nexil/looks";
};

TEST_F(History_, SavesUnderTheTimeAndKeepsTheNewestThirty) {
  EXPECT_EQ(HistoryDir(), dir_.string());
  auto none = History();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // The clock stands still: each save after the first finds its name taken
  // and waits for a later one.
  std::vector<std::string> saved;
  for (int k = 1; k <= 31; ++k) {
    auto path = Save(named("save " + std::to_string(k)));
    ASSERT_TRUE(path) << path.error();
    saved.push_back(*path);
    if (k > 1) continue;
    // The first save made the folder.
    EXPECT_EQ((testkit::lstat_of(dir_).st_mode & 07777), testkit::under_umask(0755));
    // A hand-placed file that is no look: never listed, pruned as the oldest.
    testkit::write_file(dir_ / "00000000-mine.look.json", "not json");
    testkit::write_file(dir_ / "notes.txt", "x");
  }
  EXPECT_EQ(fs::path(saved[0]).filename(), "20260105-093012.123456789.look.json");
  EXPECT_EQ(fs::path(saved[1]).filename(), "20260105-093012.123457789.look.json");
  EXPECT_EQ((testkit::lstat_of(saved[1]).st_mode & 07777), 0644u);

  std::vector<std::string> left = files();
  ASSERT_EQ(left.size(), 31u);  // thirty snapshots and the notes
  EXPECT_EQ(left.back(), "notes.txt");
  EXPECT_FALSE(fs::exists(saved[0]));  // the 31st save took the oldest stamped one
  EXPECT_TRUE(fs::exists(saved[1]));

  auto h = History();
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->size(), 30u);
  EXPECT_EQ((*h)[0].Path, saved[30]);
  EXPECT_EQ((*h)[0].Look.Name, "save 31");
  EXPECT_EQ((*h)[29].Look.Name, "save 2");
  EXPECT_EQ((*h)[0].Bytes(), testkit::read_file(saved[30]));
}

TEST_F(History_, SavesAtOneInstantFromTwoProcessesBothStay) {
  // The same fixed clock in two processes at once.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(Save(named("child")) ? 0 : 1);
  auto mine = Save(named("parent"));
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto h = History();
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 2u);
  std::vector<std::string> names = {(*h)[0].Look.Name, (*h)[1].Look.Name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"child", "parent"}));
  for (const auto& f : files()) EXPECT_TRUE(f.ends_with(".look.json")) << f;  // no temporaries left
}

TEST_F(History_, AFileInThePlaceOfTheDirectoryIsTheSavesError) {
  testkit::write_file(dir_, "x");
  auto path = Save(named("x"));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "mkdir " + dir_.string() + ": not a directory");
}

TEST_F(History_, AgoCountsFromTheClock) {
  const long long now = 1767605412;
  struct Case {
    long long before;  // seconds before now
    std::int32_t offset;
    const char* text;
  };
  const Case cases[] = {
      {-3600, 0, "just now"},  // the future
      {0, 0, "just now"},
      {30, 0, "just now"},
      {60, 0, "1 min ago"},
      {59 * 60, 0, "59 min ago"},
      {90 * 60, 0, "1 h ago"},
      {24 * 3600 - 1, 0, "23 h ago"},
      {30 * 3600, 0, "yesterday"},
      {3 * 86400, 0, "Jan 2 09:30"},
      {3 * 86400, 19800, "Jan 2 15:00"},  // in the look's own offset
      {3 * 86400 + 10 * 3600, -3600, "Jan 1 22:30"},
  };
  for (const Case& c : cases) {
    Time t;
    t.seconds = now - c.before;
    t.nanos = 123456789;
    t.offset = c.offset;
    EXPECT_EQ(ago(t), c.text) << c.before;
  }
  EXPECT_EQ(ago(Time{}), "Jan 1 00:00");
}

}  // namespace
}  // namespace nexil::look
