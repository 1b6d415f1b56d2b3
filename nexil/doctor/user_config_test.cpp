#include "nexil/doctor/user_config.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/fd.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/hex_lines.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr const char* kKept = " (the broken one is beside it, .bak-\u2026)";

// Sets a file's modification time to `seconds` since the epoch.
void touch(const fs::path& p, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The kept copies of the settings file beside it.
std::vector<fs::path> keptCopies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("config.json.bak-")) out.push_back(entry.path());
  return out;
}

class UserConfig : public testing::Test {
 public:
  void SetUp() override {
    dir_ = box_.config / "nexil";
    fs::create_directories(dir_);
    file_ = dir_ / "config.json";
    env_.ConfDir = dir_.string();
  }

  step check() {
    step s;
    userConfig(c_, s);
    return s;
  }
  V shown() { return shownLines(check().lines, true); }
  std::string broken(const std::string& where) { return "fixable The settings file is broken (" + where + "): " + file_.string(); }
  // Runs the one repair of the check.
  std::expected<void, Error> mend() {
    step s = check();
    EXPECT_EQ(s.lines.size(), 1u);
    EXPECT_TRUE(s.lines.at(0).mend);
    return s.lines.at(0).mend();
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  Env env_;
  checker c_{.e = env_, .out = discardWriter()};
  fs::path dir_;
  fs::path file_;
};

// What the check says of each kind of file, and what its repair leaves.
TEST_F(UserConfig, EachKindOfFile) {
  const std::string repaired = std::string("Repaired the settings file's syntax; every setting kept") + kKept;
  const std::string fresh = std::string("Started the settings file again") + kKept;
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    V want;
    // What the file holds after the repair, when there is one.
    std::string after;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {"pass User config (using defaults)"}, ""},
      {"empty", "", {"pass User config valid"}, ""},
      {"white space", " \n\t\r\n", {"pass User config valid"}, ""},
      {"an object", "{\"a\": [1, 2]}\n", {"pass User config valid"}, ""},
      {"a byte-order mark, comments and trailing commas",
       "\xEF\xBB\xBF// my settings\n{\n  \"a\": 1, /* one */\n  \"b\": [1, 2,],\n}\n",
       {broken("line 1") + " | " + repaired},
       "\n{\n  \"a\": 1, \n  \"b\": [1, 2],\n}"[0] == '\n' ? "\n{\n  \"a\": 1, \n  \"b\": [1, 2]\n}\n" : ""},
      {"comment markers and escaped quotes in strings",
       "{\"url\": \"http://x/*y*/\", \"q\": \"say \\\"//hi\\\",\",}",
       {broken("line 1") + " | " + repaired},
       "{\"url\": \"http://x/*y*/\", \"q\": \"say \\\"//hi\\\",\"}\n"},
      {"text after the object", "{\"a\": 1}\n{\"b\": 2}\ntrailing", {broken("line 2") + " | " + repaired},
       "{\"a\": 1}\n"},
      {"an error on the third line", "{\n  \"a\": 1,\n  \"b\" 2\n}\n", {broken("line 3") + " | " + fresh}, "{}\n"},
      {"null", "null\n", {broken("not an object") + " | " + fresh}, "{}\n"},
      {"an array", "[{\"a\": 1}]", {broken("not an object") + " | " + fresh}, "{}\n"},
      {"an unterminated block comment", "{\"a\": 1 /* and then", {broken("line 1") + " | " + fresh}, "{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.content) testkit::write_file(file_, *c.content);
    EXPECT_EQ(shown(), c.want);
    if (c.after.empty()) {
      EXPECT_TRUE(keptCopies(dir_).empty());
      continue;
    }
    ASSERT_TRUE(mend().has_value());
    EXPECT_EQ(testkit::read_file(file_), c.after);
    const auto kept = keptCopies(dir_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testkit::read_file(kept[0]), *c.content);
    EXPECT_EQ(shown(), V{"pass User config valid"});
  }
}

// A directory where the file should be is no settings file.
TEST_F(UserConfig, ADirectoryInItsPlaceMeansDefaults) {
  fs::create_directories(file_);
  EXPECT_EQ(shown(), V{"pass User config (using defaults)"});
}

// The mended settings are standard JSON with every key and value of the
// commented file, as Python reads them.
TEST_F(UserConfig, TheMendedFileHoldsEverySetting) {
  const std::string commented =
      "\xEF\xBB\xBF{\n"
      "  // the bar\n"
      "  \"bar\": {\"position\": \"top\", \"height\": 1.50, /* px */ \"items\": [\"clock\", \"tray\",],},\n"
      "  \"path\": \"/home/me//pictures/*\",\n"
      "  \"quote\": \"a \\\"b\\\" c\", // last\n"
      "}\n";
  testkit::write_file(file_, commented);
  ASSERT_TRUE(mend().has_value());
  const std::string script =
      "import json,sys\n"
      "print(json.dumps(json.load(open(sys.stdin.readline().strip())), sort_keys=True))\n";
  EXPECT_EQ(testkit::python(script, file_.string() + "\n"),
            "{\"bar\": {\"height\": 1.5, \"items\": [\"clock\", \"tray\"], \"position\": \"top\"}, "
            "\"path\": \"/home/me//pictures/*\", \"quote\": \"a \\\"b\\\" c\"}\n");
  EXPECT_TRUE(testkit::read_file(file_).ends_with("}\n"));
}

TEST(TidyJSON, TheMechanicalRepair) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"a\": 1,}", "{\"a\": 1}\n"},
      {"{\"a\": [1,\n\t],\r\n}", "{\"a\": [1\n\t]\r\n}\n"},
      {"\xEF\xBB\xBF{}", "{}\n"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"{\"a\": \"//x\"} // after", "{\"a\": \"//x\"}\n"},
      {"{\"a\": 1 // c\n}", "{\"a\": 1 \n}\n"},
      {"{/* a */\"b\": /**/ 2}", "{\"b\":  2}\n"},
      {"{\"a\": 1 /*/ 2 */}", "{\"a\": 1 }\n"},
      {"{\"a\": 1 /* open", "{\"a\": 1 "},
      {"{\"a\": \"\\\\\", \"b\": 2,}", "{\"a\": \"\\\\\", \"b\": 2}\n"},
      {"{\"a\": \"x\\\"}\"}", "{\"a\": \"x\\\"}\"}\n"},
      {"{\"a\": [}", "{\"a\": [}"},
      {"{\"a\": [}]}tail", "{\"a\": [}]\n"},
      {"}{\"a\": 1}", "}{\"a\": 1}"},
      {"{\"a\": {\"b\": 1,},}", "{\"a\": {\"b\": 1}}\n"},
      {"[1, 2,] {}", "[1, 2]\n"},
      {"{\"unterminated", "{\"unterminated"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tidyJSON(in), want) << in;
}

TEST(SyntaxAt, TheLineOrTheKind) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"a\": 1,}", "line 1"},
      {"{\n\"a\": 1,\n}", "line 3"},
      {"{\n\"a\": 1\n", "line 3"},
      {"{\"a\": 1}\n\nx", "line 3"},
      {"\xEF\xBB\xBF{}", "line 1"},
      {"null", "not an object"},
      {" [1] ", "not an object"},
      {"\"text\"", "not an object"},
      {"12", "not an object"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(syntaxAt(in), want) << in;
    EXPECT_FALSE(isObject(in)) << in;
  }
  EXPECT_TRUE(isObject(" {\"a\": null}\n"));
  // Go's decoder takes text that is not UTF-8 inside strings, and so does
  // the settings edit: the check must not call such a file broken.
  EXPECT_TRUE(isObject("{\"a\": \"caf\xe9\"}"));
}

// The newest intact copy of the four kinds wins; broken ones and those
// that cannot be read are passed over.
TEST_F(UserConfig, TheNewestIntactCopyIsRestored) {
  testkit::write_file(file_, "{\"a\": 1 /* open");
  const fs::path bak = dir_ / "config.json.bak-20250101-000000";
  const fs::path brokenBak = dir_ / "config.json.bak-20260101-000000";
  const fs::path unreadable = dir_ / "config.json.unreadable";
  const fs::path backup = dir_ / "backups/x/config.json";
  const fs::path home = dir_ / "backups/y/.config/nexil/config.json";
  testkit::write_file(bak, "{\"from\": \"bak\"}");
  testkit::write_file(brokenBak, "{\"from\": ");
  testkit::write_file(unreadable, "{\"from\": \"unreadable\"}");
  testkit::write_file(backup, "{\"from\": \"backup\"}\n");
  testkit::write_file(home, "{\"from\": \"home\"}");
  touch(bak, 1000);
  touch(brokenBak, 6000);
  touch(unreadable, 2000);
  touch(backup, 3000);
  touch(home, 2500);
  EXPECT_EQ(lastGoodConfig(c_).path, backup.string());
  EXPECT_EQ(shown(), V{broken("line 1") + " | Restored the settings from " + backup.string() + kKept});
  ASSERT_TRUE(mend().has_value());
  EXPECT_EQ(testkit::read_file(file_), "{\"from\": \"backup\"}\n");

  fs::remove(backup);
  touch(home, 500);
  EXPECT_EQ(lastGoodConfig(c_).path, unreadable.string());
  fs::remove(unreadable);
  // The copy the last repair kept is broken too, and the newest.
  EXPECT_EQ(lastGoodConfig(c_).path, bak.string());
  fs::remove(bak);
  EXPECT_EQ(lastGoodConfig(c_).path, home.string());
  fs::remove_all(dir_ / "backups");
  EXPECT_EQ(lastGoodConfig(c_).path, "");
}

// Settings saved between the check and the repair are never thrown away.
TEST_F(UserConfig, ARepairRefusesAFileThatChangedMeanwhile) {
  testkit::write_file(file_, "{\"a\": 1,}");
  step s = check();
  ASSERT_EQ(s.lines.size(), 1u);
  testkit::write_file(file_, "{\"a\": 2}");
  auto done = s.lines[0].mend();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, file_.string() + " changed meanwhile");
  EXPECT_EQ(testkit::read_file(file_), "{\"a\": 2}");
  EXPECT_TRUE(keptCopies(dir_).empty());
}

// Another writer holding the lock keeps the repair and the edit out: both
// wait 5 s (under the test clock, tries 20 ms apart) and give up without
// touching the file, naming the lock.
TEST_F(UserConfig, TheLockHeldElsewhere) {
  testkit::write_file(file_, "{\"a\": 1,}");
  base::Fd held(::open((dir_ / "config.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
  const fs::path sleeps = box_.root / "sleeps";
  // A time of its own: the clock keeps the time slept for as long as the
  // variable holds the same text.
  scoped_.set("NEXIL_TEST_CLOCK", "1700000000.5");
  scoped_.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  const std::string locked = "another process held " + file_.string() + ".lock past the 5 s wait; try again";

  auto repaired = mend();
  ASSERT_FALSE(repaired.has_value());
  EXPECT_EQ(repaired.error().text, locked);
  const V waits = testkit::split_lines(testkit::read_file(sleeps));
  EXPECT_EQ(waits, V(250, "20"));

  auto edited = setConfig(c_, [](VersionObject& o) { o["b"] = RecordValue::String("x"); });
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().text, locked);
  EXPECT_EQ(testkit::read_file(file_), "{\"a\": 1,}");
  EXPECT_TRUE(keptCopies(dir_).empty());

  // Once the other writer lets go, the edit goes through.
  ::flock(held.fd, LOCK_UN);
  testkit::write_file(file_, "{\"a\": 1}");
  ASSERT_TRUE(setConfig(c_, [](VersionObject& o) { o["b"] = RecordValue::String("x"); }).has_value());
  EXPECT_EQ(testkit::read_file(file_), "{\n    \"a\": 1,\n    \"b\": \"x\"\n}\n");
}

// The edit writes the bytes Go's encoder writes for the same settings.
TEST_F(UserConfig, SetConfigWritesWhatGoWrites) {
  const std::vector<std::string> files = {
      "{}",
      " \n{\"b\": 1.50, \"a\": 1E5, \"c\": -0, \"d\": 12345678901234567890123, \"e\": 2.5e-3}\r\n",
      R"({"html": "<b>&amp;</b>", "seps": "a\u2028b\u2029c", "latin": "é\u00e9", "slash": "\/", "ctl": "\u0001\t\u007f"})",
      R"({"pair": "\ud83d\ude00", "lone": "\ud800x", "emoji": "😀", "esc": "\u0041\n"})",
      "{\"bad\xff\": \"a\xc3\x28z\"}",
      R"({"z": {"y": [], "x": {}, "w": [1, {"b": null, "a": true}, [false]]}, "A": "upper"})",
      R"({"dup": 1, "dup": "second", "edited": 3})",
      R"({"a": 1} {"b": 2} trailing)",
      R"({"a": 1}})",
      "null",
      "[1, 2]",
      "\"text\"",
      "",
      "  ",
      R"({"a": 1,})",
      R"({"a": 01})",
      "{\"a\": 1 // c\n}",
  };
  std::string requests;
  for (const auto& f : files) requests += testkit::hex(f) + "\n";
  const V answers = testkit::split_lines(testkit::go_run("set_config.go", requests));
  ASSERT_EQ(answers.size(), files.size());
  for (std::size_t n = 0; n < files.size(); ++n) {
    SCOPED_TRACE(files[n]);
    testkit::write_file(file_, files[n]);
    auto edited = setConfig(c_, [](VersionObject& o) { o["edited"] = RecordValue::String("<&>"); });
    if (answers[n] == "E") {
      EXPECT_FALSE(edited.has_value());
      EXPECT_EQ(testkit::read_file(file_), files[n]);
      continue;
    }
    ASSERT_TRUE(edited.has_value()) << edited.error().text;
    EXPECT_EQ(testkit::read_file(file_), testkit::unhex(answers[n]));
  }
}

// A file that holds null has no object to edit: the edit fails and writes
// nothing, and a missing file is a read error.
TEST_F(UserConfig, SetConfigRefusesWhatHoldsNoObject) {
  bool called = false;
  auto edit = [&](VersionObject&) { called = true; };
  testkit::write_file(file_, "null");
  auto edited = setConfig(c_, edit);
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().text, "decode " + file_.string() + ": not an object");
  EXPECT_EQ(testkit::read_file(file_), "null");
  testkit::write_file(file_, "{\n  \"a\": 1,\n  \"b\" 2}");
  edited = setConfig(c_, edit);
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().text, "decode " + file_.string() + ": line 3");
  fs::remove(file_);
  edited = setConfig(c_, edit);
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().text, "open " + file_.string() + ": no such file or directory");
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(file_));
}

// The running shell writes the settings without the lock. A write of it
// after the read (made here from inside the edit, through a temporary and
// a rename) survives: the edit is made again on what it wrote, and a file
// that never holds still is refused with its own words.
TEST_F(UserConfig, SetConfigEditsAgainWhatTheShellWroteMeanwhile) {
  auto shellWrites = [&](const std::string& text) {
    const fs::path tmp = dir_ / ".shell-tmp";
    testkit::write_file(tmp, text);
    fs::rename(tmp, file_);
  };
  testkit::write_file(file_, "{\"a\": 1}");
  int runs = 0;
  auto edited = setConfig(c_, [&](VersionObject& o) {
    if (++runs == 1) shellWrites("{\"a\": 1, \"shell\": 2}");
    o["b"] = RecordValue::String("x");
  });
  ASSERT_TRUE(edited.has_value()) << edited.error().text;
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(testkit::read_file(file_), "{\n    \"a\": 1,\n    \"b\": \"x\",\n    \"shell\": 2\n}\n");

  runs = 0;
  edited = setConfig(c_, [&](VersionObject& o) {
    shellWrites("{\"shell\": " + std::to_string(++runs) + "}");
    o["b"] = RecordValue::String("y");
  });
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().text, file_.string() + " changed meanwhile");
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(testkit::read_file(file_), "{\"shell\": 5}");
}

// Other checks read the settings as an object, or not at all.
TEST_F(UserConfig, ConfigIsTheObjectOrNothing) {
  EXPECT_FALSE(config(c_).has_value());
  testkit::write_file(file_, "null");
  EXPECT_FALSE(config(c_).has_value());
  testkit::write_file(file_, "{\"a\": 1,}");
  EXPECT_FALSE(config(c_).has_value());
  testkit::write_file(file_, "{\"background\": {\"wallpaperPath\": \"/w.png\"}, \"n\": 2}");
  auto settings = config(c_);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(dig(*settings, "background.wallpaperPath"), nlohmann::json("/w.png"));
}

}  // namespace
}  // namespace nexil::doctor
