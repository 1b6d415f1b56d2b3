// `nexil backup` and `nexil rollback` off a terminal, through the built
// program: what they refuse, the snapshot a backup makes, and which road a
// rollback takes for each layout (older ones reach the installation's own
// setup script, never one in the working directory).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/e2e/backup_fixture.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/spawned.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

class Backup : public testing::Test {
 protected:
  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // Must stay above install_: members are built in declaration order, and Install keeps a
  // reference to the box, writes into its env and derives its paths from it.
  testkit::Sandbox box_;
  backupfix::Install install_{box_};
};

TEST_F(Backup, RefusalsChangeNothing) {
  install_.snapshot("20250101-000000-000000000-abc1234", 1, "2025-01-01T00:00:00Z");
  const V before = install_.listed();
  struct Case {
    V args;
    std::string err;
  };
  const std::string needsYes = "a non-interactive operation needs --yes\n";
  // An unknown option is reported even when -y gives consent, and ahead of a missing --yes. The
  // cli and setup prefixes reach the same commands with the same messages. A bare word such as
  // 20250101 counts as an unknown option, though it begins the id of the snapshot in the store.
  for (const Case& c : std::vector<Case>{
           {{"backup"}, "nexil backup: " + needsYes},
           {{"backup", "-q"}, "nexil backup: " + needsYes},
           {{"backup", "--quiet", "--quiet"}, "nexil backup: " + needsYes},
           {{"backup", "--force"}, "nexil backup: unknown option \"--force\"\n"},
           {{"backup", "-y", "--force"}, "nexil backup: unknown option \"--force\"\n"},
           {{"cli", "backup", "--list"}, "nexil backup: unknown option \"--list\"\n"},
           {{"setup", "backup", "-q"}, "nexil backup: " + needsYes},
           {{"rollback"}, "nexil rollback: " + needsYes},
           {{"rollback", "-q"}, "nexil rollback: " + needsYes},
           {{"rollback", "--yes", "20250101"}, "nexil rollback: unknown option \"20250101\"\n"},
           {{"setup", "rollback", "--list"}, "nexil rollback: unknown option \"--list\"\n"},
           {{"cli", "rollback", "-q"}, "nexil rollback: " + needsYes},
       }) {
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(install_.listed(), before);
  EXPECT_FALSE(install_.ran("installed"));
}

TEST_F(Backup, YesMakesTheSnapshotThatListsFirst) {
  install_.snapshot("20250101-000000-000000000-abc1234", 1, "2025-01-01T00:00:00Z");
  Result r = nexil({"backup", "-y", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const V lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  ASSERT_EQ(lines[0].rfind("Snapshot created: ", 0), 0u) << r.out;
  const std::string id = lines[0].substr(std::string("Snapshot created: ").size());
  EXPECT_EQ(lines[1], "Restore with: nexil rollback");
  EXPECT_TRUE(id.ends_with("-unknown")) << id;

  EXPECT_EQ(install_.listed(), (V{id, "20250101-000000-000000000-abc1234"}));
  const std::string meta = testkit::read_file(install_.store / id / "snapshot.json");
  // Matched as raw text, so the spacing and the trailing commas count too. Schema 2 with
  // native_restore is a pair that EachLayoutTakesItsRoad sends down the native road.
  for (const std::string& field : V{"\"schema\": 2,", "\"id\": \"" + id + "\",", "\"commit_before\": \"unknown\",",
                                  "\"commit_after\": \"unknown\",", "\"version_before\": \"1.2.3\",",
                                  "\"reason\": \"manual\",", "\"description\": \"Manual backup\",",
                                  "\"native_restore\": true"}) {
    EXPECT_NE(meta.find(field), std::string::npos) << field << "\n" << meta;
  }
  // The program saved is the one that ran.
  EXPECT_EQ(fs::file_size(install_.store / id / "nexil-cli"), fs::file_size(testkit::bin_dir() / "nexil"));
  // The checkout's shell.qml holds "// shell", so this text shows that the copy came from the
  // installed runtime and not from the checkout.
  EXPECT_EQ(testkit::read_file(install_.store / id / "nexil/shell.qml"), "// the installed shell\n");
  EXPECT_EQ(testkit::read_file(install_.store / id / "installed-version.json"),
            testkit::read_file(box_.config / "nexil/version.json"));
}

TEST_F(Backup, RollbackYesHandsTheNewestOlderSnapshotToTheSetupScript) {
  // The newest by creation time, whatever the directories' times say.
  install_.snapshot("20250301-140509-000000001-abc1234", 1, "2025-03-01T14:05:09+01:00");
  // Written second, so its directory has the later modification time although its creation time is
  // a month older. The other one's +01:00 stamp is 13:05:09 UTC on 1 March, still the newer.
  install_.snapshot("20250201-000000-000000000-abc1234", 1, "2025-02-01T00:00:00Z");
  // Starts as 0 so that the 1 seen by the script must have been set by the command rather than
  // inherited.
  box_.env["NEXIL_CLI_DELEGATED"] = "0";
  box_.env["SETUP_EXIT"] = "0";
  const fs::path elsewhere = box_.root / "elsewhere";
  fs::create_directories(elsewhere);
  Result r = nexil({"rollback", "--yes", "-q"}, {.stdin_text = "answers\n", .cwd = elsewhere});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "setup rollback of 20250301-140509-000000001-abc1234\n");
  EXPECT_EQ(r.err, "");
  // The script records one word a line, so this is a single argument: neither --yes nor -q is
  // passed on.
  EXPECT_EQ(install_.recorded("installed", "argv"), "rollback\n");
  EXPECT_EQ(install_.recorded("installed", "cwd"), install_.repo.string() + "\n");
  EXPECT_EQ(install_.recorded("installed", "stdin"), "answers\n");
  EXPECT_EQ(install_.seen("installed", "NEXIL_CLI_DELEGATED"), "1");
  EXPECT_EQ(install_.seen("installed", "NEXIL_LEGACY_ROLLBACK_SNAPSHOT"), "20250301-140509-000000001-abc1234");
  EXPECT_EQ(install_.seen("installed", "BACKUP_RECORD"), install_.record.string());

  // The script's failure is the command's.
  box_.env["SETUP_EXIT"] = "3";
  r = nexil({"rollback", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil rollback: exit status 3\n");
}

TEST_F(Backup, RollbackTypedInAnotherCheckoutRunsTheInstalledScript) {
  install_.snapshot("20250201-000000-000000000-abc1234", 0, "2025-02-01T00:00:00Z");
  const fs::path download = box_.root / "download";
  backupfix::checkout(download, "download");
  Result r = nexil({"rollback", "--yes"}, {.cwd = download});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(install_.ran("installed"));
  EXPECT_FALSE(install_.ran("download"));

  // NEXIL_SETUP_DIR comes first when it is a checkout, and only then.
  fs::remove_all(install_.record / "installed");
  box_.env["NEXIL_SETUP_DIR"] = download.string();
  r = nexil({"rollback", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(install_.ran("download"));
  // Holds only because the first run's record was removed above; ran() looks for a file and can't
  // tell one run from another.
  EXPECT_FALSE(install_.ran("installed"));
  EXPECT_EQ(install_.recorded("download", "cwd"), download.string() + "\n");
}

// The native road is recognised by its own refusal, the script road by the record the script
// leaves, so the two can be told apart without a complete snapshot.
TEST_F(Backup, EachLayoutTakesItsRoad) {
  // The native restore refuses these hand-made snapshots, which hold no
  // runtime copy, before it changes anything.
  const std::string native = "nexil rollback: rollback requires an actual directory: " +
                             (install_.store / "20250201-000000-000000000-abc1234/vl").string() + "\n";
  struct Case {
    const char* name;
    int schema;
    bool flag;
    bool records;
    bool script;  // reaches the setup script
  };
  // Schema 2 goes native with either the flag or the two records, and falls back to the script
  // with neither. Schema 1 reaches the script even with both, so the flag and the records count
  // only for the current layout.
  for (const Case& c : std::vector<Case>{
           {"current layout, flagged", 2, true, false, false},
           {"current layout with both records", 2, false, true, false},
           {"current layout without its records", 2, false, false, true},
           {"older layout, even flagged", 1, true, true, true},
       }) {
    // Each case needs a store with just its own snapshot and no record of an earlier script run,
    // or ran() would answer for the case before.
    fs::remove_all(install_.store);
    fs::remove_all(install_.record / "installed");
    install_.snapshot("20250201-000000-000000000-abc1234", c.schema, "2025-02-01T00:00:00Z", "1.0.0", "abc1234",
                      c.flag, c.records);
    const V before = install_.listed();
    Result r = nexil({"rollback", "--yes"});
    EXPECT_EQ(install_.ran("installed"), c.script) << c.name;
    if (c.script) {
      EXPECT_EQ(r.status, 0) << c.name << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, native) << c.name;
    }
    EXPECT_EQ(install_.listed(), before) << c.name;
  }
}

TEST_F(Backup, RollbackFailuresNameWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string err;
  };
  const fs::path profile = box_.config / "nexil/version.json";
  // The version record isn't restored between cases: the later ones rewrite it whole, and the
  // first relies on the one the fixture wrote. A case added after them must write its own.
  for (const Case& c : std::vector<Case>{
           {"empty store", [] {},
            "nexil rollback: no snapshots available; snapshots are created automatically before updates\n"},
           {"package-managed install",
            [&] {
              install_.snapshot("20250201-000000-000000000-abc1234", 1, "2025-02-01T00:00:00Z");
              // This record names no checkout either, yet the answer is about the package manager,
              // so the install mode settles the matter before a missing setup script can.
              testkit::write_file(profile, R"({"version":"1.2.3","installMode":"package-managed"})");
            },
            "nexil rollback: use your package manager for shell payload changes; snapshot rollback is "
            "unavailable\n"},
           {"older layout without a setup checkout",
            [&] {
              install_.snapshot("20250201-000000-000000000-abc1234", 1, "2025-02-01T00:00:00Z");
              testkit::write_file(profile, R"({"version":"1.2.3"})");
            },
            "nexil rollback: legacy snapshot requires the installed setup\n"},
       }) {
    fs::remove_all(install_.store);
    c.arrange();
    Result r = nexil({"rollback", "--yes"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(install_.ran("installed")) << c.name;
  }
}

// A child that writes until it is stopped: its pid in <dir>/<tag>.pid, a
// tick a line in <dir>/<tag>.ticks every 50 ms.
std::string tickingScript(const fs::path& dir, const std::string& tag) {
  // The suffixes follow the quoted name directly, and the shell joins them into one word. The pid
  // is written before the first tick, so once the .ticks file exists the .pid file is complete.
  const std::string base = testkit::sh_quote((dir / tag).string());
  return "#!/bin/sh\necho $$ > " + base + ".pid\nwhile :; do echo tick >> " + base + ".ticks; sleep 0.05; done\n";
}

bool waitFor(const std::function<bool()>& done) {
  // Up to 2000 pauses of 10 ms, about 20 seconds plus the time done() takes. The last call decides
  // the result, so done() is asked again after it has succeeded and must bear that.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Gone, or ended and not yet reaped: it runs nothing any more.
bool ended(pid_t pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself hold spaces or a ')', so the last one is
  // the anchor: in "812 (a) b) Z 1" the state is two characters after it, Z for a zombie. An empty
  // text is taken to mean that the process is gone.
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Once the run has ended its child has too, and nothing is written after.
void expectNoLateWriter(const fs::path& dir, const std::string& tag) {
  // Call this only after wait() on the run. A failed ASSERT here ends the helper but not the test
  // that called it.
  std::string pid = testkit::read_file(dir / (tag + ".pid"));
  ASSERT_FALSE(pid.empty());
  const pid_t child = std::stoi(pid);
  EXPECT_TRUE(waitFor([&] { return ended(child); })) << tag << " outlived the run";
  const std::string ticks = testkit::read_file(dir / (tag + ".ticks"));
  // Six ticks of 50 ms fit in this pause, so a writer still alive would have lengthened the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testkit::read_file(dir / (tag + ".ticks")), ticks) << tag << " wrote after the run ended";
}

TEST_F(Backup, AKilledBackupTakesItsCopyWithIt) {
  testkit::script_fake(box_.bin / "rsync", tickingScript(install_.record, "rsync"));
  testkit::Spawned run("nexil", {"backup", "-y", "-q"}, box_.env);
  ASSERT_TRUE(waitFor([&] { return fs::exists(install_.record / "rsync.ticks"); })) << "rsync never ran";
  // SIGKILL can't be caught, so the run gets no chance to stop rsync itself, and the signal goes
  // to its pid alone.
  ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
  run.wait();
  EXPECT_EQ(run.signal(), SIGKILL);
  expectNoLateWriter(install_.record, "rsync");
}

// Stopped as a terminal (its process group), a user (Ctrl+C), a service
// manager (the pid) or a time limit (SIGKILL) would: the setup script a
// rollback hands the older layout to ends with the run, which then ends
// as the signal says.
TEST_F(Backup, AStoppedLegacyRollbackTakesTheSetupScriptWithIt) {
  struct Case {
    int sig;
    bool group;
  };
  for (const Case& c : {Case{SIGTERM, false}, Case{SIGHUP, true}, Case{SIGINT, true}, Case{SIGKILL, false}}) {
    SCOPED_TRACE(strsignal(c.sig));
    fs::remove_all(install_.store);
    // A leftover setup.ticks would end the wait below before the new script runs. The directory is
    // made again because the ticking script, unlike the fixture's, doesn't create it.
    fs::remove_all(install_.record);
    fs::create_directories(install_.record);
    install_.snapshot("20250201-000000-000000000-abc1234", 1, "2025-02-01T00:00:00Z");
    testkit::write_file(install_.repo / "setup", tickingScript(install_.record, "setup"), fs::perms(0755));
    testkit::Spawned run("nexil", {"rollback", "-y"}, box_.env, "", "", true);
    ASSERT_TRUE(waitFor([&] { return fs::exists(install_.record / "setup.ticks"); })) << "the script never ran";
    // A negative pid names a process group, so the run must lead one of its own. With a positive
    // pid the script gets no signal from here and has to end because the run did.
    ASSERT_EQ(kill(c.group ? -run.pid() : run.pid(), c.sig), 0);
    run.wait();
    EXPECT_EQ(run.signal(), c.sig);
    expectNoLateWriter(install_.record, "setup");
  }
}

}  // namespace
