/*
 * Runs the compositor operations end to end against files in a sandbox and fake tools on its PATH,
 * then checks the returned error, both output texts, the files left on disk and the calls the
 * fakes recorded. Most tests go through the fixture's run(), which turns one argument list into an
 * Outcome; linkUmbrielSettings and compositorTOMLFiles are also called directly. GoogleTest builds
 * a new fixture for each test, so files and fakes do not carry over. The tools' time limit is
 * different: it lives outside the fixture, so a test that shortens it must put it back.
 */
#include "nexil/session/compositor_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Starts with a newline so that it can follow a file whose last line is unended: "repeat = 30"
// plus this block still gives a separate comment line. After text that does end in a newline it
// leaves one blank line, and a newly made file begins with that blank line.
const std::string kIncludeBlock =
    "\n# What nexil Settings changes\n[include.optional]\nfiles = [\"config.d/95-settings.toml\"]\n";

// Keeps both texts beside the result, so a test can check what a failed call printed as well as
// its error.
struct Outcome {
  std::expected<void, std::string> done;
  std::string out;
  std::string err;
};

// Removes the shortened limit however a test ends.
struct ShortLimit {
  explicit ShortLimit(std::chrono::milliseconds limit) { detail::setCompositorSettingsLimit(limit); }
  // A failed ASSERT_ returns from the test at once, so a reset written at the end of the test body
  // would be skipped and later tests would run under the short limit. Zero restores the default
  // whatever was set last, which also covers a test that changes the limit again midway.
  ~ShortLimit() { detail::setCompositorSettingsLimit(std::chrono::milliseconds(0)); }
};

// Members are destroyed in reverse order, so scoped_ goes before box_: the environment settings
// end while the sandbox they point into still exists.
class CompositorSettingsTest : public testing::Test {
 protected:
  CompositorSettingsTest() {
    // With the sandbox's own PATH a tool is found when the test puts it there, and is missing
    // otherwise. Several tests rely on that absence, such as the first hypr-read without hyprctl.
    scoped_.set("PATH", box_.env["PATH"].c_str());
    // umbriel-effects searches these directories, so a value from the surrounding session must not
    // reach its test.
    scoped_.set("XDG_DATA_DIRS", nullptr);
  }

  // The texts are taken after the operation has returned, and on failure too. The writers are
  // local to one call, so output from an earlier run cannot appear in a later Outcome.
  Outcome run(const V& args) {
    base::proc::StringWriter out, err;
    auto done = CompositorSettings(args, out, err);
    return {done, out.text(), err.text()};
  }

  std::string path(const std::string& rel) const { return (box_.root / rel).string(); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
};

// The word and its argument count are checked before the path. {"kelbo-rules-write", "/d", "t",
// "x"} has one argument too many and is an invalid operation, while {"kelbo-rules-write",
// "relative", "t"} has the right count and so gets as far as the path error.
TEST_F(CompositorSettingsTest, OperationWordsAndCounts) {
  struct Case {
    V args;
    std::string error;
  };
  // The newline in "hypr\nread" comes back as a backslash and an n, which keeps the message on one
  // line.
  for (const Case& c : std::vector<Case>{
           {{}, "missing compositor settings operation"},
           {{"snapshot"}, "invalid compositor settings operation \"snapshot\""},
           {{"hypr\nread", "a", "b"}, "invalid compositor settings operation \"hypr\\nread\""},
           {{"kelbo-binds-read"}, "invalid compositor settings operation \"kelbo-binds-read\""},
           {{"kelbo-binds-write", "/d", "text"}, "invalid compositor settings operation \"kelbo-binds-write\""},
           {{"kelbo-rules-write", "/d", "t", "x"}, "invalid compositor settings operation \"kelbo-rules-write\""},
           {{"hypr-read", "/m"}, "invalid compositor settings operation \"hypr-read\""},
           {{"hypr-link", "/m"}, "invalid compositor settings operation \"hypr-link\""},
           {{"hypr-write", "/m", "t", "x"}, "invalid compositor settings operation \"hypr-write\""},
           {{"umbriel-link"}, "invalid compositor settings operation \"umbriel-link\""},
           {{"umbriel-state", "x"}, "invalid compositor settings operation \"umbriel-state\""},
           {{"umbriel-effects", "x"}, "invalid compositor settings operation \"umbriel-effects\""},
           {{"input-devices", "x"}, "invalid compositor settings operation \"input-devices\""},
           {{"umbriel-link", "relative/config.toml"}, "expected absolute compositor config path"},
           {{"kelbo-rules-write", "relative", "t"}, "expected absolute compositor config path"},
           {{"hypr-write", "relative.lua", "t"}, "expected absolute compositor config path"},
       }) {
    Outcome r = run(c.args);
    ASSERT_FALSE(r.done) << testing::PrintToString(c.args);
    EXPECT_EQ(r.done.error(), c.error) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // A relative path would resolve against the working directory of the test process, so this is
  // where a write made before the path check would show up.
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_FALSE(fs::exists("relative.lua"));
}

TEST_F(CompositorSettingsTest, FilesPrintsEveryHeaderAndTheBytesAsTheyAre) {
  // No paths is a valid request with an empty answer, not a wrong argument count.
  Outcome none = run({"files"});
  ASSERT_TRUE(none.done) << none.done.error();
  EXPECT_EQ(none.out, "");

  testkit::write_file(box_.root / "a.toml", "a = 1\n");
  testkit::write_file(box_.root / "b.lua", "no newline");
  fs::create_directories(box_.root / "dir");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // reader that did not check the file type would hang the test.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("a.toml", box_.root / "link.toml");
  // The newline that begins each header keeps it on its own line whatever came before. After "a =
  // 1\n" it shows as a blank line; after "no newline" it ends that line. The order is that of the
  // arguments, and a path that cannot be read keeps its place.
  Outcome r = run({"files", path("a.toml"), path("missing"), path("b.lua"), path("dir"), path("fifo"),
                   path("link.toml")});
  ASSERT_TRUE(r.done) << r.done.error();
  // What cannot be read (absent, a directory, a FIFO that would never end)
  // is a bare header; a link is read through.
  EXPECT_EQ(r.out, "\n#@@nexil-file " + path("a.toml") + "\na = 1\n" +  //
                       "\n#@@nexil-file " + path("missing") + "\n" +     //
                       "\n#@@nexil-file " + path("b.lua") + "\nno newline" +
                       "\n#@@nexil-file " + path("dir") + "\n" +  //
                       "\n#@@nexil-file " + path("fifo") + "\n" +
                       "\n#@@nexil-file " + path("link.toml") + "\na = 1\n");
}

TEST_F(CompositorSettingsTest, KelboBindsReadListsTheRegularTomlFilesInNameOrder) {
  const fs::path dir = box_.root / "kelbo";
  // Written before the 70- file, so that the order expected below is not simply the order of
  // creation.
  testkit::write_file(dir / "95-settings.toml", "[binds]\n");
  testkit::write_file(dir / "70-nexil.toml", "[defaults]\n");
  testkit::write_file(dir / "notes.txt", "not toml\n");
  testkit::write_file(box_.root / "elsewhere.toml", "linked = true\n");
  fs::create_symlink(box_.root / "elsewhere.toml", dir / "80-linked.toml");
  fs::create_symlink(box_.root / "absent.toml", dir / "85-dangling.toml");
  // Would sort first by name, so a listing that looked at the suffix alone would show it at the
  // front.
  fs::create_directories(dir / "60-dir.toml");

  // The trailing slash must not end up doubled in the listed paths. The link is listed under its
  // own name, 80-linked.toml, not under that of its target, and the dangling one is left out
  // because there is no regular file behind it.
  auto listed = compositorTOMLFiles(dir.string() + "/");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (V{(dir / "70-nexil.toml").string(), (dir / "80-linked.toml").string(),
                        (dir / "95-settings.toml").string()}));

  Outcome r = run({"kelbo-binds-read", dir.string()});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "\n#@@nexil-file " + (dir / "70-nexil.toml").string() + "\n[defaults]\n" +
                       "\n#@@nexil-file " + (dir / "80-linked.toml").string() + "\nlinked = true\n" +
                       "\n#@@nexil-file " + (dir / "95-settings.toml").string() + "\n[binds]\n");

  Outcome missing = run({"kelbo-binds-read", path("no-such-dir")});
  ASSERT_TRUE(missing.done) << missing.done.error();
  EXPECT_EQ(missing.out, "");
  // Absence alone counts as an empty list. A path that exists but is not a directory is an error.
  auto file = compositorTOMLFiles((dir / "notes.txt").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "open " + (dir / "notes.txt").string() + ": not a directory");
}

TEST_F(CompositorSettingsTest, KelboBindsWriteSeedsTheDefaultsOnlyIntoADirectoryOfNoOtherToml) {
  const fs::path dir = box_.root / "config/kelbo/config.d";
  const fs::path source = box_.root / "payload/70-nexil.toml";
  testkit::write_file(source, "[shipped]\n");
  // An ASSERT_ inside the lambda returns from the lambda, not from the test, so the checks after a
  // failed write still run.
  auto write = [&](const std::string& text) {
    Outcome r = run({"kelbo-binds-write", dir.string(), text, source.string()});
    ASSERT_TRUE(r.done) << r.done.error();
    EXPECT_EQ(r.out, "");
  };

  // A missing directory is made and seeded.
  write("one\n");
  EXPECT_EQ(testkit::read_file(dir / "70-nexil.toml"), "[shipped]\n");
  EXPECT_EQ(testkit::read_file(dir / "95-settings.toml"), "one\n");
  // These are the modes of newly made entries. A file that already exists keeps its own mode, as
  // the 0600 file in PlainWritesReplaceRegularFilesAndRefuseLinks shows.
  EXPECT_EQ(testkit::lstat_of(dir).st_mode & 0777, 0755u);
  EXPECT_EQ(testkit::lstat_of(dir / "95-settings.toml").st_mode & 0777, 0644u);

  // With the settings file the only TOML file, the defaults come again.
  fs::remove(dir / "70-nexil.toml");
  // The source gets new text so that the check can tell a fresh copy from the earlier one. README
  // is there to show that a file without the .toml suffix does not stop the seeding.
  testkit::write_file(source, "[shipped again]\n");
  testkit::write_file(dir / "README", "not toml\n");
  write("two\n");
  EXPECT_EQ(testkit::read_file(dir / "70-nexil.toml"), "[shipped again]\n");
  EXPECT_EQ(testkit::read_file(dir / "95-settings.toml"), "two\n");

  // Once another TOML file is there, only the settings file is written.
  fs::remove(dir / "70-nexil.toml");
  // 95-settings.toml does not count as another TOML file, or the second write would not have
  // seeded; this one does.
  testkit::write_file(dir / "10-mine.toml", "[mine]\n");
  write("three\n");
  EXPECT_FALSE(fs::exists(dir / "70-nexil.toml"));
  EXPECT_EQ(testkit::read_file(dir / "95-settings.toml"), "three\n");

  // A source that is not a regular file seeds nothing.
  const fs::path empty = box_.root / "empty/config.d";
  // "payload" is the directory that holds the source file, so it exists but is not a regular file.
  // The settings are still written and the call succeeds.
  Outcome r = run({"kelbo-binds-write", empty.string(), "four\n", path("payload")});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_FALSE(fs::exists(empty / "70-nexil.toml"));
  EXPECT_EQ(testkit::read_file(empty / "95-settings.toml"), "four\n");
}

TEST_F(CompositorSettingsTest, PlainWritesReplaceRegularFilesAndRefuseLinks) {
  const fs::path dir = box_.root / "kelbo";
  // Given 0600 rather than the 0644 of a new file, so that a kept mode can be told from a default
  // one.
  testkit::write_file(dir / "90-settings.toml", "old\n", fs::perms(0600));
  Outcome r = run({"kelbo-rules-write", dir.string() + "/", "rules\n"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(testkit::read_file(dir / "90-settings.toml"), "rules\n");
  EXPECT_EQ(testkit::lstat_of(dir / "90-settings.toml").st_mode & 0777, 0600u);

  testkit::write_file(box_.root / "target.toml", "theirs\n");
  fs::remove(dir / "90-settings.toml");
  // A write that followed the link would change target.toml, which is why its text is checked
  // after the refusal.
  fs::create_symlink(box_.root / "target.toml", dir / "90-settings.toml");
  r = run({"kelbo-rules-write", dir.string(), "rules\n"});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "refusing nonregular generated file: " + (dir / "90-settings.toml").string());
  EXPECT_EQ(testkit::read_file(box_.root / "target.toml"), "theirs\n");

  // A directory on the way reached through a link takes no write.
  fs::create_symlink(dir, box_.root / "linked");
  // The settings file inside is still a link from the step above, so both refusals could apply.
  // The error names the directory, which shows that it is checked before the file.
  r = run({"kelbo-rules-write", path("linked"), "rules\n"});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "refusing linked compositor directory: " + path("linked"));
}

TEST_F(CompositorSettingsTest, HyprReadJoinsTheFilesAndBothAnswers) {
  testkit::write_file(box_.root / "hyprland.lua", "main\n");
  testkit::write_file(box_.root / "settings.lua", "settings\n");
  // Hyprland not running (no hyprctl): two empty lists.
  Outcome r = run({"hypr-read", path("hyprland.lua"), path("settings.lua")});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "main\n\n@@\nsettings\n\n@@\n[]\n@@\n[]");

  auto hyprctl = box_.fake("hyprctl");
  // The tool's output is passed on untrimmed: its own newline comes before the separator's, hence
  // the blank line in the expected text. The second call fails after printing "partial"; that text
  // is dropped for "[]" and the operation still succeeds. The missing first file is an empty part,
  // so the answer begins with the separator.
  hyprctl.answer_call(1, {.out = "[{\"name\":\"gaps\"}]\n", .err = "warned\n"});
  hyprctl.answer_call(2, {.exit_code = 1, .out = "partial"});
  r = run({"hypr-read", path("missing.lua"), path("settings.lua")});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "\n@@\nsettings\n\n@@\n[{\"name\":\"gaps\"}]\n\n@@\n[]");
  EXPECT_EQ(r.err, "warned\n");
  auto calls = hyprctl.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{"hyprctl", "-j", "descriptions"}));
  EXPECT_EQ(calls[1].argv, (V{"hyprctl", "-j", "configerrors"}));
}

TEST_F(CompositorSettingsTest, HyprLinkAppendsUnlessAnActiveLineMentionsTheSettings) {
  const fs::path main = box_.root / "hypr/hyprland.lua";
  const std::string text = "require(\"config.d.95-settings\")";
  auto hyprctl = box_.fake("hyprctl");

  // Both mentions sit in Lua comments, one of them indented, so neither counts as a link. The last
  // line has no newline, and one must be added or the require would run on from "hl.x = 1".
  testkit::write_file(main, "-- 95-settings is loaded below\n  -- require(\"95-settings\")\nhl.x = 1", fs::perms(0600));
  Outcome r = run({"hypr-link", main.string(), text});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(testkit::read_file(main),
            "-- 95-settings is loaded below\n  -- require(\"95-settings\")\nhl.x = 1\n" + text + "\n");
  EXPECT_EQ(testkit::lstat_of(main).st_mode & 0777, 0600u);
  ASSERT_EQ(hyprctl.calls().size(), 1u);
  EXPECT_EQ(hyprctl.calls()[0].argv, (V{"hyprctl", "reload"}));

  // Now an active line names it: nothing written, nothing reloaded.
  const std::string linked = testkit::read_file(main);
  r = run({"hypr-link", main.string(), text});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(testkit::read_file(main), linked);
  EXPECT_EQ(hyprctl.calls().size(), 1u);

  // Unlike umbriel-link, which makes a missing file, this operation needs the main configuration
  // to exist.
  r = run({"hypr-link", path("hypr/missing.lua"), text});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "missing Hyprland config: " + path("hypr/missing.lua"));

  fs::create_symlink(main, box_.root / "hypr/link.lua");
  // The target already has an active line, so following the link would have ended in success with
  // nothing to write. The refusal therefore comes before the text is considered.
  r = run({"hypr-link", path("hypr/link.lua"), text});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "refusing nonregular compositor config: " + path("hypr/link.lua"));
  EXPECT_EQ(hyprctl.calls().size(), 1u);
}

TEST_F(CompositorSettingsTest, HyprWriteReloadsAndAFailedReloadIsTheError) {
  // Neither this file nor its directory exists yet; the first write has to make both.
  const fs::path settings = box_.root / "hypr/config.d/95-settings.lua";
  auto hyprctl = box_.fake("hyprctl");
  hyprctl.answer({.exit_code = 3, .err = "no instance\n"});
  Outcome r = run({"hypr-write", settings.string(), "hl.gaps = 4\n"});
  ASSERT_FALSE(r.done);
  // An error from this operation does not mean that the file is unchanged: the new text stays in
  // place, and the next call replaces it and reloads again.
  EXPECT_EQ(r.done.error(), "exit status 3");
  EXPECT_EQ(r.err, "no instance\n");
  // Written before the reload was asked.
  EXPECT_EQ(testkit::read_file(settings), "hl.gaps = 4\n");

  hyprctl.answer({});
  r = run({"hypr-write", settings.string(), "hl.gaps = 8\n"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(testkit::read_file(settings), "hl.gaps = 8\n");
  EXPECT_EQ(hyprctl.calls().size(), 2u);
}

// A case whose `before` equals its `after` expects no write at all. In the first case the missing
// comma goes before "# mine", as after it it would be part of the comment, and the new element
// copies the two-space indent. In the second the comma is already there, the indent is four, and
// the repeated element further down is left alone. The last case has an [include] table yet
// succeeds, so an existing link is looked for before that table is refused.
TEST_F(CompositorSettingsTest, UmbrielLinkCases) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"a commented extra element",
            "[include]\nfiles = [\n  \"config.d/90-user-extra.toml\" # mine\n]\n",
            "[include]\nfiles = [\n  \"config.d/90-user-extra.toml\", # mine\n  \"config.d/95-settings.toml\",\n]\n"},
           {"an element with its comma, the first of two",
            "files = [\n    \"config.d/90-user-extra.toml\",\n\"config.d/90-user-extra.toml\"\n]",
            "files = [\n    \"config.d/90-user-extra.toml\",\n    \"config.d/95-settings.toml\",\n"
            "\"config.d/90-user-extra.toml\"\n]"},
           {"no file", std::nullopt, kIncludeBlock},
           {"no include list", "[input]\nrepeat = 30", "[input]\nrepeat = 30" + kIncludeBlock},
           {"a mention after #", "# \"config.d/95-settings.toml\"\n",
            "# \"config.d/95-settings.toml\"\n" + kIncludeBlock},
           {"linked through a longer path", "files = [\"/etc/x/config.d/95-settings.toml\"]\n[include]\n",
            "files = [\"/etc/x/config.d/95-settings.toml\"]\n[include]\n"},
       }) {
    SCOPED_TRACE(c.name);
    // A directory per case, so that no case finds the configuration or config.d of an earlier one.
    const fs::path dir = box_.root / ("umbriel-" + std::to_string(++n));
    const fs::path config = dir / "config.toml";
    if (c.before) testkit::write_file(config, *c.before);
    else fs::create_directories(dir);
    auto done = linkUmbrielSettings(config.string());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testkit::read_file(config), c.after);
    // The settings file's directory is made where the link is written.
    EXPECT_EQ(fs::is_directory(dir / "config.d"), c.before != c.after);
    // A second call finds the settings linked and writes nothing.
    const auto inode = testkit::lstat_of(config).st_ino;
    done = linkUmbrielSettings(config.string());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testkit::read_file(config), c.after);
    EXPECT_EQ(testkit::lstat_of(config).st_ino, inode);
  }
  // Counted by line: 1 for the leading newline, 30 for the comment, 19 for the table header and 38
  // for the list, newlines included.
  EXPECT_EQ(kIncludeBlock.size(), 88u);

  // An include table of the user's own is left to the user.
  const fs::path own = box_.root / "own/config.toml";
  // The first case above has an [include] table too, but its list names 90-user-extra.toml, which
  // gives the new element a place. This list does not, so the call fails and leaves both the file
  // and its directory as they were.
  testkit::write_file(own, "[input]\n[include]\nfiles = [\"mine.toml\"]\n");
  Outcome r = run({"umbriel-link", own.string()});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "custom includes: add config.d/95-settings.toml manually");
  EXPECT_EQ(testkit::read_file(own), "[input]\n[include]\nfiles = [\"mine.toml\"]\n");
  EXPECT_FALSE(fs::exists(box_.root / "own/config.d"));
}

TEST_F(CompositorSettingsTest, UmbrielStateJoinsTheFourAnswersAndStopsAtTheFirstFailure) {
  auto umbriel = box_.fake("umbriel");
  umbriel.answer_call(1, {.out = "[\"DP-1\"]"});
  umbriel.answer_call(2, {.out = "{\"gamma\":1}\n"});
  umbriel.answer_call(3, {.out = "{\"tearing\":false}"});
  umbriel.answer_call(4, {.out = "[]"});
  Outcome r = run({"umbriel-state"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "[\"DP-1\"]\n@@\n{\"gamma\":1}\n\n@@\n{\"tearing\":false}\n@@\n[]");
  auto calls = umbriel.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].argv, (V{"umbriel", "outputs", "--json"}));
  EXPECT_EQ(calls[1].argv, (V{"umbriel", "color", "--json"}));
  EXPECT_EQ(calls[2].argv, (V{"umbriel", "tearing", "--json"}));
  EXPECT_EQ(calls[3].argv, (V{"umbriel", "effects", "--json"}));

  // Call numbers run on across operations: the first run made calls 1 to 4, so the second makes
  // outputs 5, color 6 and tearing 7. The total staying at 7 shows that effects was not asked
  // after the failure, and the empty output shows that the two good answers were not printed.
  umbriel.answer_call(7, {.exit_code = 2, .out = "{}", .err = "no socket\n"});
  r = run({"umbriel-state"});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "tearing: exit status 2");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no socket\n");
  EXPECT_EQ(umbriel.calls().size(), 7u);

  fs::remove(box_.bin / "umbriel");
  r = run({"umbriel-state"});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "outputs: exec: \"umbriel\": executable file not found in $PATH");
}

TEST_F(CompositorSettingsTest, EveryToolOfOneCallSharesOneLimit) {
  // The first answer comes at about 1500 ms and the second would come at about 3000, so the limit
  // of 2500 cuts the second off and its part becomes "[]". The 2900 bound lies between the two: a
  // limit counted anew for each tool would let both finish and exceed it.
  ShortLimit limit(std::chrono::milliseconds(2500));
  auto hyprctl = box_.fake("hyprctl");
  // Each answers well within the limit on its own; together they do not.
  hyprctl.answer({.out = "[1]", .delay_ms = 1500});
  auto start = std::chrono::steady_clock::now();
  Outcome r = run({"hypr-read", path("a"), path("b")});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "\n@@\n\n@@\n[1]\n@@\n[]");
  EXPECT_LT(took, std::chrono::milliseconds(2900));

  // Replaces the limit set through the guard, whose destructor still restores the default. Running
  // out of time is an error here, whereas hypr-read above turned it into an empty list.
  detail::setCompositorSettingsLimit(std::chrono::milliseconds(300));
  auto umbriel = box_.fake("umbriel");
  umbriel.answer({.hang = true});
  r = run({"umbriel-state"});
  ASSERT_FALSE(r.done);
  EXPECT_EQ(r.done.error(), "outputs: context deadline exceeded");
}

TEST_F(CompositorSettingsTest, UmbrielEffectsFromTheProgramsOwnDataDirectoryThenTheSystems) {
  Outcome r = run({"umbriel-effects"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "");

  // The program reached through a link on PATH: its real place decides.
  const fs::path prefix = box_.root / "opt/umbriel";
  testkit::write_file(prefix / "bin/umbriel", "#!/bin/sh\n", fs::perms(0755));
  // The link's directory is on PATH, but the effects belong to prefix/share, beside the real bin.
  // Searching next to the link would miss them.
  fs::create_symlink(prefix / "bin/umbriel", box_.bin / "umbriel");
  const fs::path data = box_.root / "data";
  const fs::path system = data / "umbriel/effects";
  testkit::write_file(system / "core/blur/effect.toml", "");
  // The leading colon makes an empty first entry, which must not keep the data directory after it
  // from being searched.
  scoped_.set("XDG_DATA_DIRS", (":" + data.string()).c_str());
  r = run({"umbriel-effects"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, (system / "core/blur/effect.toml").string() + "\n");

  // Once this directory exists its effects are the whole answer: core/blur from the system
  // directory is no longer printed, so the two places are not merged.
  const fs::path own = prefix / "share/umbriel/effects";
  testkit::write_file(own / "b-pack/wave/effect.toml", "");
  testkit::write_file(own / "a-pack/zoom/effect.toml", "");
  testkit::write_file(own / "a-pack/fade/effect.toml", "");
  // An effect is a regular effect.toml exactly two directories down, pack then effect. The next
  // entries each miss that: a directory with the file's name, an effect without the file, a plain
  // file in an effect's place and a file at pack level.
  fs::create_directories(own / "a-pack/dir/effect.toml");
  fs::create_directories(own / "a-pack/none");
  testkit::write_file(own / "a-pack/file", "");
  testkit::write_file(own / "loose.toml", "");
  testkit::write_file(box_.root / "real/glow/effect.toml", "");
  // Printed by its real path but ordered by its place in the tree: "glow" comes before "wave"
  // within b-pack, although the real path would sort after every path under opt.
  fs::create_symlink(box_.root / "real/glow", own / "b-pack/glow");
  r = run({"umbriel-effects"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, (own / "a-pack/fade/effect.toml").string() + "\n" + (own / "a-pack/zoom/effect.toml").string() +
                       "\n" + (box_.root / "real/glow/effect.toml").string() + "\n" +
                       (own / "b-pack/wave/effect.toml").string() + "\n");
}

TEST_F(CompositorSettingsTest, InputDevicesNamesInTheKernelsOrderThenTheNvidiaDriver) {
  const fs::path root = box_.root / "system";
  // Makes the operation look for proc and sys below the sandbox, so the devices and driver of the
  // machine running the test do not matter.
  scoped_.set("NEXIL_TEST_SYSTEM_ROOT", root.string().c_str());
  Outcome r = run({"input-devices"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, "");

  fs::create_directories(root / "proc/bus/input");
  fs::copy_file(testkit::fixture("input-devices"), root / "proc/bus/input/devices");
  r = run({"input-devices"});
  ASSERT_TRUE(r.done) << r.done.error();
  // The key is matched in any letter case and each line is printed as it stands, so "n: name=" and
  // "N: NAME=" both stay as written. The names are not sorted.
  const std::string names =
      "N: Name=\"Power Button\"\n"
      "N: Name=\"AT Translated Set 2 keyboard\"\n"
      "n: name=\"lower case\"\n"
      "N: NAME=\"Logitech USB Receiver Mouse\"\n";
  EXPECT_EQ(r.out, names);

  // An empty directory is enough: the module's presence is what counts, and its line comes after
  // the device names.
  fs::create_directories(root / "sys/module/nvidia");
  r = run({"input-devices"});
  ASSERT_TRUE(r.done) << r.done.error();
  EXPECT_EQ(r.out, names + "nvidia-driver-loaded\n");
}

}  // namespace
}  // namespace nexil::session
