// `nexil look`: its words and options, export to standard output and to a
// named file, import from files, standard input and a real HTTPS server,
// the snapshots taken first and restore giving the old config.json back
// byte for byte, a running fake shell taking the family and wallpaper,
// and the failures that must leave the configuration alone.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Drives `nexil look` as a separate process and checks its exact output together with what it
// leaves on disk: the configuration, the snapshots and the downloaded files. The Look fixture
// supplies a payload with known defaults, two wallpapers and a fixed clock; LookServed adds an
// HTTPS server and LookLive a look that asks for another family. Most tests write a configuration,
// run export, import or restore through look(), then read back config() and snapshots(). Steps
// within a test build on each other, because an import adds a snapshot that shifts the numbers
// restore takes.
std::string fmt(const char* format, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, c);
  return buf;
}

// Compared whole in both roles: on standard output with status 0 when help is asked for, on
// standard error with status 2 when the words are wrong.
constexpr const char* kUsage =
    "usage: nexil look export [FILE|-] [--name NAME] [--wallpaper URL]\n"
    "       nexil look import FILE|URL|- [--dry-run] [--no-wallpaper]\n"
    "       nexil look history [--json]\n"
    "       nexil look restore N [--dry-run] [--no-wallpaper]\n";

// An export is measured against these values, and an import falls back on them for settings the
// look does not mention. configA differs in transparency and design, which is where the "2 that
// differ" below comes from, while its fit equals the default and is left out.
constexpr const char* kDefaults = R"({
    "panelFamily": "nexil",
    "appearance": {"transparency": 0.5, "recentThemes": []},
    "background": {"wallpaperPath": "", "fit": "fill"},
    "nexil": {"appearance": {"design": "flat"}},
    "bar": {"x": 1}
})";

// The exporter's configuration.
std::string configA(const std::string& wallpaper) {
  // The path is pasted into the JSON without escaping, so it must hold no quotes or backslashes.
  return "{\n    \"panelFamily\": \"nexil\",\n    \"appearance\": {\n        \"transparency\": 0.8\n    },\n"
         "    \"background\": {\n        \"wallpaperPath\": \"" + wallpaper + "\",\n        \"fit\": \"fill\"\n    },\n"
         "    \"nexil\": {\n        \"appearance\": {\n            \"design\": \"glass\"\n        }\n    }\n}\n";
}

// The importer's, in the shell's layout, with every setting a look of A
// touches, so that restoring the snapshot gives these bytes back.
std::string configB(const std::string& wallpaper) {
  // The number 1.50 is deliberate test data: parsing and printing it again would give 1.5, so
  // comparing bytes shows whether the original text survived. The theme "mine" and bar.x stand for
  // settings an import has to leave as they are. Transparency, fit, design and family equal
  // kDefaults, so a look with an empty config changes nothing here.
  return "{\n    \"panelFamily\": \"nexil\",\n    \"appearance\": {\n        \"transparency\": 0.5,\n"
         "        \"recentThemes\": [\n            \"mine\"\n        ]\n    },\n"
         "    \"background\": {\n        \"wallpaperPath\": \"" + wallpaper + "\",\n        \"fit\": \"fill\"\n    },\n"
         "    \"nexil\": {\n        \"appearance\": {\n            \"design\": \"flat\"\n        }\n    },\n"
         "    \"material\": {\n        \"style\": 1.50\n    },\n    \"bar\": {\n        \"x\": 9\n    }\n}\n";
}

// Base fixture. It writes no configuration itself, so that a test can also begin without one; the
// tests write configA or configB to config_ when they need it.
class Look : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, R"({"schema": 1, "targets": []})");
    testkit::write_file(payload_ / "defaults/config.json", kDefaults);
    fakeqs::niriSession(box_);
    fakeqs::noSystemRuntimes(box_);
    box_.env["NO_COLOR"] = "1";
    // A fixed clock makes the export's file name, the snapshot names and the "just now" in the
    // history predictable.
    box_.env["NEXIL_TEST_CLOCK"] = "1767605412";  // 2026-01-05T09:30:12Z
    // With this variable gone, downloads go below ~/Pictures, where the wallpaper test looks for
    // them.
    box_.env.erase("XDG_PICTURES_DIR");
    // The wallpapers have to exist as regular files, since an import does not take a path that
    // names none. Their content does not matter here.
    testkit::write_file(wallA_, "a-image");
    testkit::write_file(wallB_, "b-image");
  }

  testkit::Result look(const V& words, testkit::RunOptions opts = {}) const {
    V args = {"look"};
    args.insert(args.end(), words.begin(), words.end());
    return box_.run("nexil", args, opts);
  }
  // Options that set the working directory, for cases where a relative file name or the default
  // export name has to land in a known place.
  testkit::RunOptions in(const fs::path& dir) const {
    testkit::RunOptions o;
    o.cwd = dir;
    return o;
  }
  // The plain header line the command opens its report with.
  static std::string header(const std::string& text) { return "\n   look   " + text + "\n"; }
  // Snapshot names begin with a fixed-width time, so sorting them as text in descending order puts
  // the newest first, the order in which `history` numbers them. The existence check gives an
  // empty list before the first snapshot; directory_iterator would throw on the missing directory.
  std::vector<fs::path> snapshots() const {
    std::vector<fs::path> out;
    if (fs::exists(history_))
      for (const auto& e : fs::directory_iterator(history_)) out.push_back(e.path());
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
  }
  std::string config() const { return testkit::read_file(config_); }

  // The paths below are initialised from box_, so it must stay the first member.
  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path config_ = box_.config / "nexil/config.json";
  fs::path history_ = box_.state / "nexil/looks";
  fs::path wallA_ = box_.home / "pics/a.png";
  fs::path wallB_ = box_.home / "pics/b.png";
};

TEST_F(Look, WordsAndOptions) {
  testkit::write_file(config_, configB(wallB_.string()));
  struct Case {
    V words;
    int status;
    std::string out, err;
  };
  // The first word that settles the matter wins: "--bogus -h" is an error while "-h --bogus"
  // prints the usage. A restore argument that is no number gives the usage and status 2, but a
  // number without a snapshot, 0 and -1 included, gives status 1 and tells how many there are.
  const Case cases[] = {
      {{}, 2, "", kUsage},
      {{"export", "--bogus", "-h"}, 2, "", " ERROR  nexil look export: unknown flag flag=--bogus\n"},
      {{"export", "-h", "--bogus"}, 0, kUsage, ""},
      {{"import", "--"}, 2, "", " ERROR  nexil look import: unknown flag flag=--\n"},
      {{"export", "--name"}, 2, "", " ERROR  nexil look: --name takes a value\n"},
      {{"export", "-", "--wallpaper"}, 2, "", " ERROR  nexil look: --wallpaper takes a value\n"},
      {{"export", "a", "b"}, 2, "", kUsage},
      {{"import"}, 2, "", kUsage},
      {{"import", "a", "b"}, 2, "", kUsage},
      {{"restore"}, 2, "", kUsage},
      {{"restore", "two"}, 2, "", kUsage},
      {{"restore", "#"}, 2, "", kUsage},
      {{"restore", "1", "2"}, 2, "", kUsage},
      {{"frob"}, 2, "", kUsage},
      {{"restore", "0"}, 1, "", " ERROR  nexil look restore: no snapshot #0 (nexil look history lists 0)\n"},
      {{"restore", "#1"}, 1, "", " ERROR  nexil look restore: no snapshot #1 (nexil look history lists 0)\n"},
      {{"restore", "-1"}, 1, "", " ERROR  nexil look restore: no snapshot #-1 (nexil look history lists 0)\n"},
      {{"history", "extra", "--dry-run"}, 0, header("no snapshots yet: every import and restore takes one first"), ""},
      {{"history", "--json"}, 0, "[]\n", ""},
      {{"import", "missing.look.json"}, 1, "",
       " ERROR  nexil look import: open missing.look.json: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    testkit::Result r = look(c.words, in(box_.root));
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.words);
  }
  // One check after the whole table is enough, since a change made by an earlier case would still
  // be there.
  EXPECT_EQ(config(), configB(wallB_.string()));
  EXPECT_FALSE(fs::exists(history_));
}

TEST_F(Look, ExportWritesTheTextOrAFileWithItsReport) {
  // Runs before config_ is written, to get the error for a missing configuration.
  testkit::Result r = look({"export", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " ERROR  nexil look export: no config at " + config_.string() + "\n");

  testkit::write_file(config_, configA(wallA_.string()));
  // Family, design and wallpaper have their own fields, and config holds just what differs from
  // kDefaults. The fit value "fill" is the default and therefore does not appear, and neither does
  // panelFamily.
  const std::string text =
      "{\n    \"nexilLook\": 1,\n    \"made\": \"2026-01-05T09:30:12Z\",\n    \"family\": \"nexil\",\n"
      "    \"design\": \"glass\",\n    \"wallpaper\": {\n        \"path\": \"" + wallA_.string() + "\"\n    },\n"
      "    \"config\": {\n        \"appearance\": {\n            \"transparency\": 0.8\n        },\n"
      "        \"nexil\": {\n            \"appearance\": {\n                \"design\": \"glass\"\n            }\n"
      "        }\n    }\n}\n";
  // `-`, and no file with standard output a pipe: the text alone.
  for (const V& words : {V{"export", "-"}, V{"export"}}) {
    r = look(words, in(box_.root));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.err, "");
  }
  // Guards against an export that prints the text and also creates the default file.
  EXPECT_FALSE(fs::exists(box_.root / "nexil-glass-20260105-0930.look.json"));

  // A link given replaces the look's link, the path stays; a name is kept.
  r = look({"export", "-", "--wallpaper", "https://example.org/w/1.png", "--name", "--odd name"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The word after --name is taken as its value even though it starts with dashes, so it must not
  // be reported as an unknown flag.
  EXPECT_NE(r.out.find("    \"name\": \"--odd name\",\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"path\": \"" + wallA_.string() + "\",\n        \"url\": \"https://example.org/w/1.png\"\n"),
            std::string::npos)
      << r.out;

  // Standard output that loses the text fails the export with the one
  // message; a reader that went away, or no standard output, stays quiet.
  testkit::RunOptions full;
  // Writes to /dev/full fail with "no space left on device", which stands in for a full disk
  // behind a redirect.
  full.stdout_file = "/dev/full";
  r = look({"export", "-"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil: cannot write standard output: No space left on device\n");
  testkit::RunOptions gone;
  gone.stdout_reader_gone = true;
  testkit::RunOptions closed;
  closed.stdout_closed = true;
  // Neither case is treated as a failed export: the status stays 0 and standard error stays empty.
  for (const testkit::RunOptions& o : {gone, closed}) {
    r = look({"export", "-"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }

  // The null device is a character device, so a terminal: the named file.
  testkit::RunOptions null = in(box_.root);
  null.stdout_file = "/dev/null";
  r = look({"export"}, null);
  EXPECT_EQ(r.status, 0) << r.err;
  // The name is built from the design and the clock: glass, then 2026-01-05 at 09:30.
  const fs::path named = box_.root / "nexil-glass-20260105-0930.look.json";
  EXPECT_EQ(testkit::read_file(named), text);
  // The file gets the ordinary 0644 less whatever the umask of the test run takes away, so the
  // expected mode is computed, not fixed.
  EXPECT_EQ(testkit::lstat_of(named).st_mode & 07777, testkit::under_umask(0644));

  // A named file, without defaults to compare with.
  fs::rename(payload_ / "defaults/config.json", payload_ / "defaults/config.json.off");
  r = look({"export", "mine.look.json"}, in(box_.root));
  EXPECT_EQ(r.status, 0) << r.err;
  // configA has five values. The wallpaper path travels in its own field, which leaves the 4
  // counted here when there are no defaults to drop equal ones.
  EXPECT_EQ(r.out, header("exported to mine.look.json") + "\n  family     nexil · design glass\n"
                       "  settings   4 (no installed shell to compare with, so all of them)\n"
                       "  wallpaper  ~/pics/a.png  only on this machine: --wallpaper URL adds a link\n"
                       "  size       0.5 kB\n");
  // The defaults go back before the next export, which expects 2 differing settings; without them
  // it would count 4 again.
  fs::rename(payload_ / "defaults/config.json.off", payload_ / "defaults/config.json");
  r = look({"export", "linked.look.json", "--wallpaper", "https://example.org/1.png"}, in(box_.root));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  settings   2 that differ from the defaults\n  wallpaper  https://example.org/1.png\n"),
            std::string::npos)
      << r.out;

  // A file that cannot be written.
  r = look({"export", (box_.root / "no/such/dir/x.look.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(" ERROR  nexil look export: ")) << r.err;
  // The first letter is left out so that both "No such file" and "no such file" match.
  EXPECT_NE(r.err.find("o such file or directory"), std::string::npos) << r.err;
}

TEST_F(Look, ExportOnATerminalNamesTheFile) {
  ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  testkit::write_file(config_, configA(wallA_.string()));
  testkit::TmuxPane pane(box_.root / "pane", box_.env);
  // The pane is given no working directory, so env -C changes to box_.root, where the exported
  // file is looked for at the end.
  ASSERT_EQ(pane.start({"/usr/bin/env", "-C", box_.root.string(), (testkit::bin_dir() / "nexil").string(), "look",
                        "export"},
                       box_.env)
                .status,
            0);
  ASSERT_EQ(pane.waitStatus(), 0) << pane.screen();
  // The size line closes the report, so once it is visible the lines checked below have been
  // printed too.
  const std::string screen = pane.waitFor({"size"});
  EXPECT_NE(screen.find("look   exported to nexil-glass-20260105-0930.look.json"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  settings   2 that differ from the defaults"), std::string::npos) << screen;
  EXPECT_TRUE(fs::exists(box_.root / "nexil-glass-20260105-0930.look.json"));
}

TEST_F(Look, ImportSnapshotsFirstAndRestoreGivesTheFileBack) {
  testkit::write_file(config_, configA(wallA_.string()));
  // The look is exported while configuration A is in place. Then B replaces it, and a.look.json
  // serves as the incoming look for the rest of the test.
  ASSERT_EQ(look({"export", (box_.root / "a.look.json").string()}).status, 0);
  const std::string mine = configB(wallB_.string());
  // The unusual mode 0600 is there to be checked after the import, which must not widen the
  // permissions when it writes the file.
  testkit::write_file(config_, mine, fs::perms(0600));

  testkit::Result r = look({"import", (box_.root / "a.look.json").string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The preview counts transparency and design, the two settings in which A and B differ. The
  // wallpaper gets a line of its own and is not part of the count.
  EXPECT_EQ(r.out, header("a.look.json would change 2 settings") +
                       "\n  appearance.transparency  0.5 → 0.8\n  nexil.appearance.design  \"flat\" → \"glass\"\n"
                       "  wallpaper  ~/pics/a.png\n");
  EXPECT_EQ(config(), mine);
  EXPECT_TRUE(snapshots().empty());

  r = look({"import", (box_.root / "a.look.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header("applied a.look.json") +
                       "\n  changed    2 settings\n  family     nexil · design glass\n  wallpaper  ~/pics/a.png\n"
                       "  undo       nexil look restore 1\n");
  // The look says nothing about recentThemes or material, so both must come through the import,
  // with 1.50 still spelled that way.
  const std::string imported = config();
  EXPECT_NE(imported.find("\"transparency\": 0.8,\n        \"recentThemes\": [\n            \"mine\""),
            std::string::npos)
      << imported;
  EXPECT_NE(imported.find("\"wallpaperPath\": \"" + wallA_.string() + "\""), std::string::npos);
  EXPECT_NE(imported.find("\"style\": 1.50"), std::string::npos);
  EXPECT_EQ(testkit::lstat_of(config_).st_mode & 07777, 0600u);
  ASSERT_EQ(snapshots().size(), 1u);
  // The name is the fixed clock followed by nine digits for the nanoseconds.
  EXPECT_EQ(snapshots()[0].filename(), "20260105-093012.000000000.look.json");

  // The same look again, previewed and for real.
  r = look({"import", (box_.root / "a.look.json").string(), "--dry-run"});
  EXPECT_EQ(r.out, header("a.look.json would change 0 settings") + "\n");
  r = look({"import", (box_.root / "a.look.json").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header("a.look.json is already your look"));
  // An import that changes nothing takes no snapshot; otherwise repeated imports would fill the
  // history and push the useful entries down.
  EXPECT_EQ(snapshots().size(), 1u);

  r = look({"history"});
  EXPECT_EQ(r.out, header("1 snapshot, newest first · nexil look restore N") +
                       "\n   1  just now      before importing a.look.json  nexil · design flat\n");

  r = look({"restore", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The undo line names snapshot 1 again because the restore saved the state it replaced, and that
  // snapshot is now the newest.
  EXPECT_EQ(r.out, header("applied snapshot #1") +
                       "\n  changed    2 settings\n  family     nexil · design flat\n  wallpaper  ~/pics/b.png\n"
                       "  undo       nexil look restore 1\n");
  EXPECT_EQ(config(), mine);
  // The clock has not moved since the first snapshot, so the second one must still get a name of
  // its own and sort as newer.
  ASSERT_EQ(snapshots().size(), 2u);

  // Two snapshots now: #2 and 2 are the same, both previews.
  r = look({"history"});
  EXPECT_NE(r.out.find(header("2 snapshots, newest first · nexil look restore N") +
                       "\n   1  just now      before restoring #1  nexil · design glass\n"
                       "   2  just now      before importing a.look.json  nexil · design flat\n"),
            std::string::npos)
      << r.out;
  // The spellings #2 and +2 must select the same snapshot. It was taken from B, and the restore
  // above has just put B back, so the preview finds 0 settings to change.
  testkit::Result hash = look({"restore", "#2", "--dry-run"});
  testkit::Result plain = look({"restore", "+2", "--dry-run"});
  EXPECT_EQ(hash.status, 0);
  EXPECT_EQ(hash.out, plain.out);
  EXPECT_EQ(hash.out, header("snapshot #2 would change 0 settings") + "\n");
  r = look({"restore", "3"});
  EXPECT_EQ(r.err, " ERROR  nexil look restore: no snapshot #3 (nexil look history lists 2)\n");

  // Standard input, without the wallpaper.
  testkit::RunOptions piped;
  piped.stdin_text = testkit::read_file(box_.root / "a.look.json");
  r = look({"import", "-", "--no-wallpaper"}, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  // With --no-wallpaper the report has no wallpaper line, and the path of B must stay in the file.
  EXPECT_EQ(r.out, header("applied stdin") +
                       "\n  changed    2 settings\n  family     nexil · design glass\n  undo       nexil look restore 1\n");
  EXPECT_NE(config().find("\"wallpaperPath\": \"" + wallB_.string() + "\""), std::string::npos);
  EXPECT_NE(look({"history", "--json"}).out.find("\"why\": \"before importing stdin\""), std::string::npos);
}

// Empty or relative XDG_CONFIG_HOME and XDG_STATE_HOME count as unset: the
// import changes the home's configuration and keeps its snapshot in the
// home's state, never below the working directory, so the undo it offers
// works from anywhere.
TEST_F(Look, AnEmptyOrRelativeBaseDirectoryIsIgnored) {
  testkit::write_file(config_, configA(wallA_.string()));
  ASSERT_EQ(look({"export", (box_.root / "a.look.json").string()}).status, 0);
  const std::string mine = configB(wallB_.string());
  const fs::path work = box_.root / "work";
  // These are the places the two values would lead to if they were taken relative to the working
  // directory: an empty one gives nexil/config.json, and rel/dir gives rel/dir/nexil/config.json.
  // Real files there would show a wrong write.
  const fs::path decoys[] = {work / "nexil/config.json", work / "rel/dir/nexil/config.json"};
  for (const char* value : {"", "rel/dir"}) {
    testkit::write_file(config_, mine);
    // Each round starts with an empty history, so that the single snapshot and the number 1 hold
    // for the second value as well.
    fs::remove_all(history_);
    fs::remove_all(work);
    for (const fs::path& d : decoys) testkit::write_file(d, mine);
    testkit::RunOptions opts = in(work);
    opts.env["XDG_CONFIG_HOME"] = value;
    opts.env["XDG_STATE_HOME"] = value;
    testkit::Result r = look({"import", (box_.root / "a.look.json").string(), "--no-wallpaper"}, opts);
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
    EXPECT_NE(r.out.find("undo       nexil look restore 1\n"), std::string::npos) << value << ": " << r.out;
    EXPECT_NE(config().find("\"transparency\": 0.8"), std::string::npos) << value;
    EXPECT_EQ(snapshots().size(), 1u) << value;
    for (const fs::path& d : decoys) EXPECT_EQ(testkit::read_file(d), mine) << value << ": " << d;
    for (const char* stray : {"nexil/looks", "rel/dir/nexil/looks"})
      EXPECT_FALSE(fs::exists(work / stray)) << value << ": " << stray;

    // The undo, from another directory, finds that snapshot.
    opts.cwd = box_.root;
    r = look({"restore", "1"}, opts);
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
    EXPECT_EQ(config(), mine) << value;
  }
}

TEST_F(Look, TheChangeListCutsLongValues) {
  // Values are cut to 40 characters including the ellipsis. The 60-character one becomes a quote,
  // 38 x and the ellipsis, and the 40-character one stays whole. The third shows that characters
  // are counted, not bytes: the quote, é and 37 z make 39, and the ellipsis makes 40.
  const std::string sixty(58, 'x'), forty(38, 'y');  // with their quotes 60 and 40 characters
  testkit::write_file(config_, "{\"appearance\": {\"a\": \"" + sixty + "\", \"b\": \"" + forty +
                                   "\", \"c\": \"é" + std::string(39, 'z') + "\"}}");
  // The eight changes are a, b, c and n.k from the look plus four values from kDefaults that this
  // small configuration lacks: the family, transparency, fit and design. The remaining entries are
  // refused for three different reasons, one warning each.
  testkit::write_file(box_.root / "l.look.json",
                      R"({"nexilLook": 1, "config": {"appearance": {"a": 1, "b": 2, "c": 3, "n": {"k": [1, 2]}},
                          "bar": 1, "lock": {"security": {"x": 1}}, "nexil": {"appearance": 4}}})");
  testkit::Result r = look({"import", (box_.root / "l.look.json").string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header("l.look.json would change 8 settings") +
                       "\n  panelFamily  unset → \"nexil\"\n  appearance.transparency  unset → 0.5\n"
                       "  appearance.a  \"" + std::string(38, 'x') + "…" + " → 1\n"
                       "  appearance.b  \"" + forty + "\" → 2\n"
                       "  appearance.c  \"é" + std::string(37, 'z') + "…" + " → 3\n"
                       "  appearance.n.k  unset → [1,2]\n  background.fit  unset → \"fill\"\n"
                       "  nexil.appearance.design  unset → \"flat\"\n");
  EXPECT_EQ(r.err, " WARN  nexil look: left alone key=nexil.appearance why=\"should be an object\"\n"
                   " WARN  nexil look: left alone key=bar why=\"not part of a look\"\n"
                   " WARN  nexil look: left alone key=lock.security why=\"yours, kept\"\n");
}

TEST_F(Look, HistoryAsJSONIsGosEncoding) {
  fs::create_directories(history_);
  // The fields text is placed right before "config", so it has to end with a comma.
  auto snapshot = [&](const std::string& name, const std::string& fields) {
    testkit::write_file(history_ / name, "{\"nexilLook\": 1, " + fields + "\"config\": {}}");
  };
  // Covers the characters Go escapes in JSON strings (angle brackets, the ampersand and U+2028)
  // and a time with an offset: 15:00:12 at +05:30 is 09:30:12 UTC, the moment of the fixed clock.
  snapshot("20260105-093012.000000001.look.json",
           R"("name": "before importing <a> & b\u2028", "made": "2026-01-05T15:00:12+05:30", "family": "vl",)");
  snapshot("20260105-093013.000000000.look.json",
           R"("name": "x", "made": "2026-01-05T09:30:12.123450Z", "family": "nexil", "design": "glass",
              "wallpaper": {"path": "/w/\"q\".png"},)");
  // A time that cannot be parsed does not drop the snapshot; it is listed with Go's zero time, in
  // year 1.
  snapshot("20260105-093014.000000000.look.json", R"("made": "not a time", "family": "",)");
  snapshot("20260105-093015.000000000.look.json", R"("family": "ferrow", "made": "2026-01-05T09:30:12-07:00",)");
  testkit::Result r = look({"history", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The reference output comes from a Go program run over the same directory, so the comparison
  // covers field order, escaping and time formatting together.
  EXPECT_EQ(r.out, testkit::go_run("look_history.go", history_.string()));
  EXPECT_NE(r.out.find("\\u003ca\\u003e \\u0026 b\\u2028"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"made\": \"0001-01-01T00:00:00Z\""), std::string::npos) << r.out;

  // A file that is no look is left out and takes no number.
  testkit::write_file(history_ / "20260105-093016.000000000.look.json", "{\"nexilLook\": \"1\"}");
  testkit::write_file(history_ / "20260105-093017.000000000.look.json", "");
  testkit::Result again = look({"history", "--json"});
  // The version as a string and the empty file must both be skipped, even though their names would
  // make them the two newest entries and shift the other numbers.
  EXPECT_EQ(again.out, r.out);
  r = look({"history"});
  // Row 1 was made at 09:30:12-07:00, seven hours ahead of the clock, and still reads "just now".
  // Row 2 is the one without a usable time. Where name or family is empty the column gaps remain,
  // hence the blanks at the end of row 2.
  EXPECT_EQ(r.out, header("4 snapshots, newest first · nexil look restore N") +
                       "\n   1  just now        ferrow\n   2  Jan 1 00:00     \n"
                       "   3  just now      x  nexil · design glass\n"
                       "   4  just now      before importing <a> & b\u2028  vl\n");
}

// A look comes from a file or a link: a key or a name holding terminal
// escapes reaches the terminal quoted, never as the escape itself.
TEST_F(Look, KeysAndNamesCarryNoEscapes) {
  // True when neither stream holds a control character other than a newline. The bytes are read as
  // unsigned char because the arrows and dots in the reports are UTF-8, and as signed values those
  // bytes would be negative and fail the comparison.
  auto plain = [](const testkit::Result& r) {
    for (const std::string* text : {&r.out, &r.err})
      for (unsigned char c : *text)
        if (c < 0x20 && c != '\n') return false;
    return true;
  };
  testkit::write_file(config_, "{\"appearance\": {\"transparency\": 0.5}}");
  // The JSON escapes decode to real ESC and BEL characters inside the keys, so the command has
  // them in memory when it prints the change list.
  testkit::write_file(box_.root / "e.look.json",
                      R"({"nexilLook": 1, "config": {"appearance": {"\u001b]0;owned\u0007": 1, "\u001b[2Jx": {"y": 2}}}})");
  testkit::Result r = look({"import", (box_.root / "e.look.json").string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(plain(r)) << r.out << r.err;
  // The dotted path is quoted as a whole, not just the key that needs it, with ESC written as \x1b
  // and BEL as \a.
  EXPECT_NE(r.out.find("\n  \"appearance.\\x1b]0;owned\\a\"  unset → 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  \"appearance.\\x1b[2Jx.y\"  unset → 2\n"), std::string::npos) << r.out;

  fs::create_directories(history_);
  testkit::write_file(history_ / "20260105-093012.000000000.look.json",
                      R"({"nexilLook": 1, "name": "\u001b]0;owned\u0007\u001b[2J", "made": "2026-01-05T09:30:12Z",)"
                      R"( "family": "nexil", "config": {}})");
  r = look({"history"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(plain(r)) << r.out << r.err;
  // The same quoting has to apply to a name read back from a snapshot file.
  EXPECT_NE(r.out.find("   1  just now      \"\\x1b]0;owned\\a\\x1b[2J\"  nexil\n"), std::string::npos) << r.out;
}

// Adds an HTTPS server that serves the sandbox's files directory and logs its requests. The tests
// use the log to tell whether something was fetched at all.
class LookServed : public Look {
 protected:
  void SetUp() override {
    // The base setup comes first, so that the payload and the environment are in place before the
    // server's own settings are added.
    Look::SetUp();
    cert_ = testkit::makeCertificate(box_.root);
    server_ = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{
        .root = box_.root / "files", .log = box_.root / "requests.log", .cert = cert_.cert, .key = cert_.key});
    ASSERT_NE(server_->port(), 0);
    // Points the command at the certificate made for this run; without it the connection to the
    // test server would fail verification.
    box_.env["SSL_CERT_FILE"] = cert_.cert.string();
    testkit::write_file(config_, configB(wallB_.string()));
  }
  std::string url(const std::string& path) const { return server_->url(path); }
  // A look whose wallpaper is only a link.
  void serveLook(const std::string& name, const std::string& wallpaperURL) {
    // The path names a file that does not exist here, so the link is the one way to get the
    // wallpaper. An empty wallpaperURL gives a look with no usable wallpaper at all.
    testkit::write_file(box_.root / "files" / name,
                        "{\"nexilLook\": 1, \"family\": \"nexil\", \"wallpaper\": {\"path\": \"/elsewhere/w.png\", "
                        "\"url\": \"" + wallpaperURL + "\"}, \"config\": {\"appearance\": {\"transparency\": 0.9}}}");
  }

  testkit::Certificate cert_;
  // Destroyed before the sandbox, which belongs to the base class, so the server is gone before
  // the files it serves are.
  std::unique_ptr<testkit::HttpServer> server_;
};

TEST_F(LookServed, ImportsFromHTTPSLinksOnly) {
  serveLook("shared.look.json", "");
  testkit::Result r = look({"import", url("/files/shared.look.json?from=chat"), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The report uses the last part of the URL's path without the query, while the request below
  // must still carry the query.
  EXPECT_EQ(r.out, header("shared.look.json would change 1 settings") + "\n  appearance.transparency  0.5 → 0.9\n");
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(server_->requests()[0].starts_with("GET /files/shared.look.json?from=chat nexil-cli/"))
      << server_->requests()[0];

  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port()) + "/files/shared.look.json";
  struct Case {
    std::string source;
    std::string err;
  };
  // Plain http is not even asked.
  r = look({"import", plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " ERROR  nexil look import: only https links: " + plain + "\n");
  // The count is still the one from the first import, so the http link was turned down before a
  // request was made.
  EXPECT_EQ(server_->requests().size(), 1u);
  // The limit is 1 MiB, 1048576 bytes: one byte more is refused here, and the exact size is read
  // in full further down. The last case starts on https and is refused for the http address it
  // redirects to.
  const Case refused[] = {
      {url("/big/1048577"), url("/big/1048577") + " is larger than 1 MB"},
      {url("/status/404"), url("/status/404") + ": 404 Not Found"},
      {url("/redirect?to=" + plain), "only https links: " + plain},
  };
  for (const Case& c : refused) {
    r = look({"import", c.source});
    EXPECT_EQ(r.status, 1) << c.source;
    EXPECT_EQ(r.err, " ERROR  nexil look import: " + c.err + "\n") << c.source;
  }
  // Server trouble is the server's, in its own words.
  for (const char* code : {"503", "429"}) {
    r = look({"import", url(std::string("/status/") + code)});
    EXPECT_EQ(r.status, 1) << code;
    EXPECT_NE(r.err.find("127.0.0.1"), std::string::npos) << r.err;
    // The blank after the code matters. The URL itself ends in the code, and only a status text
    // such as "503 Service Unavailable" has a blank behind it.
    EXPECT_EQ(r.err.find(std::string(code) + " "), std::string::npos) << r.err;
  }
  // Exactly 1 MiB is no look file, but it is read whole.
  r = look({"import", url("/big/1048576")});
  // The byte count in the message shows that the whole body was read before it was refused as
  // JSON.
  EXPECT_EQ(r.err, " ERROR  nexil look import: not a look file: invalid character '\\x00' looking for beginning of value from=1048576\n");

  // Ten redirects are followed, an eleventh is not.
  auto escaped = [](const std::string& u) {
    std::string out;
    // The target has to be encoded to stay a single query value. As the chain wraps a URL that
    // already contains encoded parts, their percent signs are encoded again, and each redirect
    // undoes one layer.
    for (unsigned char c : u) out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt("%%%02X", c);
    return out;
  };
  std::string chain = url("/files/shared.look.json");
  // Ten passes put ten redirects in front of the file. The extra wrap below makes eleven, and the
  // error then names the address that was not fetched any more.
  for (int k = 0; k < 10; ++k) chain = url("/redirect?to=" + escaped(chain));
  r = look({"import", chain, "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string eleventh = url("/redirect?to=" + escaped(chain));
  r = look({"import", eleventh, "--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " ERROR  nexil look import: Get \"" + url("/files/shared.look.json") +
                       "\": stopped after 10 redirects\n");

  // A redirect to https is followed.
  r = look({"import", url("/redirect?to=" + url("/files/shared.look.json"))});
  EXPECT_EQ(r.status, 0) << r.err;
  // The name in the report comes from the link as it was given, whose path ends in "redirect", not
  // from the address it leads to.
  EXPECT_EQ(r.out.substr(0, header("applied redirect").size()), header("applied redirect"));
  EXPECT_NE(config().find("\"transparency\": 0.9"), std::string::npos);
}

TEST_F(LookServed, AStalledServerEndsAtTheLimit) {
  box_.env["NEXIL_TEST_LOOK_FETCH_SECONDS"] = "2";
  const auto start = std::chrono::steady_clock::now();
  testkit::Result r = look({"import", url("/stall")});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(" ERROR  nexil look import: ")) << r.err;
  // The limit is set to 2 seconds; the wider bound leaves room for a slow machine and still fails
  // if the command waits for the server.
  EXPECT_LT(took, 15s);
  EXPECT_EQ(config(), configB(wallB_.string()));
}

TEST_F(LookServed, TheWallpaperIsFetchedWhenMissing) {
  testkit::write_file(box_.root / "files/wallhaven-abc123.png", "png-bytes");
  serveLook("w.look.json", url("/files/wallhaven-abc123.png"));
  const fs::path saved = box_.home / "Pictures/Wallpapers/wallhaven-abc123.png";

  testkit::Result r = look({"import", (box_.root / "files/w.look.json").string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  wallpaper  ~/Pictures/Wallpapers/wallhaven-abc123.png  (downloaded from " +
                       url("/files/wallhaven-abc123.png") + ")\n"),
            std::string::npos)
      << r.out;
  // The preview names the place and the link but must not download anything.
  EXPECT_FALSE(fs::exists(saved));

  r = look({"import", (box_.root / "files/w.look.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  wallpaper  ~/Pictures/Wallpapers/wallhaven-abc123.png  (downloaded)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(testkit::read_file(saved), "png-bytes");
  EXPECT_EQ(testkit::lstat_of(saved).st_mode & 07777, 0644u);
  // No .part file may remain next to the finished wallpaper.
  EXPECT_FALSE(fs::exists(saved.string() + ".part"));
  EXPECT_NE(config().find("\"wallpaperPath\": \"" + saved.string() + "\""), std::string::npos);

  // Found there the next time: nothing fetched.
  const std::size_t before = server_->requests().size();
  testkit::write_file(config_, configB(wallB_.string()));
  r = look({"import", (box_.root / "files/w.look.json").string()});
  EXPECT_NE(r.out.find("  wallpaper  ~/Pictures/Wallpapers/wallhaven-abc123.png\n"), std::string::npos) << r.out;
  EXPECT_EQ(server_->requests().size(), before);

  // One that 404s: a warning, the rest applied, the wallpaper kept.
  serveLook("gone.look.json", url("/files/wallhaven-zzz999.png"));
  // The configuration is reset to B, so that both the kept wallpaper and the new transparency can
  // be seen in the file afterwards.
  testkit::write_file(config_, configB(wallB_.string()));
  r = look({"import", (box_.root / "files/gone.look.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, " WARN  nexil look: wallpaper not downloaded, yours stays err=\"" +
                       url("/files/wallhaven-zzz999.png") + ": 404 Not Found\"\n");
  EXPECT_NE(config().find("\"wallpaperPath\": \"" + wallB_.string() + "\""), std::string::npos);
  EXPECT_NE(config().find("\"transparency\": 0.9"), std::string::npos);
}

TEST_F(Look, AWallpaperPathMustNameAFile) {
  testkit::write_file(config_, configB(wallB_.string()));
  struct Case {
    std::string path, url, warning;
  };
  // The device and the directory exist but are no regular files, so existence alone must not be
  // enough. In the two links the last path part is ".." or empty, which cannot name a saved file,
  // and the error is about that name, not about a failed connection.
  const Case cases[] = {
      {"/dev/zero", "", ""},
      {box_.home.string(), "", ""},
      {"/dev/zero", "https://127.0.0.1:9/a/..",
       " WARN  nexil look: wallpaper not downloaded, yours stays err=\"unusable file name in https://127.0.0.1:9/a/..\"\n"},
      {"", "https://127.0.0.1:9/a/?x=1",
       " WARN  nexil look: wallpaper not downloaded, yours stays err=\"unusable file name in https://127.0.0.1:9/a/?x=1\"\n"},
  };
  for (const Case& c : cases) {
    testkit::write_file(box_.root / "l.look.json", "{\"nexilLook\": 1, \"wallpaper\": {\"path\": \"" + c.path +
                                                       "\", \"url\": \"" + c.url + "\"}, \"config\": {}}");
    testkit::Result r = look({"import", (box_.root / "l.look.json").string()});
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(r.err, c.warning) << c.path;
    // The config of the look is empty and B already has the default settings, so once the
    // wallpaper is turned down nothing is left to change.
    EXPECT_EQ(r.out, header("l.look.json is already your look")) << c.path;
  }
  EXPECT_EQ(config(), configB(wallB_.string()));
}

// Fixture for imports that meet a running shell. The shell is asked to switch family and wallpaper
// itself, and the file is edited for those two when it refuses. The tests start the runtime
// themselves, because one of them does without it.
class LookLive : public Look {
 protected:
  void SetUp() override {
    Look::SetUp();
    testkit::write_file(config_, configB(wallB_.string()));
    testkit::write_file(box_.root / "f.look.json",
                        "{\"nexilLook\": 1, \"family\": \"ferrow\", \"wallpaper\": {\"path\": \"" + wallA_.string() +
                            "\"}, \"config\": {\"panelFamily\": \"ferrow\"}}");
    // Pauses go to this log, where the first test reads them back.
    box_.env["NEXIL_TEST_SLEEP_LOG"] = (box_.root / "sleeps").string();
  }
  // Keeps the last four words of a call, from "call" on, and leaves out the program and its
  // options in front. A recorded call must have at least four words, or the iterator would point
  // before its beginning.
  std::vector<V> callTails(const fakeqs::Runtime& qs) const {
    std::vector<V> out;
    for (const auto& c : qs.calls()) out.emplace_back(c.argv.end() - 4, c.argv.end());
    return out;
  }
};

TEST_F(LookLive, TheRunningShellSwitchesFamilyAndWallpaper) {
  fakeqs::Runtime qs(box_, payload_);
  testkit::Result r = look({"import", (box_.root / "f.look.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header("applied f.look.json") +
                       "\n  changed    1 settings\n  family     ferrow\n  wallpaper  ~/pics/a.png\n"
                       "  undo       nexil look restore 1\n");
  // The file keeps the family and wallpaper the shell changes itself.
  EXPECT_EQ(config(), configB(wallB_.string()));
  // The order is part of the check: the family is set first, then the wallpaper, with one logged
  // pause of 300.
  EXPECT_EQ(callTails(qs), (std::vector<V>{{"call", "panelFamily", "set", "ferrow"},
                                           {"call", "wallpaperSelector", "set", wallA_.string()}}));
  EXPECT_EQ(testkit::read_file(box_.root / "sleeps"), "300\n");
  // A snapshot is taken even though the command leaves the file itself unchanged, so the undo it
  // offers exists.
  EXPECT_EQ(snapshots().size(), 1u);
}

TEST_F(LookLive, AShellThatRefusesGetsTheFileEdited) {
  fakeqs::Runtime qs(box_, payload_);
  qs.answer({.exit_code = 1});
  testkit::Result r = look({"import", (box_.root / "f.look.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The refusal of the first call does not stop the second; both are tried before the file gets
  // the two values.
  EXPECT_EQ(qs.calls().size(), 2u);
  const std::string after = config();
  EXPECT_NE(after.find("\"panelFamily\": \"ferrow\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"wallpaperPath\": \"" + wallA_.string() + "\""), std::string::npos) << after;
}

// An edit that meets a changed file on every attempt (the seam stands for
// a shell that writes it all the time) fails after its tries: nothing was
// imported, the file is as the shell left it, and the history has the one
// snapshot taken before the first attempt.
TEST_F(LookLive, AFileTheShellKeepsChangingImportsNothingAndTakesOneSnapshot) {
  const std::string mine = config();
  testkit::RunOptions o;
  // The "1+" makes the fault apply from the first attempt on, so no retry can succeed.
  o.env["NEXIL_TEST_FAULT"] = "look_edit_changed:1+";
  testkit::Result r = look({"import", (box_.root / "f.look.json").string()}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, " ERROR  nexil look: nothing was imported err=\"the shell kept changing " + config_.string() +
                       " while it was being written; try again\"\n");
  EXPECT_EQ(config(), mine);
  EXPECT_EQ(snapshots().size(), 1u);
}

// A shell that takes neither call and whose file then cannot be edited:
// the import says so and fails, it does not report itself applied.
TEST_F(LookLive, AFallbackEditThatFailsFailsTheImport) {
  fakeqs::Runtime qs(box_, payload_);
  qs.answer({.exit_code = 1});
  testkit::RunOptions o;
  // The import's own edit goes through on its first attempt; every later
  // one meets a changed file.
  o.env["NEXIL_TEST_FAULT"] = "look_edit_changed:2+";
  testkit::Result r = look({"import", (box_.root / "f.look.json").string()}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string kept = "the shell kept changing " + config_.string() + " while it was being written; try again";
  // Each refused call has its own fallback edit and its own error, so the failure for the family
  // must not hide the one for the wallpaper.
  EXPECT_EQ(r.err, " ERROR  nexil look: the shell did not take the family and its file could not be edited err=\"" +
                       kept + "\"\n ERROR  nexil look: the shell did not take the wallpaper and its file could not "
                              "be edited err=\"" + kept + "\"\n");
  EXPECT_EQ(snapshots().size(), 1u);
}

TEST_F(Look, FailuresLeaveTheConfigurationAlone) {
  const std::string mine = configB(wallB_.string());
  testkit::write_file(config_, mine);
  testkit::write_file(box_.root / "l.look.json", R"({"nexilLook": 1, "config": {"appearance": {"transparency": 1}}})");
  const std::string source = (box_.root / "l.look.json").string();

  // No history directory to be had.
  testkit::write_file(history_, "in the way");
  testkit::Result r = look({"import", source});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " ERROR  nexil look: snapshot first: mkdir " + history_.string() + ": not a directory\n");
  EXPECT_EQ(config(), mine);
  // Out of the way again, because the later steps need a history that can be created.
  fs::remove(history_);

  // A configuration locked past the editor's wait (the sleeps taken at
  // once, the clock moved on by them).
  {
    // The pipe tells the parent when the child holds the lock. Starting the command before that
    // could let it win the lock and import normally.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      int fd = ::open((config_.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
      // Being a forked copy of the test program, the child leaves through _exit, which skips the
      // exit handlers and buffers it shares with the parent.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      // Longer than the 5 seconds the command waits, so the lock is not released too early. The
      // parent kills the child as soon as the command has returned.
      std::this_thread::sleep_for(10s);
      ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    testkit::RunOptions o;
    o.env["NEXIL_TEST_SLEEP_LOG"] = (box_.root / "sleeps").string();
    r = look({"import", source}, o);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " ERROR  nexil look: another process held " + config_.string() +
                         ".lock past the 5 s wait; try again\n");
    EXPECT_EQ(config(), mine);
    // No snapshot either: giving up on the lock must leave no entry in the history for an import
    // that did not happen.
    EXPECT_TRUE(snapshots().empty());
  }

  // Not JSON.
  testkit::write_file(config_, "{");
  r = look({"import", source});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " ERROR  nexil look: " + config_.string() + ": unexpected EOF\n");
  // The valid file has to be back, as the next step compares against it after the kill.
  testkit::write_file(config_, mine);

  // Killed after the snapshot, before the configuration took its new bytes.
  testkit::RunOptions o;
  o.env["NEXIL_TEST_FAULT"] = "look_snapshot:1";
  r = look({"import", source}, o);
  // The command must have died from the signal, not failed by itself; an ordinary error exit would
  // not show what an interrupted import leaves behind.
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(config(), mine);
  ASSERT_EQ(snapshots().size(), 1u);
  r = look({"restore", "1", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The snapshot left by the killed run can be read and matches the untouched configuration, so
  // restoring it would change 0 settings.
  EXPECT_EQ(r.out, header("snapshot #1 would change 0 settings") + "\n");
  // An import cut off at this point must not leave a temporary file beside the configuration.
  for (const auto& e : fs::directory_iterator(config_.parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

}  // namespace
