/*
 * Runs `setupPreference`, `setThemeKey` and `finishConfig` on real files in a sandbox and checks
 * what is left on disk: the bytes, the permission bits and, where nothing should be written, the
 * inode and times. The expected JSON output isn't spelled out here; a Go program gives it for the
 * same inputs, so the C++ writer is held to Go's formatting and error texts. The other tests carry
 * their expected results in tables or inline, and the table loops make a fresh file for each case.
 */
#include "nexil/payload/setup_config.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "re2/re2.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links. A failed stat is recorded without ending the test, and the caller then
// compares against a zeroed struct.
struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// The set-up writes the settings under the lock every other writer of
// them takes: while it is held the write waits, and a lock that stays
// taken is refused with nothing written.
TEST(SetupPreference, WaitsForTheSettingsLock) {
  testkit::Sandbox box;
  const fs::path file = box.root / "config.json";
  testkit::write_file(file, "{\"bar\": {}}");
  // The lock is taken on a sibling file, `config.json.lock`, not on the settings themselves. An
  // flock belongs to the open file description, so this one conflicts with a second open even
  // within the same process.
  const int held = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    testkit::ScopedEnv env;
    env.set("NEXIL_TEST_CLOCK", "1000");
    auto done = setupPreference(file.string(), "hotspot", "password", "");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "another process held " + file.string() + ".lock past the 5 s wait; try again");
    EXPECT_EQ(testkit::read_file(file), "{\"bar\": {}}");
  }
  ::close(held);
  // Closing the descriptor released the lock, so the same call now succeeds. The empty value
  // doesn't matter, since a hotspot password is generated.
  ASSERT_TRUE(setupPreference(file.string(), "hotspot", "password", ""));
  EXPECT_NE(testkit::read_file(file).find("\"password\""), std::string::npos);
}

TEST(SetupPreference, WritesTheDocumentAsGoDoes) {
  struct Case {
    const char* name;
    std::string doc, section, key, value;
  };
  // The later cases, from the string section on, give shapes where a key may have no place to go.
  // Whether each is an error or is replaced is left to the Go answer, not decided here.
  const std::vector<Case> cases = {
      {"other sections re-indented, names sorted, numbers as written",
       "{\"zeta\": {\"b\": 1.50, \"a\": [1e3, {}, [], -0]}, \"background\": {\"wallpaperPath\": \"/old\", "
       "\"thumbnailPath\": \"\"}, \"alpha\": \"<b>&</b>\"}",
       "background", "wallpaperPath", "/new/a b.png"},
      {"a null section gets the one setting", "{\"background\": null, \"bar\": {\"x\": true}}", "background",
       "wallpaperPath", "/w.png"},
      {"a missing section is added", "{\"bar\": {}}", "background", "wallpaperPath", "/w.png"},
      {"the value escaped for HTML and controls", "{}", "background", "wallpaperPath",
       "/a<b>&c\u2028\t\x01\"\\.png"},
      {"a repeated name keeps its last value", "{\"a\": 1, \"a\": 2, \"background\": {\"k\": 1, \"k\": \"x\"}}",
       "background", "k", "y"},
      {"escaped names decoded and written again", "{\"\\u00e9t\\u00e9\": {\"\\ud800x\": 0, \"\\u003c\": 1}}",
       "\u00e9t\u00e9", "k", "v"},
      {"a line separator inside another section", "{\"s\": {\"t\": \"a\u2029b\"}}", "background", "k", "v"},
      {"the same value already there", "{\"background\": {\"wallpaperPath\": \"/w.png\"}}", "background",
       "wallpaperPath", "/w.png"},
      {"a section that is a string", "{\"background\": \"x\"}", "background", "k", "v"},
      {"a section that is an array", "{\"background\": [1]}", "background", "k", "v"},
      {"a section that is a number", "{\"background\": 3}", "background", "k", "v"},
      {"a top level that is an array", "[{}]", "background", "k", "v"},
      {"a top level that is null", " null ", "background", "k", "v"},
      {"trailing text", "{} x", "background", "k", "v"},
      {"empty", "", "background", "k", "v"},
  };
  // All cases go to Go in one request, and the answers are matched to them by position.
  nlohmann::json reqs = nlohmann::json::array();
  for (const auto& c : cases) {
    reqs.push_back({{"Doc", c.doc}, {"Section", c.section}, {"Key", c.key}, {"Value", c.value}});
  }
  auto answers = nlohmann::json::parse(testkit::go_run("settings_pref.go", reqs.dump()));
  // Fatal, because the loop below indexes `answers` with the positions of `cases`.
  ASSERT_EQ(answers.size(), cases.size());

  testkit::Sandbox box;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string want = answers[i];
    fs::path file = fs::canonical(box.root) / ("settings-" + std::to_string(i) + ".json");
    testkit::write_file(file, c.doc, fs::perms(0640));
    auto done = setupPreference(file.string(), c.section, c.key, c.value);
    // An answer takes one of four forms. This one gets the file's path added, as the C++ error
    // names it; any other "error: " text is compared after its 7-character prefix is cut;
    // "unchanged" means the input bytes must remain; anything else is the full expected file.
    if (want == "error: invalid settings") {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().text, "invalid settings: " + file.string()) << c.name;
    } else if (want.starts_with("error: ")) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().text, want.substr(7)) << c.name;
    } else {
      ASSERT_TRUE(done) << c.name << ": " << done.error().text;
      EXPECT_EQ(testkit::read_file(file), want == "unchanged" ? c.doc : want) << c.name;
      // No case here holds a hotspot password, so the 0640 given at the start must survive a
      // rewrite.
      EXPECT_EQ(statOf(file).st_mode & 0777, 0640u) << c.name;
    }
  }
}

TEST(SetupPreference, AnUnchangedValueLeavesBytesAndTimes) {
  testkit::Sandbox box;
  fs::path file = box.root / "config.json";
  const std::string doc = "{ \"background\" : {\"wallpaperPath\":\"/w.png\"},\"a\":1 }";
  testkit::write_file(file, doc);
  // Access and modification times are both put at 1000 seconds after the epoch, far from now, so
  // that any write shows in the modification time.
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  struct stat before = statOf(file);
  ASSERT_TRUE(setupPreference(file.string(), "background", "wallpaperPath", "/w.png"));
  struct stat after = statOf(file);
  EXPECT_EQ(testkit::read_file(file), doc);
  // The same inode rules out a replacement by rename. The change time below also moves on a chmod
  // and can't be set back by utimensat, so the mode must not be touched either.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  // A missing file stays missing.
  EXPECT_TRUE(setupPreference((box.root / "none.json").string(), "background", "wallpaperPath", "/w.png"));
  // Success alone would not show that the call refrained from creating the file.
  EXPECT_FALSE(fs::exists(box.root / "none.json"));
}

TEST(SetupPreference, GivesTheHotspotAPasswordOnlyWhenItHasNone) {
  struct Case {
    const char* name;
    std::string doc;
    bool generated;
  };
  // Null and empty text count as no password, like a missing key or section. The number 0 is a
  // value the user put there, so it is kept although it isn't a string.
  const Case cases[] = {
      {"no section", "{\"bar\": {}}", true},
      {"missing key", "{\"hotspot\": {\"ssid\": \"n\"}}", true},
      {"null", "{\"hotspot\": {\"password\": null}}", true},
      {"empty text", "{\"hotspot\": {\"password\": \"\"}}", true},
      {"a password", "{\"hotspot\": {\"password\": \"secret\"}}", false},
      {"another kind of value", "{\"hotspot\": {\"password\": 0}}", false},
  };
  testkit::Sandbox box;
  for (const auto& c : cases) {
    fs::path file = box.root / "config.json";
    fs::remove(file);
    // Starting from 0664 makes both outcomes prove the narrowing to 0600: the rewritten file and
    // the one whose text stays as it was.
    testkit::write_file(file, c.doc, fs::perms(0664));
    ASSERT_TRUE(setupPreference(file.string(), "hotspot", "password", "ignored")) << c.name;
    std::string text = testkit::read_file(file);
    if (!c.generated) {
      // The user's own password, kept, and no longer readable by others.
      EXPECT_EQ(text, c.doc) << c.name;
      EXPECT_EQ(statOf(file).st_mode & 0777, 0600u) << c.name;
      continue;
    }
    auto doc = nlohmann::json::parse(text);
    std::string password = doc["hotspot"]["password"];
    // The passed value "ignored" could not match: it has 7 characters, and letters outside a to f.
    // A match therefore shows that the password was generated.
    EXPECT_TRUE(RE2::FullMatch(password, "[0-9a-f]{12}")) << c.name << ": " << password;
    EXPECT_EQ(statOf(file).st_mode & 0777, 0600u) << c.name;
  }
}

TEST(SetupPreference, ASettingsFileWithAHotspotPasswordIsNarrowedOnEveryWrite) {
  struct Case {
    const char* name;
    std::string doc;
    std::string value;
    unsigned before, after;
  };
  // Narrowing drops the group and other bits and keeps the owner's: 0644 and 0664 become 0600, and
  // 0444 becomes 0400, not 0600. An empty password or a null section holds no secret, so 0644
  // stays. The "unchanged" case already has the wanted wallpaper, so there only the mode may
  // change; the "read only" one must still receive its new text.
  const Case cases[] = {
      {"rewritten", R"({"hotspot": {"password": "secret"}})", "/w.png", 0644, 0600},
      {"unchanged", R"({"hotspot": {"password": "secret"}, "background": {"wallpaperPath": "/w.png"}})", "/w.png",
       0664, 0600},
      {"read only", R"({"hotspot": {"password": "secret"}})", "/w.png", 0444, 0400},
      {"no password", R"({"hotspot": {"password": ""}})", "/w.png", 0644, 0644},
      {"no hotspot", R"({"hotspot": null})", "/w.png", 0644, 0644},
  };
  testkit::Sandbox box;
  for (const auto& c : cases) {
    fs::path file = box.root / "config.json";
    fs::remove(file);
    testkit::write_file(file, c.doc, fs::perms(c.before));
    ASSERT_TRUE(setupPreference(file.string(), "background", "wallpaperPath", c.value)) << c.name;
    // Checked in each case, so a narrowed mode can't hide a setting that was lost.
    EXPECT_EQ(nlohmann::json::parse(testkit::read_file(file))["background"]["wallpaperPath"], c.value) << c.name;
    EXPECT_EQ(statOf(file).st_mode & 0777, c.after) << c.name;
  }
}

TEST(SetThemeKey, EditsOneSection) {
  struct Case {
    const char* name;
    // `nullopt` means that no file exists, which differs from an empty one.
    std::optional<std::string> before;
    std::string after;
  };
  // A new key line goes directly under its header, not at the section's end: `[Style]`, `b=2`
  // becomes `[Style]`, the key, `b=2`. A header is recognised with spaces around it and keeps
  // them, while a replaced key line loses its own. A key before the header or in another section
  // doesn't count. A missing header is appended; with no file at all, the result starts with an
  // empty line. Text without a final line feed gains one.
  const std::vector<Case> cases = {
      {"a missing file", std::nullopt, "\n[Style]\nViewDrawFocusIndicator=false\n"},
      {"the section without the key", "[General]\na=1\n[Style]\nb=2\n",
       "[General]\na=1\n[Style]\nViewDrawFocusIndicator=false\nb=2\n"},
      {"a spaced key line in the section", "[Style]\n  ViewDrawFocusIndicator = true\nc=3\n",
       "[Style]\nViewDrawFocusIndicator=false\nc=3\n"},
      {"the key only in another section", "[Other]\nViewDrawFocusIndicator=true\n",
       "[Other]\nViewDrawFocusIndicator=true\n[Style]\nViewDrawFocusIndicator=false\n"},
      {"the key before the header", "ViewDrawFocusIndicator=true\n [Style] \n[Next]\n",
       "ViewDrawFocusIndicator=true\n [Style] \nViewDrawFocusIndicator=false\n[Next]\n"},
      {"no final line feed", "[Style]\nx=1", "[Style]\nViewDrawFocusIndicator=false\nx=1\n"},
      {"only the first matching key line", "[Style]\nViewDrawFocusIndicator=1\nViewDrawFocusIndicator=2\n",
       "[Style]\nViewDrawFocusIndicator=false\nViewDrawFocusIndicator=2\n"},
  };
  testkit::Sandbox box;
  for (const auto& c : cases) {
    fs::path file = box.root / "darklyrc";
    fs::remove(file);
    if (c.before) testkit::write_file(file, *c.before, fs::perms(0640));
    ASSERT_TRUE(setThemeKey(file.string(), "[Style]", "ViewDrawFocusIndicator", "false")) << c.name;
    EXPECT_EQ(testkit::read_file(file), c.after) << c.name;
    // An existing file keeps its mode, here 0640, while a newly created one gets 0644.
    EXPECT_EQ(statOf(file).st_mode & 0777, c.before ? 0640u : 0644u) << c.name;
  }

  // Already set: nothing is written, not even the same bytes.
  fs::path file = box.root / "darklyrc";
  testkit::write_file(file, "[Style]\nViewDrawFocusIndicator=false\n");
  struct stat before = statOf(file);
  ASSERT_TRUE(setThemeKey(file.string(), "[Style]", "ViewDrawFocusIndicator", "false"));
  // Replacing the file through a temporary one would have given it another inode.
  EXPECT_EQ(statOf(file).st_ino, before.st_ino);
}

TEST(FinishConfig, MarksOnceAndKeepsTheLedgerSorted) {
  testkit::Sandbox box;
  fs::path marker = box.root / "conf/installed_true";
  fs::path ledger = box.root / "ledger";
  // Out of order and with `/z` twice, so sorting and removal of duplicates both have work to do.
  testkit::write_file(ledger, "/z\n/a\n/z\n");
  ASSERT_TRUE(finishConfig(marker.string(), ledger.string()));
  // The second call meets its own marker and ledger line; it must succeed and add nothing.
  ASSERT_TRUE(finishConfig(marker.string(), ledger.string()));
  EXPECT_TRUE(fs::is_regular_file(marker));
  // The three starting lines become two, and the marker's path is listed once despite two calls.
  // It sorts between them because the sandbox path falls between `/a` and `/z`.
  EXPECT_EQ(testkit::read_file(ledger), "/a\n" + marker.string() + "\n/z\n");
  EXPECT_EQ(statOf(ledger).st_mode & 0777, 0600u);

  // Only a regular file is accepted as an existing marker. A directory of that name is refused,
  // with a fixed text that doesn't include the path.
  fs::path dirMarker = box.root / "dir-marker";
  fs::create_directories(dirMarker);
  auto refused = finishConfig(dirMarker.string(), ledger.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "invalid first run marker");
}

}  // namespace
}  // namespace nexil::payload
