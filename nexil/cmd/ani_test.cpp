/*
 * Checks the helpers that need no running script: title keys, the menu choice, the log's last
 * message, the resume position, exit codes and the atomic write. Those that work on files get a
 * fresh sandbox folder, and the table-driven tests rewrite one file in it for each case.
 */
#include "nexil/cmd/ani.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;

TEST(AniKey, FoldsTitlesToTheirWords) {
  EXPECT_EQ(aniKey("Moon Garden: Part Two's End"), "moon garden part two s end");
  EXPECT_EQ(aniKey("  moon-garden  "), "moon garden");
  EXPECT_EQ(aniKey("MOON\tGARDEN!!"), "moon garden");
  // Each accented letter is two bytes in UTF-8, and the pair must still give a single blank.
  EXPECT_EQ(aniKey("Déjà vu 2"), "d j vu 2");
  EXPECT_EQ(aniKey("***"), "");
}

TEST(AniResumeChoice, TheFirstLineWhoseTitleHasTheKey) {
  std::vector<std::string> lines = {"1 Other Show", "2 moon-garden", "3 Moon Garden", "4", "5 "};
  EXPECT_EQ(aniResumeChoice(lines, "Moon Garden"), "2");
  EXPECT_EQ(aniResumeChoice(lines, "Other: Show"), "1");
  EXPECT_EQ(aniResumeChoice(lines, "Missing"), "");
  // An empty title has an empty key; a line without a blank must not match it.
  EXPECT_EQ(aniResumeChoice({"4"}, ""), "");
}

TEST(AniLastMessage, TheLastLineWithTextOfTheLogsTail) {
  testkit::Sandbox box;
  struct Case {
    std::string log;
    std::string want;
  } cases[] = {
      {"first\nthe last words\n\n\n", "the last words"},
      {"a\n\x1b[1;31m  Error: no results\x1b[0m  \n \n", "  Error: no results  "},
      {"progress 10%\rprogress 100%\r", "progress 100%"},
      {"", ""},
      {" \n\t\n", ""},
      // Only the last 64 KiB count.
      {"early line\n" + std::string(70000, 'x'), std::string(65536, 'x')},
  };
  // In the longest case the log has 70011 bytes, so reading starts at 4475, well inside the run of
  // x.
  for (const auto& c : cases) {
    testkit::write_file(box.root / "log", c.log);
    // Only the start of the log is shown on failure, since one case is about 70 KB long.
    EXPECT_EQ(aniLastMessage((box.root / "log").string()), c.want) << c.log.substr(0, 40);
  }
  EXPECT_EQ(aniLastMessage((box.root / "missing").string()), "");
}

TEST(AniPosition, ResumesWithinTheFinishedFraction) {
  testkit::Sandbox box;
  fs::path progress = box.root / "progress.json";
  struct Case {
    std::string entry;
    double fraction;
    long long want;
  } cases[] = {
      {R"({"seconds":600,"duration":1400})", 0.9, 600},
      {R"({"seconds":1300,"duration":1400})", 0.9, 0},
      {R"({"seconds":1300,"duration":1400})", 0.95, 1300},
      {R"({"seconds":"600.75","duration":"1400"})", 0.9, 600},
      {R"({"seconds":1e300,"duration":0})", 0.9, 0},
      {R"({"seconds":"inf"})", 0.9, 0},
      {R"({"seconds":"-5"})", 0.9, 0},
      {R"({"seconds":"abc"})", 0.9, 0},
      {R"({"seconds":90})", 0.9, 90},
      {R"({"Seconds":90,"duration":null})", 0.9, 90},
      {R"(null)", 0.9, 0},
  };
  for (const auto& c : cases) {
    // The entry is spliced in as raw JSON, which lets a case supply null or strings in place of
    // numbers.
    testkit::write_file(progress, R"({"other show":{"1":{"seconds":5}},"moon garden":{"12":)" + c.entry + "}}");
    EXPECT_EQ(aniPosition(progress.string(), "Moon Garden", "12", c.fraction), c.want) << c.entry;
  }
  testkit::write_file(progress, R"({"moon garden":{"12":{"seconds":600}}})");
  EXPECT_EQ(aniPosition(progress.string(), "Moon Garden", "13", 0.9), 0);
  EXPECT_EQ(aniPosition(progress.string(), "Moon Garden", "", 0.9), 0);
  EXPECT_EQ(aniPosition((box.root / "none").string(), "Moon Garden", "12", 0.9), 0);
  // Another show of the wrong shape spoils the whole file.
  testkit::write_file(progress, R"({"x":5,"moon garden":{"12":{"seconds":600}}})");
  EXPECT_EQ(aniPosition(progress.string(), "Moon Garden", "12", 0.9), 0);
  // One closing brace is left out, so the text does not parse and gives no position.
  testkit::write_file(progress, R"({"moon garden":{"12":{"seconds":600}})");
  EXPECT_EQ(aniPosition(progress.string(), "Moon Garden", "12", 0.9), 0);
}

TEST(AniExitCode, SuccessStatusOrOne) {
  EXPECT_EQ(aniExitCode({.started = true, .exited = true, .code = 0}), 0);
  EXPECT_EQ(aniExitCode({.started = true, .exited = true, .code = 3}), 3);
  // Stands for a child ended by a signal.
  EXPECT_EQ(aniExitCode({.started = true, .exited = false}), 1);
  EXPECT_EQ(aniExitCode({.started = false}), 1);
}

TEST(AniAtomic, ReplacesThroughAPrivateSibling) {
  testkit::Sandbox box;
  fs::path target = box.root / "exit";
  ASSERT_FALSE(aniAtomic(target.string(), "3\nbye\n"));
  EXPECT_EQ(testkit::read_file(target), "3\nbye\n");
  // The permission bits are read from the path itself, without following a link.
  EXPECT_EQ(testkit::lstat_of(target).st_mode & 0777, 0600u);
  auto failed = aniAtomic((box.root / "no-such-dir" / "exit").string(), "x");
  ASSERT_TRUE(failed);
  // Neither the successful write nor the failed one may leave a temporary file behind.
  for (const auto& e : fs::directory_iterator(box.root)) EXPECT_FALSE(e.path().filename().string().starts_with(".ani-"));
}

}  // namespace
}  // namespace nexil::cmd
