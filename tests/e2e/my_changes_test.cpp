// `nexil my-changes` over hand-made preserved sets: the listing when it
// does not run on a terminal, and on a real one (tmux) the menu's restore,
// open and delete, with sets swapped behind its back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Each test arranges preserved sets in a sandbox, runs the built nexil and compares its output,
// its exit status and the files it leaves behind. The plain fixture runs the command directly,
// while the tmux one starts it in a pane and steers it by waiting for a question and then sending
// keys. Sandbox and pane belong to the whole test, so a test that starts the command more than
// once removes the old status file and kills the tmux server between rounds.
const std::string kSet = "20250301-140509-000000001";

// The preserved sets of a sandbox, and an installed runtime to restore to.
struct Sets {
  explicit Sets(testkit::Sandbox& box) : box(box) { fakeqs::noSystemRuntimes(box); }

  // A set with `files` (path → content) and its mtime at `seconds`.
  fs::path make(const std::string& name, time_t seconds, const std::map<std::string, std::string>& files = {}) const {
    const fs::path dir = folder / name;
    fs::create_directories(dir);
    for (const auto& [path, text] : files) testkit::write_file(dir / path, text);
    // Comes last: creating an entry in the folder sets its mtime to the present, which would undo
    // the chosen time.
    touch(dir, seconds);
    return dir;
  }

  // Stamps access and modification time alike, and a link itself, not its target. ASSERT_EQ needs
  // a function returning void, and on failure it leaves this function alone: make() would still go
  // on and return the folder.
  static void touch(const fs::path& p, time_t seconds, long nanos = 0) {
    const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }

  // The two counts are what a listing label shows: metadata(2, 1) becomes "(2 modified, 1 added)".
  static std::string metadata(int modified, int added) {
    return R"({"preserved_at": "2025-03-01T14:05:09+01:00", "modified_count": )" + std::to_string(modified) +
           R"(, "additions_count": )" + std::to_string(added) + "}\n";
  }

  // The "// installed" texts tell an untouched runtime file from a restored one, which reads "//
  // mine" or "// added". Without a version record no version.json is written at all.
  void runtimeInstalled(const std::string& versionRecord = "") const {
    testkit::write_file(runtime / "shell.qml", "// installed\n");
    testkit::write_file(runtime / "modules/Bar.qml", "// installed bar\n");
    if (!versionRecord.empty()) testkit::write_file(runtime / "version.json", versionRecord);
  }

  // Must stay ahead of folder and runtime, since members are initialised in order of declaration
  // and both are built from it. It is a reference, so the sandbox has to outlive this object.
  testkit::Sandbox& box;
  fs::path folder = box.state / "quickshell/user-mods";
  fs::path runtime = box.config / "quickshell/nexil";
};

// The sandbox is declared before the sets because they refer to it while they are built and
// afterwards.
class MyChanges : public testing::Test {
 protected:
  testkit::Sandbox box;
  Sets sets{box};
};

// The times fall from 900 to 200 as the names rise from a to h, so each row has a fixed place, and
// each set brings a different state of metadata.json. A set whose metadata cannot be used stays in
// the listing and just loses its label.
TEST_F(MyChanges, ListingOffATerminalIsNewestFirstWithLabelsFromReadableMetadata) {
  // Valid metadata with counts used nowhere else: if the link in g-linked were followed, its row
  // would read "(9 modified, 9 added)".
  const fs::path outside = box.root / "elsewhere.json";
  testkit::write_file(outside, Sets::metadata(9, 9));
  std::string justUnder = Sets::metadata(4, 5);
  // Padding with spaces keeps the JSON valid, so size alone decides. This one ends at 1048575
  // bytes and is labelled; the next, at 1048576 bytes, is not.
  justUnder.append((1u << 20) - 1 - justUnder.size(), ' ');
  std::string atLimit = Sets::metadata(6, 7);
  atLimit.append((1u << 20) - atLimit.size(), ' ');

  sets.make("a-labelled", 900, {{"metadata.json", Sets::metadata(2, 1)}});
  sets.make("b-under-limit", 800, {{"metadata.json", justUnder}});
  sets.make("c-at-limit", 700, {{"metadata.json", atLimit}});
  sets.make("d-not-json", 600, {{"metadata.json", "{\"modified_count\": 1,"}});
  sets.make("e-wrong-type", 500, {{"metadata.json", R"({"modified_count": "two"})"}});
  sets.make("f-missing", 400, {{"shell.qml", "x"}});
  // Built by hand because make() writes regular files only. The touch has to follow the link's
  // creation, which changes the folder's mtime.
  fs::create_directories(sets.folder / "g-linked");
  fs::create_symlink(outside, sets.folder / "g-linked/metadata.json");
  Sets::touch(sets.folder / "g-linked", 300);
  fs::create_directories(sets.folder / "h-directory/metadata.json");
  Sets::touch(sets.folder / "h-directory", 200);
  // Equal times: descending names.
  sets.make("tie-a", 100);
  // Made in the order a, c, b, so that neither the order of creation nor its reverse happens to
  // give the expected c, b, a.
  sets.make("tie-c", 100);
  sets.make("tie-b", 100);
  // Not sets: hidden folders, files, links to folders.
  sets.make(".user-mods-123", 2000);
  testkit::write_file(sets.folder / "notes.txt", "x");
  // Leads to a perfectly good set, so a listing that followed links would gain a z-link row.
  fs::create_directory_symlink(sets.folder / "a-labelled", sets.folder / "z-link");

  const std::string want =
      "Your Preserved Modifications\n"
      "a-labelled (2 modified, 1 added)\n"
      "b-under-limit (4 modified, 5 added)\n"
      "c-at-limit\n"
      "d-not-json\n"
      "e-wrong-type\n"
      "f-missing\n"
      "g-linked\n"
      "h-directory\n"
      "tie-c\n"
      "tie-b\n"
      "tie-a\n";
  // The three ways to the command.
  for (const V& words : {V{"my-changes"}, V{"setup", "my-changes"}, V{"cli", "my-changes"}}) {
    testkit::Result r = box.run("nexil", words);
    EXPECT_EQ(r.status, 0) << words[0] << r.err;
    EXPECT_EQ(r.out, want) << words[0];
    EXPECT_EQ(r.err, "") << words[0];
  }
}

// A missing folder and one without any real set both count as nothing preserved and succeed; a
// folder that cannot be read as one is an error.
TEST_F(MyChanges, NothingToListAndArguments) {
  testkit::Result r = box.run("nexil", {"my-changes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No preserved modifications found.\n");

  sets.make(".user-mods-1", 10, {{"shell.qml", "x"}});
  testkit::write_file(sets.folder / "stray", "x");
  r = box.run("nexil", {"my-changes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No preserved modifications found.\n");

  // With a regular file at the folder's path the listing itself fails, which must give status 1
  // and a message, not the line for an empty listing.
  fs::remove_all(sets.folder);
  testkit::write_file(sets.folder, "not a folder");
  r = box.run("nexil", {"my-changes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("nexil my-changes: ")) << r.err;
  EXPECT_EQ(r.out, "");

  // The folder is still a plain file here, yet only the usage line appears, with status 2: the
  // arguments are judged before the folder matters.
  r = box.run("nexil", {"my-changes", "anything"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Usage: nexil my-changes\n");
}

// Drives the menu the way a user would: start() launches the command, answer() and the choose
// helpers wait for a question before they type, and status() gives the exit code once the command
// has ended.
class MyChangesTmux : public MyChanges {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without tmux fails
    // here with the reason and not at some later wait.
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  }

  testkit::Result tmux(const V& args) { return term.tmux(args); }

  void start(std::map<std::string, std::string> extra = {}) {
    // Works on a copy, so values in extra replace those of the sandbox for this one start and
    // later starts do not see them.
    std::map<std::string, std::string> env = box.env;
    for (auto& [k, v] : extra) env[k] = v;
    testkit::Result r = term.start({(testkit::bin_dir() / "nexil").string(), "my-changes"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The whole history, wrapped lines joined: long paths stay whole.
  std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}).out; }

  // Looks every 50 ms and returns the last screen even when the limit has passed, so a caller that
  // depends on the text must check for it. The search covers the history too: a question that was
  // already shown is found at once.
  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string s = screen();
    while (s.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      s = screen();
    }
    return s;
  }

  // An empty result equals no number, so ASSERT_EQ(status(), 0) also fails when no exit code was
  // obtained.
  std::optional<int> status(std::chrono::milliseconds limit = 15s) { return term.waitStatus(limit); }
  void keys(const V& k) { ASSERT_TRUE(term.keys(k)); }

  // Waits for the question and answers it.
  void answer(const std::string& question, const V& k) {
    std::string s = waitFor(question);
    // Stops before typing if the question never came, and prints the screen that was there
    // instead.
    ASSERT_NE(s.find(question), std::string::npos) << s;
    keys(k);
  }

  // The set and its only listing row chosen (Back is preselected).
  void chooseSet() { answer("Select a backup to view/restore:", {"g", "Enter"}); }

  // The action at `index` of the second menu chosen.
  void chooseAction(int index) {
    // Going to the top first makes the count independent of the preselected row. Index 3 gives g,
    // Down, Down, Down, Enter. The tests use 0 to restore everything, 1 for one file, 2 to open
    // and 3 to delete.
    V k = {"g"};
    for (int i = 0; i < index; ++i) k.push_back("Down");
    k.push_back("Enter");
    answer("What would you like to do?", k);
  }

  // One set holding an edit of shell.qml and an added module.
  fs::path standardSet() const {
    // The counts match the files: shell.qml is the modified one, and Mine.qml the added one. What
    // lies under _additions is shown and restored without that prefix, as modules/Mine.qml.
    return sets.make(kSet, 1000, {{"metadata.json", Sets::metadata(1, 1)},
                                 {"shell.qml", "// mine\n"},
                                 {"_additions/modules/Mine.qml", "// added\n"}});
  }

  testkit::TmuxPane term{box.root / "pane", box.env, 160, 40};
  // Read from term and so declared after it. A test that starts the command again removes the
  // status file in here first, lest the exit code of the previous run be taken for the new one.
  fs::path pane = term.dir();
};

TEST_F(MyChangesTmux, RestoreAllOneOrCancel) {
  struct Case {
    std::string name;
    int action;      // 0 all, 1 single
    V fileKeys;      // for a single file
    V confirmKeys;
    std::string shell, mine;  // the runtime's files after; "" absent
    std::string summary;      // "" none
  };
  // For "one", the file menu lists modules/Mine.qml first and shell.qml second, so a single Down
  // picks shell.qml and the added module stays absent. "declined" presses Enter alone, which takes
  // the preselected refusal. "cancel" jumps to the last row with G and must end before any
  // confirmation.
  const std::vector<Case> cases = {
      {"all", 0, {}, {"y"}, "// mine\n", "// added\n", "Restored 2 file(s). Restart the shell to apply changes: nexil restart"},
      {"one", 1, {"Down", "Enter"}, {"y"}, "// mine\n", "", "Restored 1 file(s). Restart the shell to apply changes: nexil restart"},
      {"declined", 0, {}, {"Enter"}, "// installed\n", "", ""},
      {"cancel", 1, {"G", "Enter"}, {}, "// installed\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The runtime has to go as well: the Mine.qml restored by "all" would otherwise still be there
    // when "one" expects it absent.
    fs::remove_all(sets.runtime);
    fs::remove_all(sets.folder);
    fs::remove(pane / "status");
    sets.runtimeInstalled();
    standardSet();
    start();
    chooseSet();
    // Keeps the screen so the contents printed above the question can be checked. chooseAction()
    // below waits for the same question and finds it straight away.
    std::string s = waitFor("What would you like to do?");
    EXPECT_NE(s.find("Contents of " + kSet + "\n[added] modules/Mine.qml\n[modified] shell.qml\n"), std::string::npos)
        << s;
    chooseAction(c.action);
    if (!c.fileKeys.empty()) {
      s = waitFor("Select file to restore:");
      EXPECT_NE(s.find("Cancel"), std::string::npos) << s;
      keys(c.fileKeys);
    }
    if (!c.confirmKeys.empty()) answer("Existing files will be overwritten.", c.confirmKeys);
    ASSERT_EQ(status(), 0) << screen();
    s = screen();
    EXPECT_EQ(testkit::read_file(sets.runtime / "shell.qml"), c.shell);
    EXPECT_EQ(fs::exists(sets.runtime / "modules/Mine.qml") ? testkit::read_file(sets.runtime / "modules/Mine.qml") : "",
              c.mine);
    // Not part of the set, so it must survive: a restore writes its files over the runtime and
    // does not replace the whole tree.
    EXPECT_EQ(testkit::read_file(sets.runtime / "modules/Bar.qml"), "// installed bar\n");
    if (!c.summary.empty()) {
      EXPECT_NE(s.find(c.summary), std::string::npos) << s;
      EXPECT_NE(s.find("Restored: "), std::string::npos) << s;
    } else {
      EXPECT_EQ(s.find("Restored"), std::string::npos) << s;
    }
    // Without confirmation keys the case must never have reached that question, which the history
    // would still show.
    if (c.confirmKeys.empty()) {
      EXPECT_EQ(s.find("Restore preserved files?"), std::string::npos) << s;
    }
    // The set stays after a restore.
    EXPECT_TRUE(fs::exists(sets.folder / kSet / "shell.qml"));
    // Ends the pane together with its history. Otherwise the next case would find this one's
    // questions on the screen and type too early.
    tmux({"kill-server"});
  }
}

// Choosing to restore a single file would next show the file list, so the absence of both that
// list and the confirmation proves that the check came first.
TEST_F(MyChangesTmux, RefusalsComeBeforeAnyQuestion) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"package-managed",
       [&] {
         sets.runtimeInstalled(R"({"version": "1.0.0", "installMode": "package-managed"})");
         standardSet();
       },
       "cannot overwrite a package-managed runtime"},
      {"no runtime", [&] { standardSet(); }, "installed runtime is missing"},
      {"empty set",
       [&] {
         sets.runtimeInstalled();
         // Nothing but metadata.json, which does not count as a file to restore; the contents then
         // read "(no files found)".
         sets.make(kSet, 1000, {{"metadata.json", Sets::metadata(0, 0)}});
       },
       "no files to restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sets.runtime);
    fs::remove_all(sets.folder);
    fs::remove(pane / "status");
    // Runs after the clearing above, so a case that installs no runtime really has none.
    c.arrange();
    start();
    chooseSet();
    chooseAction(1);
    ASSERT_EQ(status(), 1) << screen();
    const std::string s = screen();
    EXPECT_NE(s.find("nexil my-changes: " + c.message), std::string::npos) << s;
    EXPECT_EQ(s.find("Select file to restore:"), std::string::npos) << s;
    EXPECT_EQ(s.find("Restore preserved files?"), std::string::npos) << s;
    if (c.name == "empty set") {
      EXPECT_NE(s.find("(no files found)"), std::string::npos) << s;
    }
    // Two of the cases install a runtime, and the refusal must leave its shell.qml as it was,
    // although the package-managed case has another version to restore.
    if (fs::exists(sets.runtime / "shell.qml")) {
      EXPECT_EQ(testkit::read_file(sets.runtime / "shell.qml"), "// installed\n");
    }
    tmux({"kill-server"});
  }
}

TEST_F(MyChangesTmux, LeavingTheFirstQuestionOrGoingBackEndsQuietly) {
  // Escape abandons the question, while Enter takes the preselected Back. Both must end with
  // status 0 and without showing the set.
  for (const V& k : {V{"Escape"}, V{"Enter"}}) {
    SCOPED_TRACE(k[0]);
    fs::remove(pane / "status");
    // Writes the same name and files each round, so the folder needs no clearing in between.
    standardSet();
    start();
    answer("Select a backup to view/restore:", k);
    ASSERT_EQ(status(), 0) << screen();
    EXPECT_EQ(screen().find("Contents of"), std::string::npos) << screen();
    tmux({"kill-server"});
  }
}

// A set replaced after it was listed, by another folder of its name or a
// link, is neither looked into nor removed, whichever way it was swapped.
TEST_F(MyChangesTmux, ASwappedSetIsNeitherOpenedNorDeleted) {
  const fs::path other = box.root / "other";
  // Where the genuine set goes when it is swapped, so that its files can be checked afterwards. It
  // is cleared each round because a folder cannot be renamed onto one that has content.
  const fs::path moved = box.root / "moved";
  struct Swap {
    std::string name;
    std::function<void(const fs::path&)> swap;
  };
  const std::vector<Swap> swaps = {
      {"folder",
       [&](const fs::path& set) {
         // The rename leaves the path free, and writing below it makes a new folder: same name,
         // different identity.
         fs::rename(set, moved);
         testkit::write_file(set / "shell.qml", "// impostor\n");
       }},
      {"link",
       [&](const fs::path& set) {
         fs::rename(set, moved);
         // A command that followed the link would show or delete the files in other.
         fs::create_directory_symlink(other, set);
       }},
  };
  for (bool deleting : {false, true}) {
    for (const Swap& w : swaps) {
      SCOPED_TRACE(w.name + (deleting ? " before deleting" : " before opening"));
      fs::remove_all(sets.folder);
      fs::remove_all(moved);
      fs::remove_all(other);
      fs::remove(pane / "status");
      testkit::write_file(other / "shell.qml", "// other\n");
      sets.runtimeInstalled();
      const fs::path set = standardSet();
      start();
      if (deleting) {
        chooseSet();
        chooseAction(3);
        // Not answer(), because the swap has to fall between the question and the key that
        // confirms it.
        waitFor("Delete this backup permanently?");
        w.swap(set);
        keys({"y"});
      } else {
        waitFor("Select a backup to view/restore:");
        // The list is on the screen by now, so the command has already seen the genuine set when
        // the path changes under it.
        w.swap(set);
        keys({"g", "Enter"});
      }
      ASSERT_EQ(status(), 1) << screen();
      const std::string s = screen();
      EXPECT_NE(s.find("nexil my-changes: backup changed while selecting it"), std::string::npos) << s;
      // Checked for opening alone: before a deletion the contents were rightly shown while the set
      // was still the genuine one.
      if (!deleting) {
        EXPECT_EQ(s.find("Contents of"), std::string::npos) << s;
      }
      EXPECT_EQ(testkit::read_file(moved / "shell.qml"), "// mine\n");
      EXPECT_EQ(testkit::read_file(other / "shell.qml"), "// other\n");
      // Looks at the entry itself, so in the link case it is the link that must still be there,
      // not merely its target.
      EXPECT_TRUE(fs::exists(fs::symlink_status(set))) << set;
      if (w.name == "folder") {
        EXPECT_EQ(testkit::read_file(set / "shell.qml"), "// impostor\n");
      }
      tmux({"kill-server"});
    }
  }
}

TEST_F(MyChangesTmux, DeletingASetRemovesALinkInItNotWhatItLeadsTo) {
  testkit::write_file(box.home / "Documents/letter.txt", "dear\n");
  const fs::path set = standardSet();
  // A deletion that walked through this link would empty Documents.
  fs::create_directory_symlink(box.home / "Documents", set / "modules-link");
  // Puts back the set's time, which adding the link has changed.
  Sets::touch(set, 1000);
  start();
  chooseSet();
  chooseAction(3);
  answer("Delete this backup permanently?", {"y"});
  ASSERT_EQ(status(), 0) << screen();
  // The status of the entry itself, so a leftover link under that name would count as still
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(set)));
  EXPECT_TRUE(fs::is_directory(sets.folder));
  EXPECT_EQ(testkit::read_file(box.home / "Documents/letter.txt"), "dear\n");
}

// Enter alone takes the preselected answer, which must be to keep the set, and declining is no
// error.
TEST_F(MyChangesTmux, DeclinedDeleteKeepsTheSet) {
  const fs::path set = standardSet();
  start();
  chooseSet();
  chooseAction(3);
  answer("Delete this backup permanently?", {"Enter"});
  ASSERT_EQ(status(), 0) << screen();
  EXPECT_EQ(testkit::read_file(set / "shell.qml"), "// mine\n");
}

// xdg-open is left running in a session of its own with nothing of the
// terminal; without one the path is shown.
TEST_F(MyChangesTmux, OpenStartsAFileManagerDetachedOrShowsThePath) {
  const fs::path set = standardSet();
  const fs::path record = box.root / "xdg";
  testkit::write_file(box.bin / "xdg-open",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (record / "argv").string() + "\necho $$ > " +
                          (record / "pid.tmp").string() + "\n/bin/mv " + (record / "pid.tmp").string() + " " +
                          (record / "pid").string() + "\nexec /bin/sleep 600\n",
                      fs::perms(0755));
  fs::create_directories(record);
  start();
  chooseSet();
  chooseAction(2);
  // Well below the 600 seconds the opener sleeps: the command must end without waiting for it.
  ASSERT_EQ(status(5s), 0) << screen();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record / "pid") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(record / "pid"));
  const pid_t pid = std::stoi(testkit::read_file(record / "pid"));
  const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name in the stat line stands in parentheses and may itself hold spaces, so the
  // split starts after the last one. From "42 (sleep) S 1 42 42" remain S, 1, 42, 42, and index 3
  // is the session.
  const V fields = testkit::words(stat.substr(stat.rfind(')') + 2));
  const std::string sid = fields.at(3);
  std::map<int, std::string> streams;
  for (int fd : {0, 1, 2}) streams[fd] = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
  // Everything needed from /proc has been read by now, and killing before the checks leaves no
  // sleeper behind if one of them fails.
  kill(pid, SIGKILL);
  EXPECT_EQ(testkit::read_file(record / "argv"), set.string() + "\n");
  // A session id equal to the process id marks the leader of a session of its own, apart from the
  // terminal's.
  EXPECT_EQ(sid, std::to_string(pid));
  for (const auto& [fd, to] : streams) EXPECT_EQ(to, "/dev/null") << fd;
  EXPECT_EQ(screen().find("Path:"), std::string::npos) << screen();
  tmux({"kill-server"});

  fs::remove(pane / "status");
  fs::remove(box.bin / "xdg-open");
  // The search path holds just the sandbox's own bin, so an xdg-open installed on the machine is
  // not found. The command itself is started by its full path and does not need PATH.
  start({{"PATH", box.bin.string()}});
  chooseSet();
  chooseAction(2);
  ASSERT_EQ(status(), 0) << screen();
  EXPECT_NE(screen().find("Path: " + set.string() + "\n"), std::string::npos) << screen();
}

}  // namespace
