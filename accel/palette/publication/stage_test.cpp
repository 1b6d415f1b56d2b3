#include "accel/palette/publication/stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace accel::publication {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSix[] = {"palette.json",         "app-palette.json", "terminal.json",
                                "material_colors.scss", "colors.json",      "theme-meta.json"};

struct StageTest : ::testing::Test {
  testkit::Sandbox box;
  fs::path gen = box.root / "gen";

  StageTest() {
    fs::create_directories(gen);
    for (const char* name : kSix) testkit::write_file(gen / name, std::string("old ") + name);
  }

  Stage staged(bool chromium = false) {
    auto s = Stage::create(gen.string());
    EXPECT_TRUE(s) << s.error().text;
    for (const char* name : kSix) EXPECT_TRUE(s->write(name, std::string("new ") + name));
    if (chromium) {
      EXPECT_TRUE(s->write("chromium.theme", "new chromium.theme"));
    }
    return std::move(*s);
  }

  std::string at(const std::string& name) const { return testkit::read_file(gen / name); }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(gen)) {
      if (e.path().filename().string().starts_with(".palette-stage-")) out.push_back(e.path().string());
    }
    return out;
  }

  void expect_untouched() const {
    for (const char* name : kSix) EXPECT_EQ(at(name), std::string("old ") + name) << name;
  }
};

TEST_F(StageTest, IsAPrivateDirectoryNamedForTheProcessAndRemovedWithTheValue) {
  {
    Stage s = staged();
    const std::string name = fs::path(s.path()).filename().string();
    const std::string prefix = ".palette-stage-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    const std::string ns = name.substr(prefix.size());
    EXPECT_FALSE(ns.empty());
    EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos) << name;
    struct stat st{};
    ASSERT_EQ(::stat(s.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(stages().size(), 1u);
  }
  EXPECT_TRUE(stages().empty());
}

TEST_F(StageTest, CreationNeedsTheGeneratedDirectory) {
  auto s = Stage::create((box.root / "nope").string());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "No such file or directory (os error 2)");
}

TEST_F(StageTest, PublishesInOrderAndLeavesOnlyUnlistedFilesBehind) {
  Stage s = staged();
  ASSERT_TRUE(s.write("seeds.txt", "x"));
  ASSERT_TRUE(s.publish(gen.string(), false));
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("new ") + name);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(s.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"seeds.txt"});
}

TEST_F(StageTest, ChecksEveryFileBeforeAnythingMoves) {
  struct Case {
    std::string name;
    std::function<void(const Stage&)> spoil;
    std::string text;
  };
  const Case cases[] = {
      {"empty terminal.json", [](const Stage& s) { ASSERT_TRUE(s.write("terminal.json", "")); },
       "missing or empty staged palette output"},
      {"no theme-meta.json", [](const Stage& s) { fs::remove(fs::path(s.path()) / "theme-meta.json"); },
       "No such file or directory (os error 2)"},
      {"staged link", [](const Stage& s) {
         fs::remove(fs::path(s.path()) / "colors.json");
         fs::create_symlink("/etc/hostname", fs::path(s.path()) / "colors.json");
       },
       "missing or empty staged palette output"},
      {"directory at colors.json", [this](const Stage&) {
         fs::remove(gen / "colors.json");
         fs::create_directory(gen / "colors.json");
       },
       "palette destination is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s = staged();
    c.spoil(s);
    auto r = s.publish(gen.string(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(at("palette.json"), "old palette.json");
    EXPECT_EQ(at("theme-meta.json"), "old theme-meta.json");
    if (fs::is_directory(gen / "colors.json")) {
      fs::remove(gen / "colors.json");
      testkit::write_file(gen / "colors.json", "old colors.json");
    }
  }
  expect_untouched();
}

TEST_F(StageTest, ALinkInTheGeneratedDirectoryIsReplacedNotFollowed) {
  testkit::write_file(box.root / "target", "target");
  fs::remove(gen / "palette.json");
  fs::create_symlink(box.root / "target", gen / "palette.json");
  Stage s = staged();
  ASSERT_TRUE(s.publish(gen.string(), false));
  EXPECT_FALSE(fs::is_symlink(gen / "palette.json"));
  EXPECT_EQ(at("palette.json"), "new palette.json");
  EXPECT_EQ(testkit::read_file(box.root / "target"), "target");
}

TEST_F(StageTest, ChromiumThemeOnlyWhenAskedForAndJustBeforeColors) {
  testkit::write_file(gen / "chromium.theme", "old chromium.theme");
  {
    Stage s = staged(true);
    ASSERT_TRUE(s.publish(gen.string(), false));
    EXPECT_EQ(at("chromium.theme"), "old chromium.theme");
  }
  EXPECT_TRUE(stages().empty());
  auto list = publication_list(true);
  EXPECT_EQ(std::vector<std::string_view>(list.begin(), list.end()),
            (std::vector<std::string_view>{"palette.json", "app-palette.json", "terminal.json", "material_colors.scss",
                                           "chromium.theme", "colors.json", "theme-meta.json"}));
  Stage s = staged(true);
  ASSERT_TRUE(s.publish(gen.string(), true));
  EXPECT_EQ(at("chromium.theme"), "new chromium.theme");
}

std::int64_t wall_ns() {
  struct timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The mark a publication makes right before its first rename: each file
// of its list as it stands in the stage, and what stands at its place in
// the generated directory then.
std::string mark_of(const fs::path& stage, const fs::path& gen, const std::vector<std::string>& list) {
  auto id = [](const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return std::string("0 0 0 0 ");
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec) + " ";
  };
  std::string text;
  for (const auto& name : list) text += id(stage / name) + id(gen / name) + name + "\n";
  return text;
}

// A process id that no process holds any more.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The stage at `stage` as a process that has ended would have left it.
void as_dead(const fs::path& stage) {
  const std::string name = stage.filename().string();
  fs::rename(stage, stage.parent_path() / (".palette-stage-" + std::to_string(dead_pid()) + name.substr(name.rfind('-'))));
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The publication's own rename fails: what it moved stays, and the stage
// stays as its journal, which the next lock holder after it finishes.
TEST_F(StageTest, AFailedRenameLeavesTheEarlierFilesPublishedAndTheJournal) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::write_file(gen / "chromium.theme", "old chromium.theme");
  {
    // The first rename failing changed nothing: no journal to keep.
    testkit::ScopedEnv env;
    env.set("NEXIL_TEST_FAULT", "palette_publish:1");
    Stage s = staged(true);
    ASSERT_FALSE(s.publish(gen.string(), true));
  }
  EXPECT_TRUE(stages().empty());
  expect_untouched();
  {
    // The sixth rename of the list with chromium.theme is colors.json.
    testkit::ScopedEnv env;
    env.set("NEXIL_TEST_FAULT", "palette_publish:6");
    Stage s = staged(true);
    auto r = s.publish(gen.string(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, (gen / "colors.json").string() + ": Input/output error (os error 5)");
  }
  for (const char* name : {"palette.json", "app-palette.json", "terminal.json", "material_colors.scss",
                           "chromium.theme"}) {
    EXPECT_EQ(at(name), std::string("new ") + name);
  }
  EXPECT_EQ(at("colors.json"), "old colors.json");
  EXPECT_EQ(at("theme-meta.json"), "old theme-meta.json");
  ASSERT_EQ(stages().size(), 1u);
  const fs::path stage = stages().front();
  EXPECT_EQ(entries_of(stage), (std::vector<std::string>{".publishing-chromium", "colors.json", "theme-meta.json"}));
  EXPECT_TRUE(finish_abandoned(gen.string()));
  EXPECT_TRUE(fs::exists(stage)) << "its process still runs";
  as_dead(stage);
  EXPECT_TRUE(finish_abandoned(gen.string()));
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("new ") + name) << name;
  EXPECT_TRUE(stages().empty());
}

// A roll-forward whose rename fails leaves the journal as it found it
// after the renames it made: the next one moves the rest.
TEST_F(StageTest, ARollForwardStoppedByAFailedRenameIsFinishedLater) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  const std::vector<std::string> six(kSix, kSix + 6);
  const fs::path stage = gen / (".palette-stage-" + std::to_string(dead_pid()) + "-" + std::to_string(wall_ns()));
  fs::create_directory(stage);
  for (const auto& name : six) testkit::write_file(stage / name, "dead " + name);
  testkit::write_file(stage / ".publishing", mark_of(stage, gen, six));
  for (std::size_t i = 0; i < 3; ++i) fs::rename(stage / six[i], gen / six[i]);
  {
    testkit::ScopedEnv env;
    env.set("NEXIL_TEST_FAULT", "palette_finish:2");  // after material_colors.scss, at colors.json
    auto r = finish_abandoned(gen.string());
    ASSERT_FALSE(r) << "the set in place is a mix";
    EXPECT_EQ(r.error().text, "an interrupted palette publication could not be finished: " +
                                  (gen / "colors.json").string() + ": Input/output error");
    EXPECT_EQ(r.error().code, EIO);
  }
  EXPECT_EQ(entries_of(stage), (std::vector<std::string>{".publishing", "colors.json", "theme-meta.json"}));
  EXPECT_EQ(at("material_colors.scss"), "dead material_colors.scss");
  EXPECT_EQ(at("colors.json"), "old colors.json");
  EXPECT_TRUE(finish_abandoned(gen.string()));
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("dead ") + name) << name;
  EXPECT_TRUE(stages().empty());
}

// An older journal that cannot be finished, then a newer one finished
// over it: the newer set stands whole, so that is no failure; the older
// stage, kept by its failed rename, is dropped by the next lock holder.
TEST_F(StageTest, ANewerJournalFinishedOverAnUnfinishedOneLeavesAWholeSet) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  const std::vector<std::string> six(kSix, kSix + 6);
  const std::string dead = std::to_string(dead_pid());
  std::vector<fs::path> made;
  // The newer one died right after its mark, which found the older
  // one's three files in place.
  for (auto [who, moved] : {std::pair{"older", 3}, std::pair{"newer", 0}}) {
    const fs::path stage = gen / (".palette-stage-" + dead + "-" + std::to_string(wall_ns()));
    fs::create_directory(stage);
    for (const auto& name : six) testkit::write_file(stage / name, std::string(who) + " " + name);
    testkit::write_file(stage / ".publishing", mark_of(stage, gen, six));
    for (int i = 0; i < moved; ++i) fs::rename(stage / six[i], gen / six[i]);
    made.push_back(stage);
  }
  // The older one is dealt with first: only its first rename fails, and
  // the newer one's six renames go through.
  {
    testkit::ScopedEnv env;
    env.set("NEXIL_TEST_FAULT", "palette_finish:1");
    EXPECT_TRUE(finish_abandoned(gen.string()));
  }
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("newer ") + name) << name;
  EXPECT_EQ(stages(), std::vector<std::string>{made.front().string()});
  EXPECT_TRUE(finish_abandoned(gen.string()));
  EXPECT_TRUE(stages().empty());
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("newer ") + name) << name;
}

// What stood at a name as a link is recorded as the link itself: the dead
// run is finished, the link replaced by its file and its target untouched.
TEST_F(StageTest, ALinkAtANameStillToGoIsRecordedAsItself) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::write_file(box.root / "target", "target");
  fs::remove(gen / "colors.json");
  fs::create_symlink(box.root / "target", gen / "colors.json");
  {
    testkit::ScopedEnv env;
    env.set("NEXIL_TEST_FAULT", "palette_publish:4");
    Stage s = staged();
    ASSERT_FALSE(s.publish(gen.string(), false));
  }
  ASSERT_EQ(stages().size(), 1u);
  EXPECT_TRUE(fs::is_symlink(gen / "colors.json"));
  as_dead(stages().front());
  EXPECT_TRUE(finish_abandoned(gen.string()));
  EXPECT_TRUE(stages().empty());
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("new ") + name) << name;
  EXPECT_FALSE(fs::is_symlink(gen / "colors.json"));
  EXPECT_EQ(testkit::read_file(box.root / "target"), "target");
}

void set_mtime(const fs::path& p, std::int64_t ns) {
  const struct timespec t[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// What a stage whose process died holds decides what becomes of it: with
// its renames begun and what it moved still in place, the files still
// staged are moved in the list's order and the set is the dead run's
// whole set; before that, or once a later set stands, nothing more of it
// reaches the readers. Either way it is gone afterwards.
TEST_F(StageTest, TheStageOfADeadPublicationIsFinishedOrDropped) {
  const std::string old_chromium = "old chromium.theme";
  const std::vector<std::string> six(kSix, kSix + 6);
  const std::vector<std::string> seven{"palette.json",         "app-palette.json", "terminal.json",
                                       "material_colors.scss", "chromium.theme",   "colors.json",
                                       "theme-meta.json"};
  enum class Mark { None, Recorded, Legacy, Garbled };
  struct Case {
    const char* name;
    Mark mark;
    bool chromium_list;
    std::size_t moved;          // renames made before it died
    std::vector<std::string> later;  // replaced in place since, by a later publication
    std::string chromium;       // chromium.theme afterwards
    bool published;             // the six hold the dead run's files
  } cases[] = {
      {"killed between the third and the fourth rename", Mark::Recorded, false, 3, {}, old_chromium, true},
      {"killed right after the mark", Mark::Recorded, false, 0, {}, old_chromium, true},
      {"a list with chromium.theme", Mark::Recorded, true, 4, {}, "dead chromium.theme", true},
      {"every rename made, the stage not yet removed", Mark::Recorded, false, 6, {}, old_chromium, true},
      {"killed while its files were written", Mark::None, false, 0, {}, old_chromium, false},
      {"a later set stands over the moved files", Mark::Recorded, false, 3, six, old_chromium, false},
      {"a later file over one moved file", Mark::Recorded, false, 3, {"app-palette.json"}, old_chromium, false},
      {"a later file where one was still to go", Mark::Recorded, false, 3, {"colors.json"}, old_chromium, false},
      {"a garbled mark", Mark::Garbled, false, 3, {}, old_chromium, false},
      {"the release before's mark, nothing newer in place", Mark::Legacy, false, 3, {}, old_chromium, true},
      {"the release before's mark, a later set in place", Mark::Legacy, false, 3, six, old_chromium, false},
  };
  const std::string dead = std::to_string(dead_pid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : kSix) testkit::write_file(gen / name, std::string("old ") + name);
    testkit::write_file(gen / "chromium.theme", old_chromium);
    const std::int64_t made = wall_ns();
    const fs::path stage = gen / (".palette-stage-" + dead + "-" + std::to_string(made));
    fs::create_directory(stage);
    const auto& list = c.chromium_list ? seven : six;
    for (const auto& name : list) testkit::write_file(stage / name, "dead " + name);
    const char* mark = c.chromium_list ? ".publishing-chromium" : ".publishing";
    switch (c.mark) {
      case Mark::None: break;
      case Mark::Recorded: testkit::write_file(stage / mark, mark_of(stage, gen, list)); break;
      case Mark::Legacy: testkit::write_file(stage / mark, ""); break;
      case Mark::Garbled: testkit::write_file(stage / mark, "1 2 palette.json\n"); break;
    }
    for (std::size_t i = 0; i < c.moved; ++i) fs::rename(stage / list[i], gen / list[i]);
    for (const auto& name : c.later) {
      const fs::path tmp = gen / ("later-" + name);
      testkit::write_file(tmp, "later " + name);
      set_mtime(tmp, wall_ns() + 2'000'000'000);  // surely after the mark
      fs::rename(tmp, gen / name);
    }
    EXPECT_TRUE(finish_abandoned(gen.string()));
    EXPECT_FALSE(fs::exists(stage));
    for (const char* name : kSix) {
      std::string want = std::string(c.published ? "dead " : "old ") + name;
      if (std::find(c.later.begin(), c.later.end(), name) != c.later.end()) {
        want = std::string("later ") + name;
      } else if (!c.published && std::find(list.begin(), list.begin() + c.moved, name) != list.begin() + c.moved) {
        want = std::string("dead ") + name;  // moved before the death, and left as it was
      }
      EXPECT_EQ(at(name), want) << name;
    }
    EXPECT_EQ(at("chromium.theme"), c.chromium);
  }
}

// Two publications that died one after the other, the older one at
// either end of its renames, the newer one between its third and fourth:
// whichever is dealt with first, what the newer one did is in place, so
// the older one is dropped and the newer one's set is the one that stands.
TEST_F(StageTest, OfTwoDeadStagesTheNewerSetIsPublishedWhole) {
  const std::string dead = std::to_string(dead_pid());
  const std::vector<std::string> six(kSix, kSix + 6);
  for (int older_moved : {0, 3}) {
    SCOPED_TRACE(older_moved);
    for (const char* name : kSix) testkit::write_file(gen / name, std::string("old ") + name);
    for (auto [who, moved] : {std::pair{"older", older_moved}, std::pair{"newer", 3}}) {
      const fs::path stage = gen / (".palette-stage-" + dead + "-" + std::to_string(wall_ns()));
      fs::create_directory(stage);
      for (const auto& name : six) testkit::write_file(stage / name, std::string(who) + " " + name);
      testkit::write_file(stage / ".publishing", mark_of(stage, gen, six));
      for (int i = 0; i < moved; ++i) fs::rename(stage / six[i], gen / six[i]);
    }
    EXPECT_TRUE(finish_abandoned(gen.string()));
    for (const char* name : kSix) EXPECT_EQ(at(name), std::string("newer ") + name) << name;
    EXPECT_TRUE(stages().empty());
  }
}

// A pid that a process took after the stage was made is not its owner.
TEST_F(StageTest, ALivePidThatStartedAfterTheStageDoesNotKeepIt) {
  const std::int64_t made = wall_ns();
  ::usleep(50'000);  // past the start time's resolution of a clock tick
  const pid_t later = ::fork();
  if (later == 0) {
    ::pause();
    ::_exit(0);
  }
  const fs::path stage = gen / (".palette-stage-" + std::to_string(later) + "-" + std::to_string(made));
  fs::create_directory(stage);
  const std::vector<std::string> six(kSix, kSix + 6);
  for (const auto& name : six) testkit::write_file(stage / name, "dead " + name);
  testkit::write_file(stage / ".publishing", mark_of(stage, gen, six));
  const fs::path kept = gen / (".palette-stage-" + std::to_string(later) + "-" + std::to_string(wall_ns()));
  fs::create_directory(kept);
  EXPECT_TRUE(finish_abandoned(gen.string()));
  ::kill(later, SIGKILL);
  ::waitpid(later, nullptr, 0);
  EXPECT_FALSE(fs::exists(stage));
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("dead ") + name) << name;
  EXPECT_TRUE(fs::exists(kept)) << "made while that process ran: its own";
}

TEST_F(StageTest, TheNextStageFinishesADeadOnesAndLeavesALiveOnesAlone) {
  const fs::path dead = gen / (".palette-stage-" + std::to_string(dead_pid()) + "-5");
  const fs::path live = gen / (".palette-stage-" + std::to_string(::getppid()) + "-" + std::to_string(wall_ns()));
  const fs::path odd = gen / ".palette-stage-x-5";
  const std::vector<std::string> six(kSix, kSix + 6);
  for (const fs::path& stage : {dead, live, odd}) {
    fs::create_directory(stage);
    for (const auto& name : six) testkit::write_file(stage / name, "staged " + name);
    testkit::write_file(stage / ".publishing", mark_of(stage, gen, six));
  }
  for (std::size_t i = 0; i < 5; ++i) fs::rename(dead / six[i], gen / six[i]);
  Stage s = staged();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_EQ(at("theme-meta.json"), "staged theme-meta.json");
  ASSERT_TRUE(s.publish(gen.string(), false));
  s.remove();
  for (const fs::path& stage : {live, odd}) {
    EXPECT_EQ(testkit::read_file(stage / "theme-meta.json"), "staged theme-meta.json") << stage;
  }
  EXPECT_EQ(at("theme-meta.json"), "new theme-meta.json");
}

// The real seam: a publisher killed between its third and fourth rename.
TEST_F(StageTest, APublisherKilledBetweenTwoRenamesIsFinishedByTheNext) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("NEXIL_TEST_FAULT", "palette_rename:4", 1);
    auto s = Stage::create(gen.string());
    if (!s) ::_exit(1);
    for (const char* name : kSix)
      if (!s->write(name, std::string("killed ") + name)) ::_exit(1);
    (void)s->publish(gen.string(), false);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  ASSERT_EQ(stages().size(), 1u);
  for (const char* name : {"palette.json", "app-palette.json", "terminal.json"})
    EXPECT_EQ(at(name), std::string("killed ") + name);
  for (const char* name : {"material_colors.scss", "colors.json", "theme-meta.json"})
    EXPECT_EQ(at(name), std::string("old ") + name);

  EXPECT_TRUE(finish_abandoned(gen.string()));
  for (const char* name : kSix) EXPECT_EQ(at(name), std::string("killed ") + name);
  EXPECT_TRUE(stages().empty());
}

}  // namespace
}  // namespace accel::publication
