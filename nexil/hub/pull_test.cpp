/*
 * Tests the pull request check and the submit command on throwaway hubs. The rule tests use a
 * plain fixture and call single Repo methods with handmade input, while the Checkout tests run
 * real git, with origin/main as a local ref that needs no remote. Both read the messages a Repo
 * gathers in its Errors list, which grows from call to call, so it has to be cleared between
 * steps. Most expectations compare the full text and order of the messages, so rewording or
 * reordering an error in the code breaks them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

using nlohmann::json;
using repotest::HubFixture;
using V = std::vector<std::string>;

// A fixture hub under git: main committed, origin/main set to it, and
// the errors a check records.
struct Checkout : HubFixture {
  // The files must exist before the commit and the ref is set after it, so each test starts with a
  // branch equal to its base. update-ref creates origin/main without any remote or fetch.
  Checkout() {
    widget("clock");
    file(".gitignore", "ignored/\n");
    git({"init", "-q", "-b", "main"});
    commit("start");
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  }
  // Runs against the fixture's root with a fixed identity, as a commit fails without one. A
  // non-zero exit fails the test but still returns the result, so the lines after it do run.
  testkit::Result git(const V& args) {
    V all = {"git", "-C", root.string()};
    all.insert(all.end(), args.begin(), args.end());
    testkit::RunOptions opts;
    // A copy, so the identity does not leak into the environment other commands get from the box.
    auto env = box.env;
    for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "t"},
                        {"GIT_COMMITTER_EMAIL", "t@x"}})
      env[k] = v;
    auto r = testkit::run_process("/usr/bin/git", all, env, opts);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    return r;
  }
  void commit(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  V errors() const { return repo.Errors; }
  // Needed between two checks in one test; otherwise the second comparison would also see the
  // first one's messages.
  void reset() {
    repo.Errors.clear();
    repo.Warnings.clear();
  }
  // Writes the same version to hub.json and widget.json, so a test of the raise is not disturbed
  // by a mismatch between the two. With notes off, "changes" gets no entry for that version.
  void raise(const std::string& version, bool notes = true) {
    nlohmann::json h = hub(version);
    if (notes) h["changes"] = {{version, {"Clock face follows the wallpaper"}}};
    json("widgets/clock/hub.json", h);
    json("widgets/clock/widget.json", {{"name", "Clock"}, {"version", version}});
  }
};

// The error for a changed clock widget whose version stayed at the fixture's 1.0.0 or went below
// it.
const std::string kBump =
    "widgets/clock/hub.json: files changed: raise \"version\" past 1.0.0 (and the same in the native file) so "
    "installed copies update";

TEST(HubCheckPR, WhatTheBranchChanged) {
  Checkout g;
  // Nothing yet, and a base that is not there.
  g.repo.Check("origin/main", false);
  // The leading "." is the hub root, as paths in errors are shown relative to it.
  EXPECT_EQ(g.errors(), V{".: nothing changed since origin/main"});
  g.reset();
  g.repo.Check("origin/nope", false);
  EXPECT_EQ(g.errors(), V{".: origin/nope is not here: run `git fetch origin main` (or pass --base REF)"});
  g.reset();

  // The item's file and its own page: only the missing raise.
  g.file("widgets/clock/Clock.qml", "Item {\n  property string configEntryName: \"custom.clock\"\n  width: 2\n}\n");
  // The page's id equals the item's, so it belongs to the same change and adds no error.
  g.file("docs/clock/index.md", "# Clock\n");
  auto entries = g.repo.Check("origin/main", false);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(g.errors(), V{kBump});
  g.reset();

  // Another item's page, a root file, dist/: each named; the item still checked.
  g.file("docs/weather/x.md", "x\n");
  g.file("README.md", "x\n");
  g.file("dist/x", "x\n");
  // Matches the `ignored/` line committed in .gitignore, so it must not appear among the errors
  // below.
  g.file("ignored/y", "x\n");
  g.repo.Check("origin/main", false);
  // The order follows the code: changed paths in byte order, where the capital R sorts before d,
  // then foreign pages once all paths are sorted, then the version.
  EXPECT_EQ(g.errors(), (V{"README.md: outside any item: a pull request changes one item's folder (and docs/<id>/) "
                           "only; leave this file as it is on main",
                           "dist/x: dist/ is built by CI: leave it out of the pull request",
                           "docs/weather: this branch changes widgets/clock: docs/weather/ is another item's page, send "
                           "it on its own branch",
                           kBump}));
  g.reset();
  // Only clock's own edits may remain, or each version case below would carry these errors too.
  std::filesystem::remove_all(g.root / "docs/weather");
  std::filesystem::remove_all(g.root / "dist");
  std::filesystem::remove(g.root / "README.md");

  // The versions: raised with notes passes; without notes, or lower, fails.
  struct Case {
    const char* version;
    bool notes;
    V want;
  } cases[] = {
      {"1.1.0", true, {}},
      {"1.1.0", false, {"widgets/clock/hub.json: \"changes\" \u203a \"1.1.0\": say what people will notice in this version"}},
      {"0.9.0", true, {kBump}},
  };
  for (const Case& c : cases) {
    g.raise(c.version, c.notes);
    g.repo.Check("origin/main", false);
    V got;
    // For a case with notes, messages that mention "changes" are dropped unless they ask for the
    // notes. kBump survives the filter because it says "changed", not "changes".
    for (const std::string& e : g.errors())
      if (e.find("changes") == std::string::npos || !c.notes || e.find("say what") != std::string::npos) got.push_back(e);
    EXPECT_EQ(got, c.want) << c.version;
    g.reset();
  }

  // Two items: one error naming both, no item rules.
  g.widget("timer");
  g.repo.Check("origin/main", false);
  EXPECT_EQ(g.errors(), V{".: one item per pull request, this branch changes widgets/clock, widgets/timer: send each "
                          "on its own branch"});
  g.reset();
  std::filesystem::remove_all(g.root / "widgets/timer");

  // A new component with a taken id.
  g.git({"checkout", "-q", "--", "widgets"});
  g.git({"clean", "-qfd", "widgets", "docs"});
  g.plugin("components", "clock");
  g.repo.Check("origin/main", false);
  V got = g.errors();
  // Searches for the one message instead of comparing the list, as a bare new component may record
  // others as well.
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "components/clock: the id \"clock\" is taken by widgets/clock: pick another name for the folder"),
            got.end())
      << testing::PrintToString(got);
  g.reset();

  // Development work needs --maintainer, and only on a family.
  g.repo.CheckDevelopment("origin/main", false);
  // The refusal comes before git is asked anything, so it stands alone although the branch has
  // changes.
  EXPECT_EQ(g.errors(), V{".: --development requires --maintainer"});
  g.reset();
  // The only changed item is still components/clock, which is no family, so the flag is refused
  // after the normal checks.
  g.repo.CheckDevelopment("origin/main", true);
  got = g.errors();
  EXPECT_NE(std::find(got.begin(), got.end(), "components/clock: --development applies only to maintainer family work"),
            got.end())
      << testing::PrintToString(got);
}

TEST(HubCheckPR, ContractsOfTheCode) {
  HubFixture f;
  auto dir = f.plugin("components", "clock");
  const std::string qml = (dir / "Panel.qml").string();
  f.file("components/clock/Panel.qml",
         "/// The clock's panel.\n"
         "IpcHandler {\n"
         "  target: \"clock\"\n"
         "  /// Opens it.\n"
         "\n"
         "  @Deprecated\n"
         "  function toggle(): void { }\n"
         "  // not a doc line\n"
         "  function close(): void {\n"
         "    function inner() { }\n"
         "  }\n"
         "}\n"
         "IpcHandler {\n"
         "  function open(): void { }\n"
         "}\n");
  f.repo.ipcDocumented(qml);
  EXPECT_EQ(f.repo.Errors,
            (V{"components/clock/Panel.qml:9: IPC function close has no `///` line above it: say in one line what "
               "`nexil clock close` does",
               "components/clock/Panel.qml:14: IPC function open has no `///` line above it: say in one line what "
               "`nexil TARGET open` does",
               "components/clock/Panel.qml:13: IpcHandler  has no `///` comment above it: one line on what the target "
               "is for; a ```kdl fence below it is the keybind example the docs show"}));
  f.repo.Errors.clear();

  // Translations: 7 keys missing, 5 shown.
  json english = json::object();
  // Eight keys, a to h; the German file has only a, so seven are missing.
  for (char c = 'a'; c <= 'h'; ++c) english[std::string(1, c)] = std::string(1, c);
  f.json("components/clock/translations/en_US.json", english);
  f.json("components/clock/translations/de_DE.json", {{"a", "A"}});
  f.repo.catalogsWhole(dir.string());
  EXPECT_EQ(f.repo.Errors, V{"components/clock/translations/de_DE.json: 7 of en_US.json's strings are missing "
                             "(\"b\", \"c\", \"d\", \"e\", \"f\" and 2 more): translate each into this language, or "
                             "remove the file so the language shows English"});
  f.repo.Errors.clear();
  // de_DE.json stays behind. A folder with no catalogue at all would pass without an error.
  std::filesystem::remove(dir / "translations/en_US.json");
  f.repo.catalogsWhole(dir.string());
  EXPECT_EQ(f.repo.Errors, V{"components/clock/translations: en_US.json is missing: it lists every string the item "
                             "shows, as \"text\": \"text\""});
  f.repo.Errors.clear();

  // Parts that are not files here; a panel opened by a direct toggle.
  f.file("components/clock/elsewhere.qml", "");
  json plugin = json::parse(testkit::read_file(dir / "plugin.json"));
  plugin["kind"] = "component";
  // One failure of each sort: a path leading up, an absolute path and a value that is no string,
  // which is reported as "". The panel exists and Panel.qml still holds a direct toggle for clock,
  // so neither gives an error.
  plugin["parts"] = {{"panel", "Panel.qml"}, {"up", "../x"}, {"abs", "/etc/passwd"}, {"none", 5}};
  // One bad id is enough to refuse the list; this one has capitals and a space.
  plugin["families"] = {"nexil", "Bad Id"};
  f.json("components/clock/plugin.json", plugin);
  f.repo.partsWhole(dir.string());
  // The keys are reported in sorted order (abs, none, up), not in the order they were written.
  EXPECT_EQ(f.repo.Errors,
            (V{"components/clock/plugin.json: \"parts\" \u2192 \"abs\": \"/etc/passwd\" is not a file in this folder",
               "components/clock/plugin.json: \"parts\" \u2192 \"none\": \"\" is not a file in this folder",
               "components/clock/plugin.json: \"parts\" \u2192 \"up\": \"../x\" is not a file in this folder",
               "components/clock/plugin.json: \"families\" lists the family ids it is worn with, e.g. [\"nexil\"]; "
               "leave it out for every family"}));
  f.repo.Errors.clear();
  // The toggle one level deeper does not count.
  f.file("components/clock/Panel.qml", "IpcHandler {\n  target: \"clock\"\n  Item {\n    function toggle() { }\n  }\n}\n");
  f.repo.opensByMouse(dir.string(), "clock");
  // An ASSERT and not an EXPECT, since the next line reads the first element.
  ASSERT_EQ(f.repo.Errors.size(), 1u);
  EXPECT_TRUE(f.repo.Errors[0].find("`nexil clock toggle`") != std::string::npos) << f.repo.Errors[0];
}

TEST(HubCheckPR, TheLaneAndTheAddedLines) {
  // The key drops separators and case, while lowerCamel keeps the word boundaries as capitals and
  // skips the empty piece between two underscores.
  EXPECT_EQ(laneKey("World-Clock_2"), "worldclock2");
  EXPECT_EQ(lowerCamel("world-clock"), "worldClock");
  EXPECT_EQ(lowerCamel("a__b-c"), "aBC");

  HubFixture f;
  auto dir = f.widget("world-clock");
  f.file("widgets/world-clock/Lane.qml",
         "  target: \"worldClockPanel\"\n"
         "  target: \"clockWorld\"\n"
         "x // Config.options.bar = 1\n"
         "y: \"//\" + Config.options.bar = 2\n");
  f.repo.ownLane(dir.string(), "world-clock");
  EXPECT_EQ(f.repo.Errors,
            (V{"widgets/world-clock/Lane.qml:2: IPC target \"clockWorld\": start it with your id (\"worldClock\"), so it "
               "never answers for the shell or another plugin",
               "widgets/world-clock/Lane.qml:4: writes the person's settings: only families do. A widget's options are "
               "its widget.json \"options\"; anything else keeps them in its own file (a FileView on "
               "Directories.pluginFile(\"world-clock\")), so removing it leaves their settings as they were"}));
  f.repo.Errors.clear();

  f.file("widgets/world-clock/A.qml",
         "color: \"#ff0000\" // literal: brand colour\n"
         "color: \"#ff0000\"\n"
         "color: Qt.rgba(0.1, 0, 0, 1)\n"
         "font.pixelSize: 14\n"
         "import Qt5Compat.GraphicalEffects\n");
  // The same colour that fails in A.qml passes here, because the file lies in a style folder.
  f.file("widgets/world-clock/style/Tokens.qml", "color: \"#ff0000\"\n");
  f.file("widgets/world-clock/S.qml", "import qs.modules.nexil.style\nopacity: applyAlpha(c, 0.5)\n");
  f.repo.addedLines({{"widgets/world-clock/A.qml", {1, 2, 3, 4, 5, 99}},
                     {"widgets/world-clock/S.qml", {2}},
                     {"widgets/world-clock/style/Tokens.qml", {1}}},
                    "widgets/world-clock");
  // The hint names the Appearance tokens because A.qml neither imports the nexil style nor lies on
  // a ferrow path.
  const std::string colour =
      ": a colour of its own: take it from the family's tokens (Appearance.colors.* or a desktop widget's widgetInk, "
      "widgetInkMuted, widgetAccent\u2026) so the person's theme and dark or light scheme reach it, or end the line with "
      "`// literal: <why>`";
  EXPECT_EQ(f.repo.Errors,
            (V{"widgets/world-clock/A.qml:2" + colour, "widgets/world-clock/A.qml:3" + colour,
               "widgets/world-clock/A.qml:4: a fixed font size: use the family's type tokens "
               "(Appearance.font.pixelSize.*) so the person's scale reaches it",
               "widgets/world-clock/A.qml:5: Qt5Compat.GraphicalEffects is not on every distro nexil runs on: use "
               "QtQuick.Effects (MultiEffect)",
               "widgets/world-clock/S.qml:2: an alpha of its own in nexil: use NexilStyle's fills and inks (fillQuiet, "
               "fill, fillHover, textSecondary, tintFill(c), trackOf(c), readingPlate, mediaScrim\u2026), or end the "
               "line with `// nexil-literal: <why>`"}));
}

TEST(HubCheckPR, SizeReachAndCopies) {
  HubFixture f;
  f.widget("clock");
  // Each line carries its own number, so no two lines of one text are alike and each run of lines
  // is distinct.
  auto lines = [](int n, const std::string& word) {
    std::string out;
    for (int i = 0; i < n; ++i) out += word + " = " + std::to_string(i) + " + value" + std::to_string(i * 7) + "\n";
    return out;
  };
  // Exactly at the limit and so accepted; the next file is one line over. The notes.txt passed
  // below is never written and must cause no error.
  f.file("widgets/clock/Ok.qml", std::string(600, '\n'));
  f.file("widgets/clock/Long.qml", std::string(601, '\n'));
  f.repo.size({{"widgets/clock/Ok.qml", {1}}, {"widgets/clock/Long.qml", {1}}, {"widgets/clock/notes.txt", {1}}});
  EXPECT_EQ(f.repo.Errors, V{"widgets/clock/Long.qml: 601 lines in one file (at most 600): split it by job (its state, "
                             "each page, each part) so each file can be read, reviewed and fixed on its own"});
  f.repo.Errors.clear();

  // Covers an import below an offered module, two private ones, a path under widgets that passes
  // for a widget, a commented-out start of `qs` and a real one on the last line.
  f.file("widgets/clock/Imports.qml",
         "import qs.modules.nexil.style.x\n"
         "import qs.modules.nexil.bar.island\n"
         "import qs.modules.nexil.widgets.clock\n"
         "import qs.modules.nexil\n"
         "// Quickshell.execDetached([\"qs\", \"ipc\"])\n"
         "Quickshell.execDetached([\"qs\", \"ipc\"])\n");
  f.file("widgets/clock/More.qml", "import qs.modules.nexil.bar.island\n");
  f.repo.reachAdded({{"widgets/clock/Imports.qml", {1, 2, 3, 4, 5, 6}}, {"widgets/clock/More.qml", {1}}}, "widgets");
  const std::string offered = offeredList();
  // Pins the list itself, so a change to what families offer has to be made here too. The expected
  // messages below reuse it.
  EXPECT_EQ(offered,
            "qs.modules.ferrow.looks, qs.modules.nexil.style, qs.modules.nexil.components, qs.modules.nexil.frame, "
            "qs.modules.vl.kit, and the base's qs, qs.services and qs.modules.common");
  auto privateOf = [&](const std::string& place, const std::string& name, const std::string& more) {
    return place + ": imports " + name + more +
           ", the inside of the nexil family: it changes with every release of it, and your item then stops loading "
           "on every desktop that installed it. Items import only what a family offers them (" +
           offered + "); anything else you need from it, ask for in an issue";
  };
  // The start of `qs` comes first although it stands on the last line. The same private import in
  // two files makes one error, placed at the first file with the other counted.
  EXPECT_EQ(f.repo.Errors,
            (V{"widgets/clock/Imports.qml:6: starts the shell's binary by name: on nexil it is velmo inside "
               "~/.local/share/nexil, or Quickshell on an older install, never a `qs` you can count on. Reach the shell "
               "through the nexil command: [\"nexil\", \"<target>\", \"<function>\"]",
               privateOf("widgets/clock/Imports.qml:4", "qs.modules.nexil", ""),
               privateOf("widgets/clock/Imports.qml:2", "qs.modules.nexil.bar.island", " (and 1 more files)")}));
  f.repo.Errors.clear();
  // What a widget may not import, a design may: the kind folder passed in decides.
  f.repo.reachAdded({{"widgets/clock/More.qml", {1}}}, "designs");
  EXPECT_TRUE(f.repo.Errors.empty()) << "bar.island is a design's";

  // Copies: a file copied whole from a family.
  const std::string body = lines(40, "shared");
  f.file("families/nexil/Bar.qml", body);
  f.file("widgets/clock/Copy.qml", body);
  std::vector<int> all;
  // Marks all 40 lines as added, which is what lets the copy reach 100%.
  for (int i = 1; i <= 40; ++i) all.push_back(i);
  f.repo.copies({{"widgets/clock/Copy.qml", all}}, "widgets/clock");
  EXPECT_EQ(f.repo.Errors,
            V{"widgets/clock/Copy.qml: 100% of it is families/nexil/Bar.qml: a copy drifts from its original the day "
              "either one changes, and the shell ends up with two of one thing. If it is a part the family offers "
              "items, import it instead; if not, ask for it in an issue"});
  f.repo.Errors.clear();
  // 23 runs are not judged.
  f.file("widgets/clock/Short.qml", lines(26, "shared"));
  f.repo.copies({{"widgets/clock/Short.qml", all}}, "widgets/clock");
  EXPECT_TRUE(f.repo.Errors.empty());

  // Spaces are squeezed, and lines with only brackets, comments or imports vanish. "#" starts a
  // comment in Python but not in QML, so "# y" stays here and is dropped below.
  EXPECT_EQ(meaningful("  a   b  \n{\n// c\n  }, \nimport x\n# y\nz;", ".qml"), (V{"a b", "# y", "z;"}));
  EXPECT_EQ(meaningful("# y\nfrom x import y\nq", ".py"), V{"q"});
  // Eight lines hold five runs of four, but the first and the last are the same, which leaves
  // four.
  EXPECT_EQ(runsOf({"a", "b", "c", "d", "a", "b", "c", "d"}).size(), 4u) << "each run once";
}

TEST(HubCheckPR, CopiesTiesAndCommonBlocks) {
  HubFixture f;
  f.widget("clock");
  std::string body;
  for (int i = 0; i < 40; ++i) body += "value" + std::to_string(i) + " = compute(" + std::to_string(i * 3) + ")\n";
  std::vector<int> all;
  for (int i = 1; i <= 40; ++i) all.push_back(i);
  f.file("widgets/clock/Copy.qml", body);
  // Two equal best scores: the file found first is named.
  f.file("widgets/aaa/One.qml", body);
  f.file("widgets/bbb/One.qml", body);
  f.repo.copies({{"widgets/clock/Copy.qml", all}}, "widgets/clock");
  ASSERT_EQ(f.repo.Errors.size(), 1u);
  EXPECT_TRUE(f.repo.Errors[0].starts_with("widgets/clock/Copy.qml: 100% of it is widgets/aaa/One.qml: ")) << f.repo.Errors[0];
  // The advice depends on where the original lies: another item gets this sentence, a family gets
  // the one about importing the part.
  EXPECT_NE(f.repo.Errors[0].find("Two items carrying one file each belong in one item"), std::string::npos);
  f.repo.Errors.clear();
  // A block that 13 other files share is boilerplate: not counted.
  for (int i = 0; i < 11; ++i) f.file("widgets/ccc/F" + std::to_string(i) + ".qml", body);
  f.repo.copies({{"widgets/clock/Copy.qml", all}}, "widgets/clock");
  EXPECT_TRUE(f.repo.Errors.empty()) << testing::PrintToString(f.repo.Errors);
}

TEST(HubCheckPR, ARemovedItemAndFamilyDevelopment) {
  Checkout g;
  // The deleted files still count as changes to widgets/clock, but with its folder gone the check
  // stops before validating and returns no entries.
  g.git({"rm", "-q", "-r", "widgets/clock"});
  auto entries = g.repo.Check("origin/main", false);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(g.errors(), V{}) << "a removed item: nothing more";
  g.git({"reset", "-q", "--hard"});
  g.reset();

  g.plugin("families", "nexil");
  g.commit("family");
  // Moves the base past the new family, so the edit to Bar.qml below is a change to an existing
  // item and not the arrival of a new one.
  g.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  g.file("families/nexil/Bar.qml", "Item {}\n");
  auto has = [&](const std::string& text) {
    for (const std::string& e : g.errors())
      if (e.find(text) != std::string::npos) return true;
    return false;
  };
  g.repo.Check("origin/main", false);
  EXPECT_TRUE(has("is the desktop every nexil install gets, kept by its maintainers"));
  // Both errors come from one run: being refused as an outsider does not stop the version check.
  EXPECT_TRUE(has("raise \"version\" past"));
  g.reset();
  // The same edit with the version left alone now passes that check: neither version nor epoch
  // moved, and the item is a family.
  g.repo.CheckDevelopment("origin/main", true);
  EXPECT_FALSE(has("raise \"version\" past")) << testing::PrintToString(g.errors());
  EXPECT_FALSE(has("--development applies only"));
  EXPECT_FALSE(has("kept by its maintainers"));
}

// A file moved is gone from one place and new in the other: the check
// sees both, whatever git would take for a rename.
TEST(HubCheckPR, AMoveChangesBothPlaces) {
  Checkout g;
  g.widget("alarm");
  g.file("widgets/alarm/AlarmLogic.qml", "QtObject {\n  property int snooze: 5\n}\n");
  g.file("widgets/clock/parts/Hand.qml", "Item {\n  width: 2\n}\n");
  g.plugin("families", "nexil");
  g.file("families/nexil/Secret.qml", "Item {\n  property int kept: 1\n}\n");
  g.commit("items");
  g.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  auto has = [&](const std::string& text) {
    for (const std::string& e : g.errors())
      if (e.find(text) != std::string::npos) return true;
    return false;
  };
  // Each move starts again from origin/main, so moves do not pile up. The target folder is made
  // first because git mv does not create it, and the move is committed, so the check sees it as
  // history and not as a loose edit.
  auto moved = [&](const std::string& from, const std::string& to) {
    g.git({"reset", "-q", "--hard", "origin/main"});
    std::filesystem::create_directories((g.root / to).parent_path());
    g.git({"mv", from, to});
    g.commit("move " + from);
    g.reset();
    g.repo.Check("origin/main", false);
  };

  moved("widgets/alarm/AlarmLogic.qml", "widgets/clock/AlarmLogic.qml");
  EXPECT_EQ(g.errors(), V{".: one item per pull request, this branch changes widgets/alarm, widgets/clock: send each "
                          "on its own branch"});

  // Out of a family into its page: the family is changed, and only its
  // maintainers may.
  moved("families/nexil/Secret.qml", "docs/nexil/Secret.qml");
  EXPECT_TRUE(has("families/nexil: families/nexil is the desktop every nexil install gets, kept by its maintainers"))
      << testing::PrintToString(g.errors());

  // Inside one item: that item, checked as a change of its own.
  moved("widgets/clock/parts/Hand.qml", "widgets/clock/Hand.qml");
  EXPECT_FALSE(has("one item per pull request")) << testing::PrintToString(g.errors());
  EXPECT_TRUE(has(kBump)) << testing::PrintToString(g.errors());
  // Asked directly, to show that the three lines count as added although git could pair the two
  // files as a rename.
  auto added = g.repo.addedByFile("origin/main", "widgets/clock");
  EXPECT_EQ(added["widgets/clock/Hand.qml"], (std::vector<int>{1, 2, 3})) << "a moved file's lines are all new here";
}

// git opens each .gitignore and .gitattributes it passes and would wait
// on a FIFO until its time limit: the check and the bumps name the file
// at once instead.
TEST(HubCheckPR, AGitFileThatIsNoPlainFile) {
  for (const std::string name : {".gitignore", ".gitattributes"}) {
    // A fresh hub for each name, so the FIFO of the first round is not there in the second.
    Checkout g;
    g.file("widgets/clock/README.md", "# Clock, changed\n");
    ASSERT_EQ(::mkfifo((g.root / "widgets/clock" / name).c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    const V want{"widgets/clock/" + name + ": only plain files are accepted"};
    // No entries, as the check gives up before it looks at any changed file; the edited README.md
    // therefore adds no error either.
    EXPECT_TRUE(g.repo.Check("origin/main", false).empty());
    EXPECT_EQ(g.errors(), want);
    g.reset();
    g.repo.Bumps("origin/main", {});
    EXPECT_EQ(g.errors(), want);
    // A bound on both calls together. It is wide enough for a slow machine and still fails if git
    // is left waiting on the FIFO.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
  }
}

TEST(HubCheckPR, TheAddedLinesOfAChange) {
  Checkout g;
  g.file("widgets/clock/Clock.qml", "Item {\n  property string configEntryName: \"custom.clock\"\n  a: 1\n  b: 2\n}\n");
  g.file("widgets/clock/New.qml", std::string(30, '\n'));
  // Compares with HEAD, so these uncommitted edits are what is measured: two lines put into a
  // tracked file and one file git does not know yet.
  auto added = g.repo.addedByFile("HEAD", "widgets/clock");
  ASSERT_TRUE(added.contains("widgets/clock/Clock.qml"));
  EXPECT_EQ(added["widgets/clock/Clock.qml"], (std::vector<int>{3, 4}));
  ASSERT_TRUE(added.contains("widgets/clock/New.qml"));
  // Thirty newlines split into 31 pieces, the last one empty, and for an untracked file each piece
  // counts.
  EXPECT_EQ(added["widgets/clock/New.qml"].size(), 31u) << "an untracked file counts whole";
}

TEST(HubSubmit, DryRunAndTheManualRoad) {
  Checkout g;
  // A leading remote name is dropped, and a base that is not a branch pull requests may go to is
  // refused with code 2, the same code as wrong usage below.
  EXPECT_EQ(submissionTarget("origin/prerelease").value(), "prerelease");
  EXPECT_EQ(submissionTarget("main").value(), "main");
  EXPECT_EQ(submissionTarget("v1.0").error().Code, 2);

  g.raise("1.1.0");
  V said;
  auto say = [&](const std::string& line) { said.push_back(line); };
  // The `true` asks for a dry run, which must still do the full check but only say what would
  // follow. It starts on main, so the plan includes a new branch.
  auto r = g.repo.Submit((g.root / "widgets/clock").string(), "origin/main", true, say);
  ASSERT_TRUE(r) << r.error().Msg << testing::PrintToString(g.errors());
  const std::string up = hubUpstream();
  EXPECT_EQ(said, (V{"clock 1.1.0 checks out (0 warning(s))", "Target: " + up + ":main (checked against origin/main)",
                     "would create branch submit/clock-1.1.0", "would commit only widgets/clock and docs/clock",
                     "would push submit/clock-1.1.0 and open a pull request against main"}));
  // The raised version files still show as uncommitted, and the next line shows that no branch was
  // made or switched to.
  EXPECT_EQ(g.git({"status", "--porcelain"}).out.empty(), false) << "nothing committed";
  EXPECT_EQ(g.git({"rev-parse", "--abbrev-ref", "HEAD"}).out, "main\n");

  // No gh: the manual steps, no error.
  said.clear();
  testkit::ScopedEnv env;
  env.set("PATH", (g.box.bin.string() + ":/usr/bin:/bin").c_str());
  // A failing gh is treated like a missing one. Submit still succeeds, as the steps are handed to
  // the person instead.
  g.box.fake("gh").answer({.exit_code = 1});
  r = g.repo.Submit((g.root / "widgets/clock").string(), "origin/main", false, say);
  ASSERT_TRUE(r) << r.error().Msg;
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[2], "gh is missing or logged out, so the rest is yours: commit the folder on a branch, push it to your "
                     "fork of " + up + ", and open a pull request against main at https://github.com/" + up +
                     "/compare/main... (paste the card from `nexil hub audit --markdown widgets/clock`)");

  // Errors stop it; another folder than the changed one is refused.
  said.clear();
  g.reset();
  // `widgets` is a kind folder and not an item, so this is a usage error and carries code 2.
  r = g.repo.Submit((g.root / "widgets").string(), "origin/main", true, say);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Msg, "nexil hub submit ITEM_DIR (one item folder of this hub)");
  EXPECT_EQ(r.error().Code, 2);
  g.reset();
  // Below the committed 1.0.0, so the check records exactly one error and Submit stops at it.
  g.raise("0.1.0");
  r = g.repo.Submit((g.root / "widgets/clock").string(), "origin/main", true, say);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Msg, "1 error(s): fix them before submitting");
}

TEST(HubSubmit, CommitsPushesAndOpens) {
  Checkout g;
  // A bare repository on disk takes the place of the server, so the pushes here are real but stay
  // inside the box.
  const std::filesystem::path bare = g.box.root / "origin.git";
  testkit::run_process("/usr/bin/git", {"git", "init", "-q", "--bare", bare.string()}, g.box.env, {});
  g.git({"remote", "add", "origin", bare.string()});
  // Submitting from a branch other than main keeps that branch, so the commit and the push both go
  // to `feature`.
  g.git({"checkout", "-q", "-b", "feature"});
  g.raise("1.1.0");
  testkit::ScopedEnv env;
  env.set("PATH", (g.box.bin.string() + ":/usr/bin:/bin").c_str());
  // Set on the process this time, because Submit runs git itself and does not go through the
  // helper that adds the identity.
  for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "t"},
                      {"GIT_COMMITTER_EMAIL", "t@x"}})
    env.set(k, v);
  auto gh = g.box.fake("gh");
  const std::string up = hubUpstream();
  // Answers are tied to the number of the gh call. Read permission on a repository that is no fork
  // sends Submit down the fork road; the fourth answer is the login used in --head and the fifth
  // the address of the pull request.
  gh.answer_call(2, {.out = R"({"nameWithOwner": ")" + up + R"(", "isFork": false, "viewerPermission": "READ"})"});
  gh.answer_call(4, {.out = "tarn\n"});
  gh.answer_call(5, {.out = "https://github.com/" + up + "/pull/7\n"});
  V said;
  // The fork's remote is the bare repository too.
  g.git({"remote", "add", "fork", bare.string()});
  auto r = g.repo.Submit((g.root / "widgets/clock").string(), "origin/main", false,
                         [&](const std::string& l) { said.push_back(l); });
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(said.back(), "opened https://github.com/" + up +
                             "/pull/7: Check and the Hub's ownership and review policy determine whether it can merge");
  EXPECT_EQ(g.git({"log", "-1", "--format=%s"}).out, "feat(widget): clock 1.1.0\n");
  EXPECT_EQ(g.git({"rev-parse", "--abbrev-ref", "HEAD"}).out, "feature\n") << "a feature branch is kept";
  auto calls = gh.calls();
  // Checked first because the lines below index into the calls; they count from 0, so calls[2] is
  // the third call.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].argv, (V{"gh", "repo", "fork", up, "--remote", "--remote-name", "fork"}));
  EXPECT_EQ(calls[4].argv[0], "gh");
  // The head is "login:branch", the form gh needs for a branch that lives in a fork. The newline
  // after the login in the reply has to be trimmed off.
  EXPECT_EQ(V(calls[4].argv.begin(), calls[4].argv.begin() + 10),
            (V{"gh", "pr", "create", "--repo", up, "--base", "main", "--head", "tarn:feature", "--title"}));
  EXPECT_EQ(calls[4].argv[10], "widget: Clock 1.1.0");
  EXPECT_TRUE(calls[4].argv[12].starts_with("Submitted with `nexil hub submit`.\n\n")) << calls[4].argv[12];
  EXPECT_EQ(testkit::run_process("/usr/bin/git", {"git", "-C", bare.string(), "rev-parse", "feature"}, g.box.env, {}).status, 0)
      << "pushed for real";

  // Already committed: no commit, still pushed and opened; a failing push names itself.
  said.clear();
  // Numbering goes on from the five calls above, so this is the second call of the new run. Write
  // permission makes it push to origin instead of a fork.
  gh.answer_call(7, {.out = R"({"nameWithOwner": ")" + up + R"(", "isFork": false, "viewerPermission": "WRITE"})"});
  // Points origin at a path that does not exist, so the push is the step that fails and its name
  // must lead the error.
  g.git({"remote", "set-url", "origin", (g.box.root / "nowhere.git").string()});
  r = g.repo.Submit((g.root / "widgets/clock").string(), "origin/main", false,
                    [&](const std::string& l) { said.push_back(l); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Msg.starts_with("git push: ")) << r.error().Msg;
  EXPECT_EQ(g.git({"log", "-1", "--format=%s"}).out, "feat(widget): clock 1.1.0\n");
}

}  // namespace
}  // namespace nexil::hub
