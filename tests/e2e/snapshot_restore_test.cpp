// `nexil cli snapshot-restore` and `snapshot-restore-verified` over a
// fixture installation whose snapshot `nexil cli snapshot create` made:
// what the check phase refuses leaves every file as it was and never runs
// the shell's script; a restore, also one killed part-way and run again,
// leaves the installation exactly as the snapshot holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/backup_fixture.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

// Runs the real `nexil` program in a sandbox and judges it by exit status or signal, output and
// the files it leaves. The fixture installs a small shell, snapshots it through the program itself
// and hands tests ready operands; a test then usually alters the live files, restores and
// compares. Two digests do the comparing: a strict one that proves nothing was touched, and a
// looser one that proves two trees have equal content. A fake control script logs how the shell
// was called, so tests can also tell when the restore got as far as stopping or restarting it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// Version and commit agree with the "1.0.0" and "abc1234" that makeSnapshot passes, the latter
// being the start of this commit. They have to stay in step, because a restore compares the saved
// identity with the snapshot, as the version mismatch case shows.
const std::string kVersionRecord = R"({"version":"1.0.0","commit":"abc1234def","installMode":"repo-copy"})";

// Every entry under `root`, links not followed: path, type, permission
// bits and, for files, inode, mtime and bytes. The lease file is the one
// thing a refused restore may leave behind.
std::string treeDigest(const fs::path& root, const std::vector<fs::path>& skip = {}) {
  std::string out;
  // A missing root gives an empty digest instead of the exception the iterator would throw, so a
  // tree that vanishes between two digests shows up as a difference.
  if (!fs::exists(root)) return out;
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    bool skipped = p.filename() == ".snapshot.lock";
    for (const auto& s : skip) skipped = skipped || p == s;
    if (skipped) {
      // `continue` alone would leave out just the directory's own line and still list its
      // children, since `skip` is matched against exact paths. is_directory follows links, hence
      // the extra test: the iterator does not descend into a link anyway.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself and not its target, so a file replaced by a link to an
    // identical file still changes the digest.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string line = fs::relative(p, root).string() + " " + std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) {
      // Inode and mtime expose a file that was rewritten with the same bytes: a temporary renamed
      // over it brings a new inode, a write in place a new mtime. Directories contribute just path
      // and mode, so an entry created and removed again inside one goes unnoticed.
      line += " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec) + " " + testkit::read_file(p);
    }
    lines.push_back(line);
  }
  // Directory iteration has no defined order, so without the sort two digests of the same tree
  // could differ.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Path, type, bits and bytes only: what a mirror must reproduce.
std::string contentDigest(const fs::path& root) {
  // Paths are taken relative to `root`, which lets a live directory be compared with its copy
  // inside the snapshot. An extra file adds a line, so equality also proves that nothing was left
  // over. The mode of `root` itself is not part of the result, and a missing root throws.
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string line = fs::relative(it->path(), root).string() + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) line += " " + testkit::read_file(it->path());
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(it->path()).string();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Fixture holding one sandboxed installation and the id of its latest snapshot. Tests that need
// other content in the snapshot change the files, remove `snaps_` and call makeSnapshot again,
// which replaces `id_`; operands built before that name the old snapshot.
class Restore : public testing::Test {
  public:
  // The order matters: controlScript writes the path in `control_` into the script that install
  // creates, and makeSnapshot can save only what install has already written.
  void SetUp() override {
    control_ = box_.root / "control.log";
    install();
    makeSnapshot();
  }

  // The shell's script records its arguments; `hang` makes it never end.
  std::string controlScript(bool hang) const {
    // `$*` joins the arguments with spaces, so one call gives one line, such as "stop -c " and the
    // runtime path, the form stop() and restart() expect. Appending keeps the order and number of
    // calls visible.
    std::string s = "#!/bin/bash\nprintf '%s\\n' \"$*\" >> '" + control_.string() + "'\n";
    // The log line is written before the hang, so a test can still see that the stop was
    // requested.
    if (hang) s += "exec sleep 600\n";
    return s;
  }

  // Overwrites its own files but removes nothing, so a test that needs a clean start must delete
  // the old trees first. The modes 0755 and 0600 matter too, as both digests include permission
  // bits.
  void install() {
    testkit::write_file(runtime_ / "shell.qml", "Shell {}\n");
    testkit::write_file(runtime_ / "scripts/nexil", controlScript(false), fs::perms(0755));
    testkit::write_file(runtime_ / "modules/bar.qml", "Bar { v: 1 }\n");
    testkit::write_file(runtime_ / "VERSION", "1.0.0\n");
    testkit::write_file(profile_ / "config.json", R"({"bar":{"top":true}})" "\n", fs::perms(0600));
    testkit::write_file(profile_ / "version.json", kVersionRecord);
    testkit::write_file(profile_ / "version", "1.0.0\n");
    testkit::write_file(box_.config / "niri/config.kdl", "layout {}\n");
    testkit::write_file(box_.config / "niri/config.d/binds.kdl", "binds {}\n");
    testkit::write_file(box_.state / "quickshell/user/desktop-items.json", "[]\n");
    testkit::write_file(pins_, R"({"parts":{}})");
    testkit::write_file(savedCli_, "#!/bin/sh\necho nexil-cli 1.0.0\n", fs::perms(0755));
    // REPO starts as an empty directory, which is what lets a later case delete it with a plain
    // fs::remove and put a link in its place.
    fs::create_directories(repo_);
    fs::create_directories(bin_);
  }

  // Creates the snapshot through the program, so the restore is tested against the layout the
  // program really writes. An ASSERT in here leaves just this helper: called from SetUp it keeps
  // the test body from running, but called from a test body it lets that body continue.
  void makeSnapshot() {
    Result r = box_.run("nexil", {"cli", "snapshot", "create", snaps_.string(), box_.config.string(),
                                  profile_.string(), box_.state.string(), box_.data.string(), pins_.string(),
                                  savedCli_.string(), "", "abc1234", "1.0.0", "manual", "", "", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The id is the first line of the output. Without a newline the entire output is taken, and
    // the directory check below then decides whether it names a snapshot.
    id_ = r.out.substr(0, r.out.find('\n'));
    ASSERT_TRUE(fs::is_directory(snaps_ / id_)) << r.out;
  }

  // Everything the snapshot holds changed afterwards, one way or another.
  void changeEverything() {
    // Covers an edited file, an added one and a removed one, since a mirror must handle all three.
    // Calling it again is harmless because fs::remove accepts a missing file, so loops use it to
    // undo the previous round's restore. It leaves scripts/nexil alone, so a test's own control
    // script survives it.
    testkit::write_file(runtime_ / "modules/bar.qml", "Bar { v: 2 }\n");
    testkit::write_file(runtime_ / "modules/new.qml", "New {}\n");
    testkit::write_file(profile_ / "config.json", R"({"bar":{"top":false}})" "\n", fs::perms(0600));
    fs::remove(profile_ / "version");
    testkit::write_file(box_.config / "niri/config.kdl", "layout { gaps 8; }\n");
    testkit::write_file(box_.config / "niri/config.d/extra.kdl", "extra {}\n");
    testkit::write_file(box_.state / "quickshell/user/desktop-items.json", R"([{"id":"clock"}])" "\n");
  }

  // Each destination as the snapshot has it.
  void expectRestored() {
    // The two directory trees are compared with the snapshot, while single files are compared with
    // the literals install wrote. The literals would also catch a snapshot that had itself been
    // altered to match a wrong result.
    const fs::path snap = snaps_ / id_;
    EXPECT_EQ(contentDigest(runtime_), contentDigest(snap / "nexil"));
    EXPECT_EQ(contentDigest(box_.config / "niri/config.d"), contentDigest(snap / "niri-config.d"));
    EXPECT_EQ(testkit::read_file(profile_ / "config.json"), R"({"bar":{"top":true}})" "\n");
    EXPECT_EQ(testkit::read_file(profile_ / "version.json"), kVersionRecord);
    EXPECT_EQ(testkit::read_file(profile_ / "version"), "1.0.0\n");
    EXPECT_EQ(testkit::read_file(box_.config / "niri/config.kdl"), "layout {}\n");
    EXPECT_EQ(testkit::read_file(box_.state / "quickshell/user/desktop-items.json"), "[]\n");
  }

  // The order is DIR ID CONFIG PROFILE STATE DATA PINS BIN REPO EXPECT AUTO CLI_DEST, and tests
  // change operands by index: 0 is DIR, 1 ID, 6 PINS, 8 REPO, 10 AUTO and 11 CLI_DEST. An operand
  // inserted in the middle would shift them all. EXPECT stays empty here.
  V args(const std::string& autoMode = "false", const std::string& cliDest = "") const {
    return {snaps_.string(), id_, box_.config.string(), profile_.string(), box_.state.string(),
            box_.data.string(), pins_.string(), bin_.string(), repo_.string(), "", autoMode, cliDest};
  }

  // `word` selects the command, so the verified variant and the usage errors go through the same
  // call with the same operands.
  Result restore(const V& operands, const testkit::RunOptions& opts = {},
                 const std::string& word = "snapshot-restore") const {
    V all = {"cli", word};
    all.insert(all.end(), operands.begin(), operands.end());
    return box_.run("nexil", all, opts);
  }

  // The hidden temporaries a restore makes beside what it writes (and in
  // `more`): none may outlive the run that made them.
  V hidden(const fs::path& more) const {
    // Looks at direct children only, not at deeper levels. The error_code turns a directory that
    // does not exist into an empty listing instead of an exception, and returning full paths makes
    // a failed comparison with V{} name the leftovers.
    V out;
    for (const fs::path& dir : {profile_, box_.config / "niri", box_.state / "quickshell/user", more}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".nexil-restore-") || name.starts_with(".nexil-preflight-")) {
          out.push_back(e.path().string());
        }
      }
    }
    return out;
  }

  // A log that does not exist reads as "", which is how tests state that the script never ran.
  std::string controlCalls() const { return fs::exists(control_) ? testkit::read_file(control_) : ""; }
  std::string stop() const { return "stop -c " + runtime_.string() + "\n"; }
  std::string restart() const { return "restart -c " + runtime_.string() + "\n"; }

  // Has to be declared before the paths below, because members are initialized in declaration
  // order and their initializers read `box_`.
  testkit::Sandbox box_;
  fs::path runtime_ = box_.config / "quickshell/nexil";
  fs::path profile_ = box_.config / "nexil";
  fs::path snaps_ = box_.state / "quickshell/snapshots";
  fs::path pins_ = box_.root / "prebuilt.json";
  fs::path repo_ = box_.root / "repo";
  fs::path bin_ = box_.home / ".local/bin";
  fs::path savedCli_ = box_.root / "cli/nexil";
  fs::path control_;
  std::string id_;
};

TEST_F(Restore, TheCheckPhaseRefusesAndChangesNothing) {
  // `arrange` gets its own copy of valid operands and may change them, the files on disk, or both,
  // so each case departs from a working restore in one respect.
  struct Case {
    const char* name;
    std::function<V(Restore&, V)> arrange;  // returns the operands
    std::string message;                  // empty: only that it failed with this prefix
    std::string contains = "";
  };
  // Resolved when a case runs and not when the table is built: the loop makes a new snapshot each
  // round, so `id_` may differ by then.
  auto snap = [](Restore& t) { return t.snaps_ / t.id_; };
  const Case cases[] = {
      {"relative DIR", [](Restore&, V a) { a[0] = "snapshots"; return a; },
       "rollback paths must be absolute: \"snapshots\""},
      {"empty PINS", [](Restore&, V a) { a[6] = ""; return a; }, "rollback paths must be absolute: \"\""},
      {"relative REPO", [](Restore&, V a) { a[8] = "repo"; return a; }, "rollback paths must be absolute: \"repo\""},
      {"id .", [](Restore&, V a) { a[1] = "."; return a; }, "invalid rollback identity or CLI destination"},
      {"id ..", [](Restore&, V a) { a[1] = ".."; return a; }, "invalid rollback identity or CLI destination"},
      {"id -x", [](Restore&, V a) { a[1] = "-x"; return a; }, "invalid rollback identity or CLI destination"},
      {"id a/b", [](Restore&, V a) { a[1] = "a/b"; return a; }, "invalid rollback identity or CLI destination"},
      {"relative CLI_DEST", [](Restore&, V a) { a[11] = "bin/nexil"; return a; },
       "invalid rollback identity or CLI destination"},
      {"id differs from snapshot.json",
       [&](Restore& t, V a) {
         // The copy is complete, but its snapshot.json still carries the original id, so only the
         // directory name disagrees.
         fs::copy(snap(t), t.snaps_ / "other-id", fs::copy_options::recursive);
         a[1] = "other-id";
         return a;
       },
       "invalid schema-2 rollback snapshot"},
      {"schema 1",
       [&](Restore& t, V a) {
         std::string meta = testkit::read_file(snap(t) / "snapshot.json");
         // The text `"schema": 2` is 11 characters long, which is the count replaced. Should the
         // program ever write it with other spacing, find gives npos and replace throws, so the
         // case cannot pass on an unchanged file.
         meta.replace(meta.find("\"schema\": 2"), 11, "\"schema\": 1");
         testkit::write_file(snap(t) / "snapshot.json", meta, fs::perms(0600));
         return a;
       },
       "invalid schema-2 rollback snapshot"},
      {"no installed-version.json",
       [&](Restore& t, V a) {
         fs::remove(snap(t) / "installed-version.json");
         return a;
       },
       "", "installed-version.json"},
      {"runtime linked to REPO",
       [](Restore& t, V a) {
         // The link can be created only once its name is free. REPO then resolves to the runtime
         // directory, so mirroring the snapshot into the runtime would overwrite the checkout.
         fs::remove(t.repo_);
         fs::create_directory_symlink(t.runtime_, t.repo_);
         return a;
       },
       "rollback refuses to overwrite a linked runtime checkout"},
      {"runtime holding .git",
       [](Restore& t, V a) {
         fs::create_directories(t.runtime_ / ".git");
         return a;
       },
       "rollback refuses to overwrite a runtime checkout"},
      {"snapshot inside the runtime",
       [&](Restore& t, V a) {
         // DIR alone changes, the id stays the same. The restore would be mirroring over the very
         // tree it reads from, and a mirror deletes whatever the source does not hold.
         fs::create_directories(t.runtime_ / ".snapshots");
         fs::copy(snap(t), t.runtime_ / ".snapshots" / t.id_, fs::copy_options::recursive);
         a[0] = (t.runtime_ / ".snapshots").string();
         return a;
       },
       "rollback snapshot overlaps the installed runtime"},
      {"legacy raw hub data",
       [&](Restore& t, V a) {
         fs::create_directories(snap(t) / "plugins");
         return a;
       },
       "legacy raw Hub data is not a native rollback snapshot"},
      {"package-managed install, manual mode",
       [](Restore& t, V a) {
         // The operands carry AUTO "false", and that is what gets this record refused; automatic
         // mode accepts a package-managed install.
         testkit::write_file(t.profile_ / "version.json", R"({"version":"1.0.0","installMode":"package-managed"})");
         return a;
       },
       "snapshot rollback is unavailable for package-managed installs"},
      {"package-manager strategy of the runtime's record",
       [](Restore& t, V a) {
         // The profile's own record still says repo-copy here, so the refusal has to come from the
         // record in the runtime, which also uses a different key.
         testkit::write_file(t.runtime_ / "version.json", R"({"update_strategy":"package-manager"})");
         return a;
       },
       "snapshot rollback is unavailable for package-managed installs"},
      {"version mismatch",
       [&](Restore& t, V a) {
         // The commit still matches the one the snapshot was made with, so a difference in the
         // version alone must be enough.
         testkit::write_file(snap(t) / "installed-version.json", R"({"version":"9.9.9","commit":"abc1234"})");
         return a;
       },
       "saved version identity does not match the snapshot"},
      {"link at CONFIG/quickshell/nexil",
       [](Restore& t, V a) {
         // The content is moved out and linked back, so each path below still reads the same. What
         // is refused is the link itself, not missing files.
         fs::rename(t.runtime_, t.box_.root / "real-runtime");
         fs::create_directory_symlink(t.box_.root / "real-runtime", t.runtime_);
         return a;
       },
       "", "rollback requires an actual directory: "},
      {"link at a destination",
       [](Restore& t, V a) {
         fs::rename(t.profile_ / "config.json", t.box_.root / "elsewhere.json");
         fs::create_symlink(t.box_.root / "elsewhere.json", t.profile_ / "config.json");
         return a;
       },
       "", "config.json"},
      {"hub checkpoint with items",
       [&](Restore& t, V a) {
         testkit::write_file(snap(t) / "hub/checkpoint.json",
                             R"({"schema":1,"registry":true,"items":{"clock":{"kind":"widget"}}})");
         return a;
       },
       "", "Hub checkpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore& t = *this;
    // A fresh installation and snapshot for each case.
    fs::remove_all(box_.home);
    // These lie beside the home directory, so removing that does not clear them. If REPO is still
    // the link of an earlier case, remove_all deletes the link and does not follow it.
    fs::remove_all(repo_);
    fs::remove_all(box_.root / "real-runtime");
    fs::remove(box_.root / "elsewhere.json");
    install();
    makeSnapshot();
    // Arranged before the digest is taken, so the case's own changes count as the state that the
    // refused restore must preserve.
    V operands = c.arrange(t, args());
    std::string before = treeDigest(box_.root, {box_.fakes});
    Result r = restore(operands);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, "snapshot-restore: " + c.message + "\n");
    }
    EXPECT_TRUE(r.err.starts_with("snapshot-restore: ")) << r.err;
    // An empty `contains` is found at position 0, so this line passes by itself for cases that
    // give the full message above.
    EXPECT_NE(r.err.find(c.contains), std::string::npos) << r.err;
    EXPECT_EQ(treeDigest(box_.root, {box_.fakes}), before);
    EXPECT_EQ(controlCalls(), "") << "the shell's script never ran";
  }
}

TEST_F(Restore, ManualRestoreOutsideAGraphicalSessionPutsEverythingBack) {
  changeEverything();
  const std::string snapBefore = treeDigest(snaps_ / id_);
  // Without both variables the restore counts as outside a graphical session: it still stops the
  // shell before replacing files, but does not start it again.
  Result r = restore(args(), {.env = {{"WAYLAND_DISPLAY", std::nullopt}, {"NIRI_SOCKET", std::nullopt}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restoring snapshot (native): " + id_ +
                       "\nNot in graphical session - shell restart skipped\nSnapshot restored\n");
  EXPECT_EQ(controlCalls(), stop());
  expectRestored();
  EXPECT_FALSE(fs::exists(runtime_ / "modules/new.qml")) << "a rollback is an exact mirror";
  EXPECT_FALSE(fs::exists(box_.config / "niri/config.d/extra.kdl"));
  EXPECT_EQ(treeDigest(snaps_ / id_), snapBefore) << "the snapshot itself is untouched";
}

// A config.kdl kept as a link by a dotfile manager is the user's: the
// link and what it leads to stay, one line says so, the rest comes back.
TEST_F(Restore, ALinkedNiriConfigurationIsLeftAsItIs) {
  // Has to come before the link is made, since it writes config.kdl itself.
  changeEverything();
  const fs::path kept = box_.home / "dotfiles/niri/config.kdl";
  // This text matches neither the snapshot's "layout {}" nor the "gaps 8" of changeEverything, so
  // a write through the link from either side would show.
  testkit::write_file(kept, "layout { gaps 24; }\n");
  fs::remove(box_.config / "niri/config.kdl");
  fs::create_symlink(kept, box_.config / "niri/config.kdl");
  Result r = restore(args(), {.env = {{"WAYLAND_DISPLAY", std::nullopt}, {"NIRI_SOCKET", std::nullopt}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restoring snapshot (native): " + id_ + "\nLeft the linked niri configuration as it is: " +
                       (box_.config / "niri/config.kdl").string() +
                       "\nNot in graphical session - shell restart skipped\nSnapshot restored\n");
  ASSERT_TRUE(fs::is_symlink(box_.config / "niri/config.kdl"));
  EXPECT_EQ(fs::read_symlink(box_.config / "niri/config.kdl"), kept);
  EXPECT_EQ(testkit::read_file(kept), "layout { gaps 24; }\n");
  EXPECT_EQ(testkit::read_file(profile_ / "config.json"), R"({"bar":{"top":true}})" "\n");
  // expectRestored cannot be used here, because it wants the snapshot's config.kdl back; the other
  // destinations are checked one by one instead.
  EXPECT_EQ(contentDigest(runtime_), contentDigest(snaps_ / id_ / "nexil"));
  EXPECT_EQ(contentDigest(box_.config / "niri/config.d"), contentDigest(snaps_ / id_ / "niri-config.d"));
  EXPECT_EQ(testkit::read_file(box_.state / "quickshell/user/desktop-items.json"), "[]\n");
}

TEST_F(Restore, ModesDecideTheRestartAndTheClosingLines) {
  struct Case {
    const char* name;
    std::string autoMode;
    std::map<std::string, std::optional<std::string>> env;
    std::string tail;
    bool restarted;
  };
  // In manual mode either variable is enough for a restart: the second case has an empty
  // WAYLAND_DISPLAY and still restarts because of the socket. Automatic mode neither restarts nor
  // prints closing lines, with or without a session.
  const Case cases[] = {
      {"manual in a graphical session", "false", {{"WAYLAND_DISPLAY", "wayland-1"}, {"NIRI_SOCKET", std::nullopt}},
       "Snapshot restored\n", true},
      {"manual with niri's socket only", "false", {{"WAYLAND_DISPLAY", ""}, {"NIRI_SOCKET", "/run/niri.sock"}},
       "Snapshot restored\n", true},
      {"automatic", "true", {{"WAYLAND_DISPLAY", "wayland-1"}}, "", false},
      {"automatic outside a session", "true", {{"WAYLAND_DISPLAY", std::nullopt}, {"NIRI_SOCKET", std::nullopt}}, "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script appends to its log, so without this the calls of the previous round would be
    // counted again.
    fs::remove(control_);
    changeEverything();
    Result r = restore(args(c.autoMode), {.env = c.env});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Restoring snapshot (native): " + id_ + "\n" + c.tail);
    EXPECT_EQ(controlCalls(), c.restarted ? stop() + restart() : stop());
    expectRestored();
  }
}

TEST_F(Restore, APackageManagedInstallIsRestoredInAutomaticMode) {
  // Spelled with other key and value names than the record in the refusal table; both spellings
  // mark a package-managed install.
  testkit::write_file(profile_ / "version.json", R"({"version":"1.0.0","install_mode":"package-manager"})");
  // The refusal shows that the record is recognized, so the success that follows is due to the
  // mode. The restore then replaces the record itself with the saved one.
  Result manual = restore(args("false"));
  EXPECT_EQ(manual.status, 1);
  Result r = restore(args("true"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(profile_ / "version.json"), kVersionRecord);
}

TEST_F(Restore, AShellThatDoesNotStopChangesNothing) {
  testkit::write_file(runtime_ / "scripts/nexil", controlScript(true), fs::perms(0755));
  changeEverything();
  // The log is left out because the hanging script still writes its stop line; anything else that
  // changes counts as a failure.
  std::string before = treeDigest(box_.root, {box_.fakes, control_});
  auto start = std::chrono::steady_clock::now();
  // The script would sleep for 600 seconds and the limit is set to 400 ms, so ending within the
  // generous 10 seconds shows that the limit cut the wait short.
  Result r = restore(args(), {.env = {{"NEXIL_TEST_SHELL_CONTROL_MS", "400"}}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Restoring snapshot (native): " + id_ + "\n");
  EXPECT_EQ(r.err, "snapshot-restore: could not stop the shell before rollback: context deadline exceeded\n");
  EXPECT_EQ(controlCalls(), stop());
  EXPECT_EQ(treeDigest(box_.root, {box_.fakes, control_}), before);
}

// What the shell's stop changes under the restore is noticed before
// anything is replaced.
TEST_F(Restore, WhatChangedWhileTheShellStoppedEndsTheRestore) {
  struct Case {
    const char* name;
    std::string onStop;  // shell text run by the script's stop
    std::string message;
  };
  const fs::path snap = snaps_ / id_;
  // The first case changes nothing but a timestamp. The other two move the directory away and put
  // an identical copy at the same path, so neither name nor content gives it away; the restore has
  // to notice that it is a different directory.
  const Case cases[] = {
      {"links file touched", "touch '" + (snap / "prebuilt-links").string() + "'\n",
       "snapshot runtime links changed meanwhile"},
      {"runtime replaced",
       "mv '" + runtime_.string() + "' '" + runtime_.string() + ".old' && cp -a '" + runtime_.string() + ".old' '" +
           runtime_.string() + "'\n",
       "rollback directory changed meanwhile: " + runtime_.string()},
      {"snapshot replaced",
       "mv '" + snap.string() + "' '" + snap.string() + ".old' && cp -a '" + snap.string() + ".old' '" +
           snap.string() + "'\n",
       "rollback directory changed meanwhile: " + snap.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `mv` into an existing ".old" directory would move the source inside it instead of renaming
    // it, so leftovers must go before the next round. For the snapshot the original is moved back;
    // for the runtime the copy is kept.
    fs::remove_all(runtime_.string() + ".old");
    if (fs::exists(snap.string() + ".old")) {
      fs::remove_all(snap);
      fs::rename(snap.string() + ".old", snap);
    }
    // The stop is logged first and the change made afterwards, while the restore waits for the
    // script. That places the change after the check phase and before the first replacement.
    testkit::write_file(runtime_ / "scripts/nexil",
                        controlScript(false) + "if [ \"$1\" = stop ]; then\n" + c.onStop + "fi\n",
                        fs::perms(0755));
    changeEverything();
    Result r = restore(args());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "snapshot-restore: " + c.message + "\n");
    EXPECT_EQ(testkit::read_file(runtime_ / "modules/bar.qml"), "Bar { v: 2 }\n") << "nothing replaced";
    EXPECT_EQ(testkit::read_file(profile_ / "config.json"), R"({"bar":{"top":false}})" "\n");
  }
}

TEST_F(Restore, TheSavedProgramReplacesTheInstalledOneOnlyWhenAsked) {
  // The installed program says 2.0.0 and the saved one 1.0.0, so the content tells which is in
  // place. An empty CLI_DEST must leave it alone even though the snapshot holds a saved program.
  const fs::path dest = box_.data / "nexil/cli/nexil";
  testkit::write_file(dest, "#!/bin/sh\necho nexil-cli 2.0.0\n", fs::perms(0755));
  Result without = restore(args("true", ""));
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(testkit::read_file(dest), "#!/bin/sh\necho nexil-cli 2.0.0\n");

  Result r = restore(args("true", dest.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dest), "#!/bin/sh\necho nexil-cli 1.0.0\n");
  // The stage is made in the destination's own directory, so that is where a forgotten one would
  // be found.
  for (const auto& e : fs::directory_iterator(dest.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-preflight")) << "the stage is removed";
  }
}

TEST_F(Restore, UsageAndProbes) {
  struct Case {
    std::string word;
    V operands;
    int status;
    std::string out, err;
  };
  V good = args();
  // `autoFalse` needs no edit, since args() already gives AUTO as "false". That value is valid for
  // the plain command but refused by the verified one.
  V yes = good, upper = good, autoFalse = good;
  yes[10] = "yes";
  upper[10] = "TRUE";
  const std::string usage =
      "snapshot-restore: expected DIR ID CONFIG PROFILE STATE DATA PINS BIN REPO EXPECT AUTO CLI_DEST\n";
  const std::string verifiedUsage = "snapshot-restore-verified: expected automatic restore\n";
  // AUTO must be spelled exactly: "yes" and "TRUE" are usage errors. So are 11 operands instead of
  // 12, and a probe with an extra word. Usage errors exit with 2, whereas a refusal by the check
  // phase exits with 1.
  const Case cases[] = {
      {"snapshot-restore", {"--probe"}, 0, "snapshot-restore-v1\n", ""},
      {"snapshot-restore-verified", {"--probe"}, 0, "snapshot-restore-verified-v1\n", ""},
      {"snapshot-restore", {"--probe", "x"}, 2, "", usage},
      {"snapshot-restore", {}, 2, "", usage},
      {"snapshot-restore", yes, 2, "", usage},
      {"snapshot-restore", upper, 2, "", usage},
      {"snapshot-restore", V(good.begin(), good.end() - 1), 2, "", usage},
      {"snapshot-restore-verified", autoFalse, 2, "", verifiedUsage},
      {"snapshot-restore-verified", {"--probe", "x"}, 2, "", verifiedUsage},
  };
  changeEverything();
  std::string before = treeDigest(box_.root, {box_.fakes});
  for (const Case& c : cases) {
    Result r = restore(c.operands, {}, c.word);
    EXPECT_EQ(r.status, c.status) << c.word << " " << c.operands.size();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(treeDigest(box_.root, {box_.fakes}), before);
  EXPECT_EQ(controlCalls(), "");
}

// The restore, then the shell's user service restarted and judged by what
// the new instance printed.
TEST_F(Restore, TheVerifiedRestoreReturnsTheRestartsVerdict) {
  struct Case {
    const char* name;
    bool socket;
    std::string says;
    int status;
  };
  // Status 0 means the new instance reported its configuration loaded, 1 that it reported a
  // failure, and 2 that no manager could be asked. The files are restored in all three rounds, so
  // a nonzero status here speaks of the restart and not of the restore.
  const Case cases[] = {
      {"loaded", true, "Configuration Loaded\n[Plugins] family core loading\n[Plugins] family core loaded\n", 0},
      {"failed", true, "start\nFailed to load configuration\n  at shell.qml:3\n", 1},
      {"no manager to ask", false, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Sandbox& box = box_;
    fakesystemctl::Manager mgr(box, {.socket = c.socket});
    mgr.setEnvironment({{"HOME", box.home.string()}, {"PATH", "/usr/bin:/bin"}});
    testkit::write_file(box.home / "says", c.says);
    // Prints the text of the case and then stays alive like a real shell would. It finds that text
    // through HOME, which is why the manager's environment is set above.
    testkit::write_file(box.root / "shell.sh", "#!/bin/sh\ncat \"$HOME/says\"\nexec sleep 60\n", fs::perms(0755));
    testkit::write_file(mgr.unitDir() / "nexil.service",
                        "[Service]\nExecStart=" + (box.root / "shell.sh").string() + "\nKillMode=process\n");
    // The unit file was written after the manager started, so it has to be reloaded to know the
    // service. With no socket there is nothing to ask.
    if (c.socket) {
      ASSERT_EQ(mgr.reload().status, 0);
    }
    fs::remove(control_);
    changeEverything();
    V operands = args("true");
    Result r = restore(operands, {.timeout = 60s}, "snapshot-restore-verified");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Restoring snapshot (native): " + id_ + "\n")) << r.out;
    // The control script sees only the stop, because this command restarts the shell through its
    // user service.
    EXPECT_EQ(controlCalls(), stop());
    expectRestored();
    fs::remove(mgr.unitDir() / "nexil.service");
  }
}

// A restore stopped dead after each change step: every published file is
// whole, the snapshot untouched, and the same restore run again finishes.
TEST_F(Restore, KilledAfterAnyStepTheSameRestoreCompletesIt) {
  // Each value names a step at which NEXIL_TEST_FAULT ends the program. With no signal named it
  // dies by SIGKILL, which cannot be caught, so no cleanup code runs.
  const std::string points[] = {"restore-stop:1",   "restore-hub:1",   "restore-runtime:1", "restore-integration:1",
                                "restore-config:1", "restore-config:2", "restore-niri:1",    "restore-links:1",
                                "restore-state:1",  "restore-state:2",  "restore-state:3",   "restore-cli:1"};
  const fs::path dest = box_.data / "nexil/cli/nexil";
  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    // The second restore of the previous round has put everything back, so the files must be made
    // to differ again or the kill would interrupt a restore with nothing to replace.
    changeEverything();
    testkit::write_file(dest, "#!/bin/sh\necho nexil-cli 2.0.0\n", fs::perms(0755));
    const std::string snapBefore = treeDigest(snaps_ / id_);
    Result killed = restore(args("false", dest.string()), {.env = {{"NEXIL_TEST_FAULT", point}}});
    EXPECT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
    // Either the old or the new content is acceptable, as the kill may fall on either side of a
    // file's replacement. A truncated or mixed file matches neither.
    struct Whole {
      fs::path path;
      std::vector<std::string> either;
    };
    const Whole files[] = {
        {profile_ / "config.json", {R"({"bar":{"top":true}})" "\n", R"({"bar":{"top":false}})" "\n"}},
        {box_.config / "niri/config.kdl", {"layout {}\n", "layout { gaps 8; }\n"}},
        {box_.state / "quickshell/user/desktop-items.json", {"[]\n", R"([{"id":"clock"}])" "\n"}},
        {dest, {"#!/bin/sh\necho nexil-cli 1.0.0\n", "#!/bin/sh\necho nexil-cli 2.0.0\n"}},
    };
    for (const Whole& f : files) {
      std::string now = testkit::read_file(f.path);
      EXPECT_TRUE(now == f.either[0] || now == f.either[1]) << f.path << ": " << now;
    }
    EXPECT_EQ(treeDigest(snaps_ / id_), snapBefore);

    Result again = restore(args("false", dest.string()));
    ASSERT_EQ(again.status, 0) << again.err;
    expectRestored();
    EXPECT_EQ(testkit::read_file(dest), "#!/bin/sh\necho nexil-cli 1.0.0\n");
    // Checked only after the second run: a killed program cannot remove its temporaries, so
    // clearing them falls to the next restore.
    EXPECT_EQ(hidden(dest.parent_path()), V{}) << "what the killed run left is gone";
  }
}

// Interrupted at a step (Ctrl+C, SIGTERM, a closed terminal): the restore
// stops there, removes its stage of the program and its temporaries, and
// ends by the signal; run again, it completes as if never interrupted.
TEST_F(Restore, InterruptedAtAStepTheRestoreCleansUpAndTheNextRunCompletesIt) {
  struct Case {
    std::string point, signal;
    int sig;
  };
  const Case cases[] = {
      {"restore-stop:1", "INT", SIGINT},
      {"restore-runtime:1", "TERM", SIGTERM},
      {"restore-config:1", "HUP", SIGHUP},
      {"restore-state:2", "TERM", SIGTERM},
  };
  const fs::path dest = box_.data / "nexil/cli/nexil";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    changeEverything();
    testkit::write_file(dest, "#!/bin/sh\necho nexil-cli 2.0.0\n", fs::perms(0755));
    // NEXIL_TEST_FAULT_SIGNAL replaces the default SIGKILL with a signal the program can handle.
    Result stopped = restore(args("false", dest.string()),
                             {.env = {{"NEXIL_TEST_FAULT", c.point}, {"NEXIL_TEST_FAULT_SIGNAL", c.signal}}});
    // The program must die by the signal and not turn it into an exit status, so that whoever
    // started it can see it was interrupted.
    EXPECT_EQ(stopped.signal, c.sig) << stopped.status << stopped.out << stopped.err;
    // Checked before the second run, unlike after a SIGKILL: here the interrupted program has to
    // clean up by itself.
    EXPECT_EQ(hidden(dest.parent_path()), V{});
    // The chosen points all come before the step that replaces the program, so the installed 2.0.0
    // must still be there.
    EXPECT_EQ(testkit::read_file(dest), "#!/bin/sh\necho nexil-cli 2.0.0\n") << "stopped before the program";

    Result again = restore(args("false", dest.string()));
    ASSERT_EQ(again.status, 0) << again.err;
    expectRestored();
    EXPECT_EQ(testkit::read_file(dest), "#!/bin/sh\necho nexil-cli 1.0.0\n");
    EXPECT_EQ(hidden(dest.parent_path()), V{});
  }
}

// The process group killed with SIGKILL while rsync is halfway through a
// large file of the runtime.
TEST_F(Restore, KilledWhileTheRuntimeIsCopiedTheSameRestoreCompletesIt) {
  // 128u << 20 is 134,217,728 bytes, large enough that the copy takes a while and the polling
  // below can catch it under way.
  const std::string big(128u << 20, 'a');
  testkit::write_file(runtime_ / "assets/big.bin", big);
  // The snapshot from SetUp does not hold the large file, so a new one is made and `id_` then
  // names it.
  fs::remove_all(snaps_);
  makeSnapshot();
  std::string changed = big;
  // One byte in the middle differs while the length stays the same, so a copy that stopped halfway
  // cannot pass for either version.
  changed[changed.size() / 2] = 'b';
  testkit::write_file(runtime_ / "assets/big.bin", changed);
  changeEverything();

  // Started by hand because restore() returns only when the program has ended, and this test has
  // to kill it while it runs.
  std::vector<std::string> argv = {(testkit::bin_dir() / "nexil").string(), "cli", "snapshot-restore"};
  for (const auto& a : args()) argv.push_back(a);
  std::vector<std::string> envs;
  for (const auto& [k, v] : box_.env) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  // These hold bare pointers into `argv` and `envs`, so neither vector may change between here and
  // the spawn. Both lists end with a null pointer, as exec requires.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child the leader of a new group whose id is its pid. kill(-pid) then
  // reaches the program and the children that stayed in its group, but not the test itself.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, cargv[0], &files, &attr, cargv.data(), cenv.data()), 0);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);

  // rsync writes the new copy beside the old one, under a dotted name.
  bool caught = false;
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!caught && std::chrono::steady_clock::now() < until) {
    for (const auto& e : fs::directory_iterator(runtime_ / "assets")) {
      // A size above zero means bytes have already been written, so the kill lands during the copy
      // and not before it.
      if (e.path().filename().string().starts_with(".big.bin.") && fs::file_size(e.path()) > 0) caught = true;
    }
    if (!caught) std::this_thread::sleep_for(1ms);
  }
  ::kill(-pid, SIGKILL);
  // The child is killed and reaped before the assertion, so a failed test leaves no zombie behind.
  // WIFSIGNALED also proves that the program was still running: had it finished earlier, the
  // status would show a normal exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(caught) << "rsync was never seen copying";
  EXPECT_TRUE(WIFSIGNALED(status));
  // A copy started in a session of its own may outlive the group: wait
  // until nothing writes into the runtime any more.
  for (int i = 0; i < 600; ++i) {
    bool busy = false;
    for (const auto& e : fs::directory_iterator("/proc")) {
      // read_file, not an istreambuf_iterator: a process that ends while it
      // is read makes libstdc++ throw ESRCH out of the iterator.
      std::string line = testkit::read_file(e.path() / "cmdline");
      // Arguments in cmdline are separated by NUL bytes, which std::string keeps, so the search
      // sees the entire line. Requiring the sandbox's runtime path spares an rsync that belongs to
      // something else.
      if (line.starts_with("rsync") && line.find(runtime_.string()) != std::string::npos) {
        busy = true;
        ::kill(std::stoi(e.path().filename().string()), SIGKILL);
      }
    }
    // Leaves after the first pass that finds no such process. The sleeps add up to at most 600
    // times 10 ms, about 6 seconds.
    if (!busy) break;
    std::this_thread::sleep_for(10ms);
  }
  std::string now = testkit::read_file(runtime_ / "assets/big.bin");
  EXPECT_TRUE(now == big || now == changed) << "the file is whole";

  // An abandoned ".big.bin." temporary would add a line to the runtime's digest, so expectRestored
  // also proves that the second run removed it.
  Result again = restore(args());
  ASSERT_EQ(again.status, 0) << again.err;
  expectRestored();
}

// The profile and the state on a small file system that the new
// config.json does not fit: the restore stops with the system's error and
// the file stays as it was.
TEST_F(Restore, AFullDiskStopsTheRestoreAndLosesNothing) {
  // `unshare -rm` gives the script root inside its own user and mount namespaces, which it needs
  // to mount a tmpfs without real privileges. Where that is not possible the test fails openly
  // instead of being skipped.
  if (testkit::run_process("/usr/bin/unshare", {"unshare", "-rm", "true"}, box_.env, {}).status != 0) {
    GTEST_FAIL() << "unshare -rm is not available";
  }
  // A snapshot whose config.json is larger than the small file system.
  testkit::write_file(profile_ / "config.json", "{\"big\":\"" + std::string(600 << 10, 'x') + "\"}\n",
                      fs::perms(0600));
  // The snapshot must hold the large config.json: 600 << 10 is 614,400 characters of filler
  // against a file system of 512k, or 524,288 bytes.
  fs::remove_all(snaps_);
  makeSnapshot();
  testkit::write_file(profile_ / "config.json", R"({"small":true})" "\n", fs::perms(0600));
  changeEverything();
  // changeEverything has just written its own config.json, so the small one is put back last for
  // the check at the end to recognize.
  testkit::write_file(profile_ / "config.json", R"({"small":true})" "\n", fs::perms(0600));

  // The tmpfs covers the profile only inside the namespace, so its files are saved first and
  // copied in after the mount. `set -e` stops on a failed preparation; it is switched off before
  // the restore, whose failure is expected and still has to be reported.
  std::string cmd = "set -e\n"
                    "p='" + profile_.string() + "'\n"
                    "cp -a \"$p\" \"$p.saved\"\n"
                    "mount -t tmpfs -o size=512k tmpfs \"$p\"\n"
                    "cp -a \"$p.saved/.\" \"$p/\"\n"
                    "set +e\n"
                    "\"$@\"\n"
                    "echo \"status=$?\"\n"
                    "echo \"config=$(cat \"$p/config.json\")\"\n"
                    "ls -A \"$p\"\n";
  // The second "bash" becomes $0 of the script, so "$@" is exactly the restore command and its
  // operands.
  V all = {"unshare", "-rm", "bash", "-c", cmd, "bash", (testkit::bin_dir() / "nexil").string(), "cli",
           "snapshot-restore"};
  for (const auto& a : args()) all.push_back(a);
  Result r = testkit::run_process("/usr/bin/unshare", all, box_.env, {});
  // The saved copy lies beside the mount on the real file system, so it outlives the namespace and
  // has to be removed here.
  fs::remove_all(profile_.string() + ".saved");
  // The exit status of the process is that of the final `ls`, so the restore's own status is read
  // from the line the script printed.
  EXPECT_NE(r.out.find("status=1\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("snapshot-restore: write "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("config={\"small\":true}\n"), std::string::npos) << r.out;
  // `ls -A` lists dotted names too, so a temporary left in the full profile would appear in this
  // output.
  EXPECT_EQ(r.out.find(".nexil-restore-"), std::string::npos) << "the temporary is removed: " << r.out;
}

// The whole road: what `nexil backup -y` saved, `nexil rollback --yes`
// puts back byte for byte, files made after the backup included.
TEST(RollbackNative, PutsBackWhatTheBackupSaved) {
  testkit::Sandbox box;
  backupfix::Install install(box);
  const fs::path profile = box.config / "nexil";
  testkit::write_file(install.runtime / "modules/bar.qml", "Bar {}\n");
  testkit::write_file(profile / "config.json", R"({"bar":{"top":true}})" "\n", fs::perms(0600));
  testkit::write_file(box.config / "niri/config.kdl", "layout {}\n");
  testkit::write_file(box.config / "niri/config.d/binds.kdl", "binds {}\n");
  testkit::write_file(box.state / "quickshell/user/desktop-items.json", "[]\n");
  // Taken before the backup, so the result is measured against the original installation and not
  // against what the snapshot happens to contain.
  const std::string runtimeBefore = contentDigest(install.runtime);
  // Covers the entire niri directory, so it checks both the edited config.kdl and the return of
  // the deleted binds.kdl.
  const std::string niriBefore = contentDigest(box.config / "niri");
  const std::string versionBefore = testkit::read_file(profile / "version.json");
  Result backup = box.run("nexil", {"backup", "-y", "-q"});
  ASSERT_EQ(backup.status, 0) << backup.err;

  testkit::write_file(install.runtime / "modules/bar.qml", "Bar { edited: true }\n");
  testkit::write_file(install.runtime / "modules/later.qml", "Later {}\n");
  testkit::write_file(profile / "config.json", R"({"bar":{"top":false}})" "\n", fs::perms(0600));
  testkit::write_file(box.config / "niri/config.kdl", "layout { gaps 4; }\n");
  fs::remove(box.config / "niri/config.d/binds.kdl");
  testkit::write_file(box.state / "quickshell/user/desktop-items.json", R"([{"id":"clock"}])" "\n");

  Result r = box.run("nexil", {"rollback", "--yes"},
                     {.env = {{"WAYLAND_DISPLAY", std::nullopt}, {"NIRI_SOCKET", std::nullopt}}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Only the end is compared, which leaves room for lines that `rollback` prints before the
  // restore's closing ones.
  EXPECT_TRUE(r.out.ends_with("Not in graphical session - shell restart skipped\nSnapshot restored\n")) << r.out;
  // later.qml did not exist when this digest was taken, so equality also requires that the
  // rollback deleted it.
  EXPECT_EQ(contentDigest(install.runtime), runtimeBefore);
  EXPECT_EQ(contentDigest(box.config / "niri"), niriBefore);
  EXPECT_EQ(testkit::read_file(profile / "config.json"), R"({"bar":{"top":true}})" "\n");
  EXPECT_EQ(testkit::read_file(profile / "version.json"), versionBefore);
  EXPECT_EQ(testkit::read_file(box.state / "quickshell/user/desktop-items.json"), "[]\n");
}

}  // namespace
