// `nexil info` over sandbox installations: a linked checkout of the shell
// in real git with a bare origin reached over file://, the real uname, and
// the files each row reads, one by one broken or missing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// The value of the row `label` in the report; fails the test when the
// row is missing or its value does not start in column 18.
std::string rowOf(const std::string& report, const std::string& label) {
  // The colon is part of the match, so a search for "Runtime" skips past the "Runtime State:" row.
  // The first matching line decides.
  for (const auto& line : testkit::split_lines(report)) {
    if (!line.starts_with(label + ":")) continue;
    EXPECT_GE(line.size(), 17u) << line;
    // The label and its colon are padded to 17 characters: "Distro" takes 6 plus the colon,
    // leaving 16 - 6 = 10 spaces, and the value starts at index 17. The subtraction is unsigned,
    // so a label may have at most 16 characters; "Preserved Mods" with 14 still fits.
    EXPECT_EQ(line.substr(label.size() + 1, 16 - label.size()), std::string(16 - label.size(), ' ')) << line;
    return line.substr(17);
  }
  // ADD_FAILURE records the failure without leaving the function, which a helper that returns a
  // value needs; the fatal ASSERT macros compile only in void functions.
  ADD_FAILURE() << "no row " << label << " in:\n" << report;
  return "";
}

// Runs nexil info in a sandbox of its own for each test. Tests steer the report by writing files
// below the box and by changing box_.env, which the next run picks up, so changes build up within
// one test unless they are undone.
class Info : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    // No test here creates this folder, so a locally installed runtime cannot turn up in the
    // report.
    box_.env["NEXIL_SYSTEM_RUNTIME_DIR_LOCAL"] = (box_.root / "no-local").string();
    // The distribution is the fixture system's, not this machine's.
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
    // Puts the git settings of the repository helper into the environment nexil runs with. The
    // values are dereferenced, so every entry of env() has to hold one.
    for (auto& [k, v] : testkit::GitRepos::env()) box_.env[k] = *v;
  }

  // A checkout of the shell, cloned from the origin, that is the installed
  // runtime itself.
  void linkCheckout() {
    // The Version row shows just 2.5.0, so the second line proves that the rest of the file is
    // left out.
    testkit::write_file(repos_.upstream / "VERSION", "2.5.0\nsecond line\n");
    testkit::write_file(repos_.upstream / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(repos_.upstream / "shell.qml", "// shell\n");
    // The files have to be pushed before the clone is made, or the checkout would come without
    // them. The short hash is read from the clone, as it is what the Version row prints in
    // brackets.
    repos_.push({"the shell"});
    repo_ = repos_.clone("shell");
    head_ = repos_.git(repo_, {"rev-parse", "--short", "HEAD"});
    // Setup folder and runtime folder are the same path here, which is what makes the mode
    // repo-link and gives the Runtime and Repo rows the same value.
    box_.env["NEXIL_SETUP_DIR"] = repo_.string();
    box_.env["NEXIL_RUNTIME_DIR"] = repo_.string();
  }

  Result info(const V& args = {"info"}) { return box_.run("nexil", args); }

  // Expects exit 0 even where a test has broken a file or the remote: a row that cannot be read
  // falls back to a substitute text and does not fail the command. The check is not fatal, so the
  // output is returned either way.
  std::string report() {
    Result r = info();
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // box_ has to be declared before repos_, because members are initialised in declaration order
  // and repos_ is built from box_.
  testkit::Sandbox box_;
  testkit::GitRepos repos_{box_};
  fs::path repo_;
  std::string head_;
};

// Compares the whole output as one string, so the order of the rows, their padding and the blank
// line before Quick Health are all fixed. A new or renamed row has to be entered both in this text
// and in the list of labels below.
TEST_F(Info, GoldenReportOfALinkedCheckout) {
  linkCheckout();
  box_.env["XDG_SESSION_TYPE"] = "wayland";
  box_.env["XDG_CURRENT_DESKTOP"] = "niri";
  box_.env["SHELL"] = "/usr/bin/zsh";
  testkit::write_file(box_.config / "nexil/config.json", R"({"panelFamily": "ferrow", "bar": {"top": true}})");
  // With an empty wallpaper the row falls back to source_path, and of that path it shows the last
  // component, ladybird.jpg.
  testkit::write_file(box_.state / "quickshell/user/generated/theme-meta.json",
                      R"({"wallpaper": "", "source_path": "/pictures/garden/ladybird.jpg"})");
  // Two changes to the checkout: one edited, one new file.
  testkit::write_file(repo_ / "file-1", "edited\n");
  testkit::write_file(repo_ / "notes.txt", "mine\n");
  // Sets of preserved changes are folders; a hidden one, a file and a link
  // to a folder are not.
  fs::path mods = box_.state / "quickshell/user-mods";
  for (const char* set : {"20240101-000000", "20240202-000000", ".partial"}) fs::create_directories(mods / set);
  testkit::write_file(mods / "notes.txt", "");
  // The folder now holds five entries: two dated folders, .partial, notes.txt and this link. Two
  // of them count, hence "2 backups".
  fs::create_directory_symlink(mods / "20240101-000000", mods / "linked");
  fs::path store = box_.state / "quickshell/snapshots";
  for (const char* id : {"snap-a", "snap-b"}) {
    testkit::write_file(store / id / "snapshot.json",
                        std::string(R"({"schema": 1, "id": ")") + id + R"(", "version_before": "2.4.0"})");
  }
  // The unit through a link is still a file.
  testkit::write_file(box_.root / "units/nexil.service", "[Unit]\n");
  // create_symlink does not make parent folders, so the unit folder has to exist first.
  fs::create_directories(box_.config / "systemd/user");
  fs::create_symlink(box_.root / "units/nexil.service", box_.config / "systemd/user/nexil.service");
  // The Launcher row is expected to name this link in the sandbox's bin folder, not the binary it
  // points to.
  fs::create_symlink(testkit::bin_dir() / "nexil", box_.bin / "nexil");

  // The kernel release depends on the machine running the test, so the expected value is asked for
  // at run time.
  Result uname = box_.run("/usr/bin/uname", {"-r"});
  ASSERT_EQ(uname.status, 0);
  // Cuts trailing newlines and spaces: for "6.1.0\n" the last other character is at index 4, so 5
  // characters are kept. Output of nothing but blanks gives npos + 1 = 0 and thus an empty string.
  std::string kernel = uname.out.substr(0, uname.out.find_last_not_of("\n ") + 1);

  Result r = info();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string repo = repo_.string();
  EXPECT_EQ(r.out, "nexil System Information\n"
                   "Distro:          unknown\n"
                   "Kernel:          " + kernel + "\n"
                   "Session:         wayland\n"
                   "Compositor:      niri\n"
                   "Shell:           zsh\n"
                   "Version:         2.5.0 (" + head_ + ")\n"
                   "Mode:            repo-link\n"
                   "Updates:         repo-setup\n"
                   "Family:          ferrow\n"
                   "Wallpaper:       ladybird.jpg\n"
                   "Config:          " + (box_.config / "nexil/config.json").string() + "\n"
                   "State:           " + (box_.state / "quickshell/user/generated").string() + "\n"
                   "Runtime:         " + repo + "\n"
                   "Repo:            " + repo + "\n"
                   "Launcher:        " + (box_.bin / "nexil").string() + "\n"
                   "Remote:          up to date\n"
                   "Runtime State:   2 local repo change(s)\n"
                   "Preserved Mods:  2 backups\n"
                   "\n"
                   "Quick Health\n"
                   "Shell is not running\n"
                   "2 snapshot(s) available\n"
                   "User service file present\n");
  const V labels = {"Distro",  "Kernel",  "Session", "Compositor", "Shell",    "Version",
                    "Mode",    "Updates", "Family",  "Wallpaper",  "Config",   "State",
                    "Runtime", "Repo",    "Launcher", "Remote",    "Runtime State", "Preserved Mods"};
  auto lines = testkit::split_lines(r.out);
  // The title and the 18 labelled rows make 19 lines. The check is fatal because the loop reads up
  // to lines[18].
  ASSERT_GE(lines.size(), 19u);
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_TRUE(lines[i + 1].starts_with(labels[i] + ":")) << lines[i + 1];
    EXPECT_NE(lines[i + 1][17], ' ') << "value of " << labels[i] << " not in column 18";
  }
}

// Where the checkout stands against its origin, fetched for real.
TEST_F(Info, RemoteFollowsTheCheckoutsRelationToItsOrigin) {
  linkCheckout();
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string row;
  };
  // The cases build on each other and must stay in this order: the push leaves the clone behind
  // its origin, and the local commit on top of that makes the two diverge. The lambdas run in the
  // loop, not when the array is built.
  const Case cases[] = {
      {"fresh clone", [] {}, "up to date"},
      {"origin moved on", [&] { repos_.push({"upstream work"}); }, "update available"},
      {"local commit too", [&] { repos_.commit(repo_, "local work"); }, "diverged"},
      {"origin gone", [&] { fs::rename(repos_.origin, box_.root / "moved.git"); }, "offline or missing remote"},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(rowOf(report(), "Remote"), c.row) << c.what;
  }
  // The origin goes back to its place before the next clone needs it. The first checkout has
  // already diverged, so being purely ahead takes a fresh clone with one commit of its own.
  fs::rename(box_.root / "moved.git", repos_.origin);
  repo_ = repos_.clone("ahead");
  repos_.commit(repo_, "ahead work");
  // The environment holds copies of the path, so assigning repo_ alone would leave nexil looking
  // at the old checkout.
  box_.env["NEXIL_SETUP_DIR"] = repo_.string();
  box_.env["NEXIL_RUNTIME_DIR"] = repo_.string();
  EXPECT_EQ(rowOf(report(), "Remote"), "ahead of remote");

  // A remote that refuses at once: no such repository behind the URL.
  repos_.git(repo_, {"remote", "set-url", "origin", "file://" + (box_.root / "refused.git").string()});
  std::string out = report();
  EXPECT_EQ(rowOf(out, "Remote"), "offline or missing remote");
  // Committed work does not count as a local change: this checkout has a commit its origin lacked
  // and is still clean.
  EXPECT_EQ(rowOf(out, "Runtime State"), "clean");
}

// Nothing installed and nothing set: every row has its fallback.
TEST_F(Info, FallbacksOfAnEmptyHome) {
  // Kernel, Config, State and Repo are not in the table below.
  Result r = info();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::pair<const char*, std::string> rows[] = {
      {"Distro", "unknown"},
      {"Session", "unknown"},
      {"Compositor", "Not detected"},
      {"Shell", "unknown"},
      {"Version", "unknown (unknown)"},
      {"Mode", "unknown"},
      {"Updates", "unknown"},
      {"Family", "unknown"},
      {"Wallpaper", "none"},
      {"Runtime", "(missing)"},
      {"Launcher", "(not found in PATH)"},
      {"Remote", "unavailable"},
      {"Runtime State", "unknown"},
      {"Preserved Mods", "0 backups"},
  };
  for (const auto& [label, value] : rows) EXPECT_EQ(rowOf(r.out, label), value) << label;
  // Checks the very end of the output, so nothing may follow the service line. The missing payload
  // is reported where the golden report says whether the shell is running.
  EXPECT_TRUE(r.out.ends_with("\nQuick Health\nRuntime payload missing\n0 snapshot(s) available\n"
                              "User service file missing\n"))
      << r.out;

  // A store that cannot be listed is not an empty one.
  testkit::write_file(box_.state / "quickshell/snapshots", "not a folder\n");
  EXPECT_NE(report().find("\nSnapshot list unavailable\n"), std::string::npos);
}

// Family and Wallpaper read their files as encoding/json decodes them.
TEST_F(Info, FamilyAndWallpaperFromTheirFiles) {
  // A config that decodes but names no family, through a missing key, an empty string or null,
  // gives the default "vl". Keys match without regard to case. A wrong type or broken syntax, such
  // as the last entry without its closing brace, gives "unknown", as a missing file does.
  const std::pair<std::string, std::string> families[] = {
      {R"({"bar": {}})", "vl"},
      {R"({"panelFamily": ""})", "vl"},
      {R"({"panelFamily": null})", "vl"},
      {"null", "vl"},
      {R"({"PanelFAMILY": "ferrow"})", "ferrow"},
      {R"({"panelFamily": 3})", "unknown"},
      {R"(["ferrow"])", "unknown"},
      {R"({"panelFamily": "ferrow")", "unknown"},
  };
  for (const auto& [file, family] : families) {
    testkit::write_file(box_.config / "nexil/config.json", file);
    EXPECT_EQ(rowOf(report(), "Family"), family) << file;
  }
  // wallpaper wins over source_path, which is used when the former is empty. A wallpaper of the
  // wrong type spoils the whole file: the number 1 gives "none" although source_path is good.
  const std::pair<std::string, std::string> walls[] = {
      {R"({"wallpaper": "/a/b/sea.png", "source_path": "/c/land.jpg"})", "sea.png"},
      {R"({"wallpaper": "", "source_path": "/c/land.jpg"})", "land.jpg"},
      {R"({"wallpaper": "", "source_path": ""})", "none"},
      {R"({"wallpaper": 1, "source_path": "/c/land.jpg"})", "none"},
      {"{", "none"},
  };
  fs::path meta = box_.state / "quickshell/user/generated/theme-meta.json";
  for (const auto& [file, wall] : walls) {
    testkit::write_file(meta, file);
    EXPECT_EQ(rowOf(report(), "Wallpaper"), wall) << file;
  }
}

TEST_F(Info, CompositorFromTheSessionVariables) {
  // A compositor's own socket variable outranks the desktop name: GNOME together with SWAYSOCK
  // gives Sway. Without such a variable the desktop name is shown as it stands.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{{"NIRI_SOCKET", "/run/niri.sock"}}, "niri"},
      {{{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, "hyprland"},
      {{{"SWAYSOCK", "/run/sway.sock"}}, "Sway"},
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"SWAYSOCK", "/run/sway.sock"}}, "Sway"},
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, "GNOME"},
  };
  for (const auto& [vars, row] : cases) {
    for (const auto& [k, v] : vars) box_.env[k] = v;
    EXPECT_EQ(rowOf(report(), "Compositor"), row) << vars.begin()->first;
    // The variables must not reach the next case; a SWAYSOCK left over from the fourth would turn
    // the fifth one's GNOME into Sway.
    for (const auto& [k, v] : vars) box_.env.erase(k);
  }
}

// The Distro row is the display name of the system's release file.
TEST_F(Info, DistroIsTheReleasesDisplayName) {
  // The same path that SetUp put into NEXIL_TEST_SYSTEM_ROOT.
  const fs::path system = box_.root / "system";
  // In turn: escaped quotes are resolved; an empty etc/os-release gives way to the one in usr/lib,
  // where VARIANT_ID stands in for the missing PRETTY_NAME; an unclosed quote gives "unknown"
  // although ID is readable; and etc/debian_version alone names nothing.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"etc/os-release", "NAME=Fixture\nPRETTY_NAME=\"Fixture Linux 9 (\\\"quoted\\\")\"\nID=debian\n"}},
       "Fixture Linux 9 (\"quoted\")"},
      {{{"etc/os-release", ""}, {"usr/lib/os-release", "ID=Fedora\nVARIANT_ID=silverblue\n"}}, "silverblue"},
      {{{"etc/os-release", "ID=arch\nPRETTY_NAME=\"Arch Linux\n"}}, "unknown"},
      {{{"etc/debian_version", "12\n"}}, "unknown"},
  };
  for (const auto& [files, row] : cases) {
    // Clears the files of the case before, or the last case would still find a release file. On
    // the first pass the folder does not exist, which remove_all accepts.
    fs::remove_all(system);
    for (const auto& [rel, text] : files) testkit::write_file(system / rel, text);
    EXPECT_EQ(rowOf(report(), "Distro"), row) << files.begin()->second;
  }
}

TEST_F(Info, AnArgumentGivesTheUsageAndNoReport) {
  // Covers the three ways to reach the command: directly, through setup and through cli. Even -h
  // counts as a surplus argument, with exit 2 and the usage on stderr.
  for (const V& args : {V{"info", "extra"}, V{"setup", "info", "--json"}, V{"cli", "info", "-h"}}) {
    Result r = info(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: nexil info\n");
  }
  Result probe = info({"cli", "info", "--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "info-v1\n");
  EXPECT_TRUE(info({"setup", "info"}).out.starts_with("nexil System Information\nDistro:          unknown\n"));
}

}  // namespace

namespace {

// A runtime copied from a checkout and given its manifest, as the setup
// script installs one, with the record of a copy.
class InfoCopy : public testing::Test {
 protected:
  // Builds the checkout, copies it to the runtime, writes the manifest and then the installation
  // record. Each step needs the one before, and the fatal checks keep the test body from running
  // on a half-made installation.
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    box_.env["NEXIL_SYSTEM_RUNTIME_DIR_LOCAL"] = (box_.root / "no-local").string();
    // The distribution is the fixture system's, not this machine's.
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
    // canonical needs an existing path, so it is applied to the sandbox root and the names of the
    // folders still to be made are appended.
    checkout_ = fs::canonical(box_.root) / "checkout";
    runtime_ = fs::canonical(box_.root) / "runtime";
    testkit::write_file(checkout_ / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                        R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    testkit::write_file(checkout_ / "sdata/runtime-root-files.txt", "shell.qml\n");
    testkit::write_file(checkout_ / "sdata/runtime-payload-dirs.txt", "modules\nassets\n");
    testkit::write_file(checkout_ / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(checkout_ / "shell.qml", "Item {}\n");
    testkit::write_file(checkout_ / "modules/bar.js", "var x;\n");
    testkit::write_file(checkout_ / "assets/a.png", "png");
    Result copied = box_.run("nexil", {"cli", "runtime-payload", "copy", "--root", checkout_.string(),
                                       "--target=" + runtime_.string(), "--delete"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    // The manifest is the baseline for the Runtime State row, so it has to be written before a
    // test edits the runtime.
    Result manifested = box_.run("nexil", {"cli", "runtime-maintenance", "write", checkout_.string(),
                                           (runtime_ / ".nexil-manifest").string()});
    ASSERT_EQ(manifested.status, 0) << manifested.err;
    // The checkout has neither a VERSION file nor a git repository, so the version and commit in
    // the report come from this record. The path is pasted into the JSON unescaped and must not
    // contain quotes or backslashes.
    testkit::write_file(box_.config / "nexil/version.json",
                        R"({"version": "2.4.0", "commit": "abc1234", "installMode": "repo-copy", "repoPath": ")" +
                            checkout_.string() + "\"}");
    box_.env["NEXIL_SETUP_DIR"] = checkout_.string();
    box_.env["NEXIL_RUNTIME_DIR"] = runtime_.string();
  }

  std::string report() {
    Result r = box_.run("nexil", {"info"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  testkit::Sandbox box_;
  fs::path checkout_, runtime_;
};

TEST_F(InfoCopy, RuntimeStateCountsTheUsersEditsAndAdditions) {
  std::string out = report();
  EXPECT_EQ(rowOf(out, "Version"), "2.4.0 (abc1234)");
  EXPECT_EQ(rowOf(out, "Mode"), "repo-copy");
  EXPECT_EQ(rowOf(out, "Remote"), "unavailable");
  EXPECT_EQ(rowOf(out, "Runtime State"), "clean");

  // One copied file is changed and two are added under modules, one of them an image, giving "1
  // modified, 2 added". The untouched bar.js and a.png are not counted.
  testkit::write_file(runtime_ / "shell.qml", "Item { id: mine }\n");
  testkit::write_file(runtime_ / "modules/Mine.qml", "Item {}\n");
  testkit::write_file(runtime_ / "modules/photo.png", "\x89PNG mine");
  EXPECT_EQ(rowOf(report(), "Runtime State"), "1 modified, 2 added");

  // Without the baseline the edits cannot be told apart, so the row says "unknown" and not
  // "clean".
  fs::remove(runtime_ / ".nexil-manifest");
  EXPECT_EQ(rowOf(report(), "Runtime State"), "unknown");

  // The record still says copy, but no installed runtime is left.
  box_.env.erase("NEXIL_RUNTIME_DIR");
  out = report();
  EXPECT_EQ(rowOf(out, "Runtime"), "(missing)");
  EXPECT_EQ(rowOf(out, "Runtime State"), "runtime missing");
  EXPECT_NE(out.find("\nQuick Health\nRuntime payload missing\n"), std::string::npos) << out;
}

// A record of a package's installation: nothing to fetch or compare.
TEST_F(InfoCopy, PackageManagedRowsNeedNoCheckout) {
  // Replaces the record from SetUp, while the checkout, runtime and manifest stay in place. The
  // untouched runtime would otherwise count as clean, so these rows show that the recorded mode
  // decides. The record has no commit, hence "(unknown)".
  testkit::write_file(box_.config / "nexil/version.json",
                      R"({"version": "2.4.0", "installMode": "package-managed", "packageName": "nexil-shell"})");
  std::string out = report();
  EXPECT_EQ(rowOf(out, "Version"), "2.4.0 (unknown)");
  EXPECT_EQ(rowOf(out, "Updates"), "package-manager");
  EXPECT_EQ(rowOf(out, "Remote"), "package-managed");
  EXPECT_EQ(rowOf(out, "Runtime State"), "externally managed");
}

}  // namespace
