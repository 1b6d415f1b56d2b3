// `material-publish` as a whole program: the palette files it generates and
// moves into place under palette-generation.lock, the lock a parent hands
// over, its failures part-way, and many publishers at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <thread>

#include "tests/testkit/material.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs the material-publish subcommand in a sandbox and judges it by its exit status, its output,
// the six palette files, leftover stage directories and the state of the lock file. No palette is
// stored as an expected value: a separate material-colors run with the same options supplies the
// text to compare with. Tests that expect nothing to change first seed the files with "old " and
// their name, so a moved file shows at once. The order of the names matters to the fault test,
// which counts renames and expects the fifth to be colors.json.
constexpr const char* kPublished[] = {"palette.json",         "app-palette.json", "terminal.json",
                                      "material_colors.scss", "colors.json",      "theme-meta.json"};

struct Publish : ::testing::Test {
  Sandbox box;
  // The fixture does not create this directory. Tests that neither seed it nor take the lock leave
  // that to the program, so a first publication into a missing directory is covered too.
  fs::path gen = box.root / "gen";

  // Puts the subcommand word in front, so a test passes just what follows it. It changes no
  // member, which lets the many-publishers test call it from fifty threads.
  testkit::Result run(const std::vector<std::string>& args, const testkit::RunOptions& opts = {}) const {
    std::vector<std::string> all{"material-publish"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil-accel", all, opts);
  }

  // What the six files hold now, by name; absent ones are left out.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const char* name : kPublished) {
      // A directory under one of the names counts as absent here, so a test with such a directory
      // can still compare the remaining files.
      if (fs::is_regular_file(gen / name)) out[name] = testkit::read_file(gen / name);
    }
    return out;
  }

  // The text is derived from the name, so a later check can rebuild the expected content from the
  // map key alone.
  void seed_old_files() {
    fs::create_directories(gen);
    for (const char* name : kPublished) testkit::write_file(gen / name, std::string("old ") + name);
  }

  // Returns full paths, not bare names. A missing directory gives an empty list, because the
  // iterator would throw on it.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    if (!fs::exists(gen)) return out;
    for (const auto& e : fs::directory_iterator(gen)) {
      if (e.path().filename().string().starts_with(".palette-stage-")) out.push_back(e.path().string());
    }
    return out;
  }

  // The files `material-colors` itself writes for these options.
  std::map<std::string, std::string> reference(const std::vector<std::string>& options) const {
    // A fresh numbered directory per call keeps a light and a dark reference in one test from
    // overwriting each other.
    fs::path dir = box.root / ("reference-" + std::to_string(reference_runs_++));
    fs::create_directories(dir);
    std::vector<std::string> args{"material-colors"};
    args.insert(args.end(), options.begin(), options.end());
    for (const auto& o : testkit::material::output_options(dir)) args.push_back(o);
    auto r = box.run("nexil-accel", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> out;
    // Reads the same six names as snapshot(), so the two maps can be compared whole: a file
    // missing from the publication then fails the comparison as surely as a wrong one.
    for (const char* name : kPublished) out[name] = testkit::read_file(dir / name);
    return out;
  }
  // Mutable because reference() is const. It is a plain int, so reference() must not run on
  // several threads; the concurrent test takes its references before it starts any.
  mutable int reference_runs_ = 0;
};

TEST_F(Publish, WrongWordsAndUnparsableOptions) {
  seed_old_files();
  // Too few words give the usage text and status 2. A third word of "TRUE" or "1" also gives 2 but
  // prints nothing. An unknown option passes the word checks and fails in the generation, with
  // status 1.
  const struct {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{gen.string(), ""}, "usage: material-publish GENERATED TEMPLATES FORCE_DARK [material-colors options]\n", 2},
      {{}, "usage: material-publish GENERATED TEMPLATES FORCE_DARK [material-colors options]\n", 2},
      {{gen.string(), "", "TRUE", "--color", "#6750A4"}, "", 2},
      {{gen.string(), "", "1", "--color", "#6750A4"}, "", 2},
      {{gen.string(), "", "true", "--no-such-option"},
       "material-publish: invalid generation arguments\nmaterial-publish: material generation failed\n", 1},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // at() throws when the name is absent, so this also proves that the file is still there.
  EXPECT_EQ(snapshot().at("colors.json"), "old colors.json");
  EXPECT_TRUE(stages().empty());
}

TEST_F(Publish, PublishesWhatTheGenerationWritesAndRemovesTheStage) {
  auto r = run({gen.string(), "", "false", "--color", "#6750A4", "--mode", "light"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "published\n");
  EXPECT_EQ(snapshot(), reference({"--color", "#6750A4", "--mode", "light"}));
  EXPECT_TRUE(stages().empty());
  // The lock file stays behind after a successful run; the stage does not.
  EXPECT_TRUE(fs::exists(gen / "palette-generation.lock"));

  // Forced dark: the terminal colours and SCSS come from a dark pass.
  r = run({gen.string(), "", "true", "--color", "#6750A4", "--mode", "light"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto light = reference({"--color", "#6750A4", "--mode", "light"});
  auto dark = reference({"--color", "#6750A4", "--mode", "dark"});
  auto now = snapshot();
  // These two files follow the requested light mode even when dark is forced.
  EXPECT_EQ(now.at("palette.json"), light.at("palette.json"));
  EXPECT_EQ(now.at("colors.json"), light.at("colors.json"));
  EXPECT_EQ(now.at("terminal.json"), dark.at("terminal.json"));
  EXPECT_EQ(now.at("material_colors.scss"), dark.at("material_colors.scss"));
  // Guards the checks above: if both modes gave the same terminal file, matching the dark one
  // would prove nothing.
  EXPECT_NE(light.at("terminal.json"), dark.at("terminal.json"));
}

TEST_F(Publish, TemplatesAreWrittenFirstAndAFailedOneStopsThePalettes) {
  seed_old_files();
  fs::path tpl = box.root / "templates";
  fs::path out = box.root / "out";
  fs::create_directories(out);
  // The inputs live in a templates subdirectory, while the list that names them sits one level
  // above.
  testkit::write_file(tpl / "templates" / "a.txt", "primary {{colors.primary.default.hex}}\n");
  // A regular file at this path means that blocker/second.txt cannot be created, which makes the
  // middle entry fail.
  testkit::write_file(out / "blocker", "a file where a directory should be");
  // The failing entry stands between two good ones, to show both what was written before it and
  // that the list stops there.
  testkit::write_file(tpl / "templates.json", R"({"templates": [
      {"input": "a.txt", "output": ")" + (out / "first.txt").string() + R"("},
      {"input": "a.txt", "output": ")" + (out / "blocker" / "second.txt").string() + R"("},
      {"input": "a.txt", "output": ")" + (out / "third.txt").string() + R"("}]})");
  auto r = run({gen.string(), tpl.string(), "false", "--color", "#6750A4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Searched for and not compared whole, so other lines on standard error do not matter.
  EXPECT_NE(r.err.find("[render-templates] Failed to publish " + (out / "blocker" / "second.txt").string() +
                       "\nmaterial-publish: template publication failed\n"),
            std::string::npos)
      << r.err;
  // An output written before the failure stays; templates are not rolled back.
  EXPECT_TRUE(testkit::read_file(out / "first.txt").starts_with("primary #"));
  EXPECT_FALSE(fs::exists(out / "third.txt"));
  EXPECT_EQ(snapshot().at("palette.json"), "old palette.json");
  EXPECT_TRUE(stages().empty());

  // With the file gone the path can become a directory, and the same command now gets through the
  // whole list and on to the palettes.
  fs::remove(out / "blocker");
  r = run({gen.string(), tpl.string(), "false", "--color", "#6750A4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "third.txt"));
  EXPECT_EQ(snapshot(), reference({"--color", "#6750A4"}));
}

TEST_F(Publish, ADirectoryInTheWayFailsBeforeAnythingMoves) {
  seed_old_files();
  fs::remove(gen / "colors.json");
  // The obstacle takes the fifth name, so four files come before it in the list and would show a
  // move made too early.
  fs::create_directory(gen / "colors.json");
  auto r = run({gen.string(), "", "false", "--color", "#6750A4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "material-publish: palette destination is a directory\n");
  auto now = snapshot();
  // The old text in palette.json and the others shows that destinations are checked before the
  // first rename. The snapshot leaves out colors.json, now a directory.
  for (const auto& [name, text] : now) EXPECT_EQ(text, "old " + name);
  EXPECT_TRUE(fs::is_directory(gen / "colors.json"));
  EXPECT_TRUE(stages().empty());
}

// A failed rename leaves the earlier files new and the stage as the
// journal of the rest, which the next publication finishes before its own.
TEST_F(Publish, AFailedRenameMidListKeepsTheJournalForTheNextRun) {
  seed_old_files();
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_FAULT"] = "palette_publish:5";  // the rename of colors.json
  auto r = run({gen.string(), "", "false", "--color", "#6750A4"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "material-publish: " + (gen / "colors.json").string() + ": Input/output error (os error 5)\n");
  // The expected palette comes from a fault-free run: opts, which carries the fault, is not passed
  // to reference().
  auto want = reference({"--color", "#6750A4"});
  auto now = snapshot();
  for (const char* name : {"palette.json", "app-palette.json", "terminal.json", "material_colors.scss"}) {
    EXPECT_EQ(now.at(name), want.at(name)) << name;
  }
  EXPECT_EQ(now.at("colors.json"), "old colors.json");
  EXPECT_EQ(now.at("theme-meta.json"), "old theme-meta.json");
  // An assertion that ends the test, because front() on an empty vector below would be undefined.
  ASSERT_EQ(stages().size(), 1u);
  // stages() already returns whole paths. Joining an absolute path onto gen yields that path
  // unchanged, so this names the stage itself.
  const fs::path stage = gen / stages().front();
  EXPECT_TRUE(fs::exists(stage / ".publishing"));
  // The file whose rename failed still waits in the stage with its new content, which is what lets
  // a later run finish the job.
  EXPECT_EQ(testkit::read_file(stage / "colors.json"), want.at("colors.json"));

  // The next one finishes it, then fails at its own first rename, which
  // changed nothing: the set in place is the first one's whole set, and
  // nothing of the second is kept.
  opts.env["NEXIL_TEST_FAULT"] = "palette_publish:1";
  // Another colour is used, so a file from this second run would differ from the expected first
  // set.
  auto second = run({gen.string(), "", "false", "--color", "#B3261E"}, opts);
  EXPECT_EQ(second.status, 1);
  // colors.json and theme-meta.json were still old after the first run; a match with the whole set
  // shows that they were moved from its journal.
  EXPECT_EQ(snapshot(), want);
  EXPECT_TRUE(stages().empty());
}

// The next publication deals with the stages that dead publications left,
// and with those only: a live publisher's stage is not touched.
TEST_F(Publish, TheNextPublicationRemovesDeadStagesAndLeavesLiveOnes) {
  seed_old_files();
  // A child that exits at once and is reaped gives a process id that was real but no longer
  // belongs to a running process.
  const pid_t gone = ::fork();
  // Leaves without running exit handlers or flushing stdio buffers copied from the test process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // A stage name holds a process id and a number. This one gets the .publishing marker below and
  // half_written does not, so both kinds of dead stage are covered.
  const fs::path unfinished = gen / (".palette-stage-" + std::to_string(gone) + "-1");
  const fs::path half_written = gen / (".palette-stage-" + std::to_string(gone) + "-2");
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The owner is this running test process, and the number is the current time in nanoseconds:
  // 1700000000 s and 5 ns give 1700000000000000005. The LL suffix makes the product at least 64
  // bits wide.
  const fs::path live = gen / (".palette-stage-" + std::to_string(::getpid()) + "-" +
                               std::to_string(now.tv_sec * 1'000'000'000LL + now.tv_nsec));
  for (const fs::path& stage : {unfinished, half_written, live}) {
    fs::create_directories(stage);
    testkit::write_file(stage / "theme-meta.json", "staged theme-meta.json");
  }
  testkit::write_file(unfinished / ".publishing", "");
  // The live stage has the marker too, so the marker alone must not get a stage finished or
  // removed.
  testkit::write_file(live / ".publishing", "");
  auto r = run({gen.string(), "", "false", "--color", "#6750A4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stages(), std::vector<std::string>{live.string()});
  EXPECT_EQ(testkit::read_file(live / "theme-meta.json"), "staged theme-meta.json");
  // The staged text of the dead publication must not survive in theme-meta.json: the run's own
  // files go in after any it finishes.
  EXPECT_EQ(snapshot(), reference({"--color", "#6750A4"}));
}

// The test process is the other holder: its own open file description of
// the lock file, locked.
struct HeldLock {
  int fd;
  // Without O_CLOEXEC the descriptor survives exec, which a child needs if it is to use the lock
  // by number. The non-blocking flock makes a lock that is already held fail the expectation
  // instead of hanging the test.
  HeldLock(const fs::path& file, bool inheritable) {
    fs::create_directories(file.parent_path());
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | (inheritable ? 0 : O_CLOEXEC), 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  // The lock belongs to the open file description, so it is released when the last descriptor for
  // that description closes.
  ~HeldLock() { ::close(fd); }
};

// Opens the file anew, because flock treats a separate description as another holder even within
// one process. A lock won here goes again with the close.
bool lock_is_free(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST_F(Publish, GivesUpAfterThirtySecondsWhenTheLockStaysHeld) {
  seed_old_files();
  HeldLock other(gen / "palette-generation.lock", false);
  const fs::path log = box.root / "sleeps";
  testkit::RunOptions opts;
  // With a set clock and a sleep log, the waiting is judged by what the program records, not by
  // measured time.
  opts.env["NEXIL_TEST_CLOCK"] = "1700000000";
  opts.env["NEXIL_TEST_SLEEP_LOG"] = log.string();
  auto r = run({gen.string(), "", "false", "--color", "#6750A4"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "material-publish: another process held " + (gen / "palette-generation.lock").string() +
                       " past the 30 s wait; try again\n");
  // 30 s of 20 ms waits, the first attempt at once.
  auto sleeps = testkit::split_lines(testkit::read_file(log));
  // 30000 ms divided by 20 ms gives 1500 entries; one more or fewer would mean a changed limit or
  // step.
  EXPECT_EQ(sleeps.size(), 1500u);
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](const std::string& s) { return s == "20"; }));
  for (const auto& [name, text] : snapshot()) EXPECT_EQ(text, "old " + name);
  EXPECT_TRUE(stages().empty());
}

TEST_F(Publish, AnInheritedLockIsUsedAtOnceAndStaysTheParents) {
  HeldLock parent(gen / "palette-generation.lock", true);
  const fs::path log = box.root / "sleeps";
  testkit::RunOptions opts;
  // The child learns the descriptor's number from the environment; the descriptor itself reaches
  // it by inheritance.
  opts.env["NEXIL_PALETTE_LOCK_FD"] = std::to_string(parent.fd);
  opts.env["NEXIL_TEST_SLEEP_LOG"] = log.string();
  auto r = run({gen.string(), "", "false", "--color", "#6750A4"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "published\n");
  EXPECT_FALSE(fs::exists(log));  // no waiting at all
  EXPECT_EQ(snapshot(), reference({"--color", "#6750A4"}));
  // The child's exit closes just its own copy of the descriptor. An explicit unlock in the child
  // would free the parent's lock as well, and this check would catch it.
  EXPECT_FALSE(lock_is_free(gen / "palette-generation.lock"));
  EXPECT_NE(::fcntl(parent.fd, F_GETFD), -1);
}

TEST_F(Publish, BadInheritedDescriptorsFailWithoutWaitingOrPublishing) {
  seed_old_files();
  testkit::write_file(box.root / "other", "x");
  // Opened without O_CLOEXEC, so the child does receive it and has to notice that it is a
  // different file.
  int other = ::open((box.root / "other").c_str(), O_RDONLY);
  // The lock file, but another description than the holder's.
  HeldLock holder(gen / "palette-generation.lock", false);
  // The right file but a separate description, so its lock attempt conflicts with the holder's and
  // gives error 11 at once.
  int copy = ::open((gen / "palette-generation.lock").c_str(), O_RDWR);
  // The values go from text that is not a plain number ("12a" has digits but is still refused) to
  // numbers that parse and then fail on the descriptor itself.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid inherited palette lock fd"},
      {"+", "invalid inherited palette lock fd"},
      {"12a", "invalid inherited palette lock fd"},
      {" 3", "invalid inherited palette lock fd"},
      {std::to_string(other), "inherited palette lock is not the generation lock"},
      {"999", "No such file or directory (os error 2)"},
      {std::to_string(copy), "Resource temporarily unavailable (os error 11)"},
  };
  const fs::path log = box.root / "sleeps";
  for (const auto& [value, text] : cases) {
    testkit::RunOptions opts;
    opts.env["NEXIL_PALETTE_LOCK_FD"] = value;
    opts.env["NEXIL_TEST_SLEEP_LOG"] = log.string();
    auto r = run({gen.string(), "", "false", "--color", "#6750A4"}, opts);
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.err, "material-publish: " + text + "\n") << value;
  }
  // Even the conflicting lock led to no sleep: the 30 s wait does not apply to a descriptor handed
  // over.
  EXPECT_FALSE(fs::exists(log));
  for (const auto& [name, text] : snapshot()) EXPECT_EQ(text, "old " + name);
  EXPECT_TRUE(stages().empty());
  ::close(copy);
  ::close(other);
}

// Fifty publishers of two palettes in turn, and a reader looking at the
// files all the while: every file it reads is one whole version, and in
// the end all six files come from the same run.
TEST_F(Publish, ManyPublishersAtOnceNeverMixOrTearTheFiles) {
  const std::vector<std::string> a{"--color", "#6750A4"}, b{"--color", "#1B8A3C", "--mode", "light"};
  const auto ref_a = reference(a), ref_b = reference(b);
  // If the two palettes were equal, a mixed set could not be told from a whole one.
  ASSERT_NE(ref_a.at("theme-meta.json"), ref_b.at("theme-meta.json"));
  fs::create_directories(gen);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // Written by the reader thread alone and read after it is joined, so it needs no lock.
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (!done) {
      for (const char* name : kPublished) {
        std::error_code ec;
        // Before the first publication the files do not exist yet, which is not a torn read.
        if (!fs::exists(gen / name, ec)) continue;
        std::string text = testkit::read_file(gen / name);
        ++reads;
        if (text != ref_a.at(name) && text != ref_b.at(name)) torn.push_back(name);
      }
    }
  });
  // Sized beforehand, so each thread writes its own slot and the vector never reallocates under
  // them.
  std::vector<testkit::Result> results(50);
  std::vector<std::thread> publishers;
  for (int i = 0; i < 50; ++i) {
    // The index is captured by value because the loop changes it while threads start; odd ones
    // publish b, even ones a.
    publishers.emplace_back([&, i] {
      std::vector<std::string> args{gen.string(), "", "false"};
      const auto& options = i % 2 ? b : a;
      args.insert(args.end(), options.begin(), options.end());
      testkit::RunOptions opts;
      // Leaves room for a publisher to wait its turn behind the others; the limit is well above
      // the 30 s lock wait.
      opts.timeout = std::chrono::milliseconds(120000);
      results[static_cast<std::size_t>(i)] = run(args, opts);
    });
  }
  for (auto& t : publishers) t.join();
  // Set after the publishers have been joined, so the reader keeps looking for as long as any of
  // them runs.
  done = true;
  reader.join();

  for (const auto& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "published\n");
  }
  EXPECT_TRUE(torn.empty()) << testing::PrintToString(torn);
  // With no reads, an empty torn list would prove nothing.
  EXPECT_GT(reads.load(), 0);
  const auto now = snapshot();
  // Whole maps are compared, so five files of one palette and one of the other would fail.
  EXPECT_TRUE(now == ref_a || now == ref_b);
  EXPECT_TRUE(stages().empty());
}

}  // namespace
