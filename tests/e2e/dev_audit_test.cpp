// nexil dev audit against the fake shell runtime's development target, over
// a real git checkout of the shell with a linked module.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/hooks.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// The entries differ where the audit has to decide. A SettleMs of 0 or -1 is replaced by a
// default, danger is not safe and must be refused, and shared entries are visited in whichever
// family is active. Visits follow this order, while the printed Scope line is sorted by name.
constexpr const char* kList = R"([
  {"ID": "dashboard", "Family": "vl", "Safe": true, "SettleMs": 5},
  {"ID": "sidebar-right/weather", "Family": "vl", "Safe": true, "SettleMs": 0},
  {"ID": "sidebar-left/anime-schedule", "Family": "vl", "Safe": true, "SettleMs": -1},
  {"ID": "sidebar-left/anime", "Family": "vl", "Safe": true, "SettleMs": 5},
  {"ID": "settings/quick-settings", "Family": "shared", "Safe": true, "SettleMs": 5},
  {"ID": "nexil", "Family": "shared", "Safe": true, "SettleMs": 5},
  {"ID": "ferrow/start", "Family": "ferrow", "Safe": true, "SettleMs": 5},
  {"ID": "danger", "Family": "shared", "Safe": false}
])";

// Compared byte for byte with stdout, so a change to the program's help text has to be made here
// as well.
const std::string kUsage =
    "Usage: nexil dev audit [--all] [--all-families] [DESTINATION...]\n\n"
    "Audit destinations related to changed worktree files, or the destinations named explicitly. --all visits "
    "every safe destination. --all-families visits installed families.\n";

// Each test starts from a committed shell checkout, with vl as the stored family. Tests script the
// fake runtime with a destination list and log lines, run the audit, and then compare the printed
// report with the calls the runtime recorded.
class DevAudit : public testing::Test {
 protected:
  void SetUp() override {
    // Gives the program under test the same git environment as the helper that builds the
    // repositories. Each value is dereferenced, so that map must not hold an unset one.
    for (const auto& [k, v] : testkit::GitRepos::env()) box_.env[k] = *v;
    fakeqs::niriSession(box_);
    box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
    fakeqs::noSystemRuntimes(box_);
    shell_ = repos_.clone("shell");
    fakeqs::installPayload(shell_, "{}");
    // Git leaves paths matching this pattern out of its untracked files, which is how noise.log in
    // the first test stays out of the changes.
    testkit::write_file(shell_ / ".gitignore", "*.log\n");
    testkit::write_file(shell_ / "services/Weather.qml", "a\n");
    // The commit leaves a clean worktree. From here on, whatever a test writes into the checkout
    // counts as a change, so baseline files belong above this line.
    repos_.commit(shell_, "shell");
    box_.env["NEXIL_RUNTIME_DIR"] = shell_.string();
    testkit::write_file(config_, R"({"panelFamily": "vl"})");
  }
  // Ends shell instances that are still running, such as the one the last test has the audit start
  // itself.
  void TearDown() override { fakeqs::killInstances(box_); }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // The calls the shell received, as their words after `call`.
  static std::vector<V> calls(const fakeqs::Runtime& qs) {
    // The first five words are the runtime's program, its options and `call`. Every recorded call
    // must have at least that many.
    std::vector<V> words;
    for (const auto& c : qs.calls()) words.emplace_back(c.argv.begin() + 5, c.argv.end());
    return words;
  }

  // Writes the manifest of one module. The file is left uncommitted, and it decides whether
  // --all-families sees the directory as a family.
  void family(const std::string& name, const std::string& manifest) {
    testkit::write_file(shell_ / "modules" / name / "plugin.json", manifest);
  }

  testkit::Sandbox box_;
  // Built on box_, so the declaration order of these two matters.
  testkit::GitRepos repos_{box_};
  fs::path shell_;
  fs::path config_ = box_.config / "nexil/config.json";
  // The program lists its pauses here, one number of milliseconds a line, when
  // NEXIL_TEST_SLEEP_LOG names this file.
  fs::path sleeps_ = box_.root / "sleeps";
};

TEST_F(DevAudit, ChangedFilesChooseTheDestinationsAndEachVisitPasses) {
  fs::path module = repos_.clone("module");
  testkit::write_file(module / "Panel.qml", "");
  fs::create_directories(shell_ / "modules");
  // The linked module is a git repository of its own, and Panel.qml is untracked there, not in the
  // shell's checkout.
  fs::create_symlink(module, shell_ / "modules/nexil");
  // The one tracked file that is modified; the other changes are new files. It brings in
  // sidebar-right/weather.
  testkit::write_file(shell_ / "services/Weather.qml", "b\n");
  // Has to select sidebar-left/anime-schedule without also selecting sidebar-left/anime, whose
  // name is a prefix of it.
  testkit::write_file(shell_ / "modules/vl/sidebarLeft/AnimeScheduleList.qml", "");
  testkit::write_file(shell_ / "modules/vl/settings/QuickSettingsConfig.qml", "");
  testkit::write_file(shell_ / "modules/vl/settings/Config.qml", "");
  // A change under ferrow adds nothing to the expected scope, which holds only vl and shared
  // destinations.
  testkit::write_file(shell_ / "modules/ferrow/startMenu/plugin.json", "{}");
  testkit::write_file(shell_ / "modules/vl/dashboard/noise.log", "");

  fakeqs::Runtime qs(box_, shell_);
  qs.dev({.list = kList});
  // An ordinary message logged during a visit is not an issue, so dashboard still passes.
  qs.visit_log(1, "qml: dashboard shown\n");
  fakeqs::LogReaders readers(box_);
  Result r = nexil({"dev", "audit"}, {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps_.string()}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Scope: dashboard, nexil, settings/quick-settings, sidebar-left/anime-schedule, sidebar-right/weather\n"
            "\nFamily: vl\n\n"
            "PASS dashboard\nPASS sidebar-right/weather\nPASS sidebar-left/anime-schedule\n"
            "PASS settings/quick-settings\nPASS nexil\n"
            "\nVisited: 5  Failures: 0  Original family: vl\n");
  // One list call, an open and a close for each of the five visits, and one more close when the
  // run ends: twelve calls in all.
  std::vector<V> want = {{"dev", "list"}};
  for (const char* id :
       {"dashboard", "sidebar-right/weather", "sidebar-left/anime-schedule", "settings/quick-settings", "nexil"}) {
    want.push_back({"dev", "open", id});
    want.push_back({"dev", "close"});
  }
  want.push_back({"dev", "close"});
  EXPECT_EQ(calls(qs), want);
  // Two log reads a visit, of the shell's root with every category on.
  auto runs = readers.runs();
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs[0], (V{fakeqs::program().string(), "-p", shell_.string(), "log", "--rules", "*=true"}));
  // The sleep log is checked only in builds with the test hooks. In visiting order the list's
  // settle times are 5, 0, -1, 5 and 5, and the two that are not positive become 350.
  if (base::kTestHooks) {
    // The family's pause, then each settle time, 350 ms for none.
    EXPECT_EQ(testkit::read_file(sleeps_), "1500\n5\n350\n350\n5\n5\n");
  }
}

TEST_F(DevAudit, TheCommandLineAndWhatEndsARunEarly) {
  fakeqs::Runtime qs(box_, shell_);
  qs.dev({.list = kList});
  // The calls field tells how far a run got: 0 means it ended while reading its arguments, 1 that
  // it only fetched the list, and 4 is list, open, close and the final close. Arguments are read
  // from left to right, so -h before --bogus prints the help, while --bogus before --help is an
  // error. A word with a single dash, such as -x, is taken as a destination name.
  struct Case {
    V args;
    int status;
    std::string out, err;
    size_t calls;
  } cases[] = {
      {{"dev", "audit", "--all", "-h", "--bogus"}, 0, kUsage, "", 0},
      {{"dev", "audit", "--bogus", "--help"}, 1, "", "Unknown option: --bogus\n", 0},
      {{"dev", "audit"}, 0, "No changed UI areas were detected. Pass a destination or use --all.\n", "", 1},
      {{"dev", "audit", "danger"}, 1, "", "Unknown or unsafe development destination: danger\n", 1},
      {{"dev", "audit", "-x", "dashboard"}, 1, "", "Unknown or unsafe development destination: -x\n", 1},
      {{"dev", "audit", "--all-families", "--all"}, 1, "Scope: dashboard, ferrow/start, nexil, settings/quick-settings, "
                                                       "sidebar-left/anime, sidebar-left/anime-schedule, sidebar-right/weather\n",
       "No installed families found\n", 1},
      // Names given: --all has no effect.
      {{"dev", "audit", "--all", "dashboard"}, 0,
       "Scope: dashboard\n\nFamily: vl\n\nPASS dashboard\n\nVisited: 1  Failures: 0  Original family: vl\n", "", 4},
  };
  // Neither module counts as a family: one manifest is not valid JSON, the other names a different
  // kind. That is why the --all-families case finds none installed.
  family("broken", "{");
  family("component", R"({"Kind": "component"})");
  for (const auto& c : cases) {
    // The recorded calls add up over all cases, so each case is judged by the difference.
    size_t before = qs.calls().size();
    Result r = nexil(c.args, {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps_.string()}}});
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(qs.calls().size() - before, c.calls) << testing::PrintToString(c.args);
  }

  // An array is not enough: the last reply is one, but its Safe is a string, and it is refused
  // with the same message as the others.
  for (const std::string reply : {"null", "{}", "not json", R"([{"Safe": "yes"}])"}) {
    qs.dev({.list = reply});
    Result r = nexil({"dev", "audit", "--all"});
    EXPECT_EQ(r.status, 1) << reply;
    EXPECT_EQ(r.out, "") << reply;
    EXPECT_EQ(r.err, "dev list did not return a JSON array\n") << reply;
  }
}

TEST_F(DevAudit, LogIssuesAreNumberedFromWhereTheVisitBeganOrFromAShrunkLogsStart) {
  // These two lines are there before the run. The WARN must not be reported, and the lines must
  // not shift the numbers: the TypeError is the second line of its own visit and is printed as 2,
  // not 4.
  testkit::write_file(box_.root / "shell.log", "WARN scene: old, not this visit's\nsecond\n");
  fakeqs::Runtime qs(box_, shell_, {.log = box_.root / "shell.log"});
  // The reply names another destination than the one asked for, so the visit counts as not opened
  // and the reply is printed beside the FAIL.
  qs.dev({.list = kList, .open_replies = {{"sidebar-left/anime", "ok:dashboard"}}});
  qs.visit_log(1, "fine\nqml: TypeError: x is undefined\n");
  // The second visit finds the log cut and begun anew.
  qs.visit_log(2, "one\nBinding loop detected\nCannot open file\n", true);
  // Visits are counted in list order, not argument order. The destination that does not open still
  // uses up number 3, so nexil is the fourth.
  qs.visit_log(4, "Failed to load component\n");
  Result r = nexil({"dev", "audit", "dashboard", "sidebar-right/weather", "sidebar-left/anime", "nexil"},
                   {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps_.string()}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The name is padded to 42 columns before the reply; sidebar-left/anime has 18 characters, hence
  // 42 - 18 spaces.
  EXPECT_EQ(r.out,
            "Scope: dashboard, nexil, sidebar-left/anime, sidebar-right/weather\n"
            "\nFamily: vl\n\n"
            "2:qml: TypeError: x is undefined\nFAIL dashboard\n"
            "2:Binding loop detected\n3:Cannot open file\nFAIL sidebar-right/weather\n"
            "FAIL sidebar-left/anime" + std::string(42 - 18, ' ') + " ok:dashboard\n"
            "1:Failed to load component\nFAIL nexil\n"
            "\nVisited: 4  Failures: 4  Original family: vl\n");
  std::vector<V> got = calls(qs);
  // A destination that did not open is closed at once, without a settle.
  ASSERT_GE(got.size(), 7u);
  // Index 0 is the list call and the first two visits take 1 to 4, so the third visit starts at 5.
  EXPECT_EQ(got[5], (V{"dev", "open", "sidebar-left/anime"}));
  EXPECT_EQ(got[6], (V{"dev", "close"}));

  // A log that cannot be read fails the destination.
  fakeqs::LogReaders readers(box_);
  // A visit reads the log twice, so run 2 is the read after the destination has settled. The
  // reader's own stderr comes through ahead of the audit's message.
  readers.answer_run(2, {.exit_code = 4, .err = "log gone\n"});
  r = nexil({"dev", "audit", "dashboard"}, {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps_.string()}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "log gone\nCould not read the shell log\n");
  EXPECT_EQ(r.out, "Scope: dashboard\n\nFamily: vl\n\nFAIL dashboard\n\nVisited: 1  Failures: 1  Original family: vl\n");
}

TEST_F(DevAudit, AllFamiliesSwitchesWhenTheShellHasStoredTheFamilyAndPutsTheOriginalBack) {
  // The manifest key is matched without regard to case: kind and KIND both make a family here.
  // component and broken are passed over as before.
  family("ferrow", R"({"kind": "family"})");
  family("noir", R"({"KIND": "family", "name": "Noir"})");
  family("component", R"({"Kind": "component"})");
  family("broken", "{");
  fakeqs::Runtime qs(box_, shell_);
  // The shell stores a new family only after it has been read three times.
  qs.dev({.list = kList, .config = config_, .family_after = 3});
  auto t0 = std::chrono::steady_clock::now();
  // No sleep log is named, so the pauses really happen and can be timed.
  Result r = nexil({"dev", "audit", "--all-families", "ferrow/start", "nexil", "dashboard"});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 0) << r.err;
  // dashboard is in the scope but is never visited, because it belongs to vl and only ferrow and
  // noir are installed as families here.
  EXPECT_EQ(r.out,
            "Scope: dashboard, ferrow/start, nexil\n"
            "\nFamily: ferrow\n\nPASS nexil\nPASS ferrow/start\n"
            "\nFamily: noir\n\nPASS nexil\n"
            "\nVisited: 3  Failures: 0  Original family: vl\n");
  // The final close comes before the original family is put back, so nothing is left open when the
  // shell switches.
  EXPECT_EQ(calls(qs), (std::vector<V>{{"dev", "list"},
                                       {"panelFamily", "set", "ferrow"},
                                       {"dev", "open", "nexil"},
                                       {"dev", "close"},
                                       {"dev", "open", "ferrow/start"},
                                       {"dev", "close"},
                                       {"panelFamily", "set", "noir"},
                                       {"dev", "open", "nexil"},
                                       {"dev", "close"},
                                       {"dev", "close"},
                                       {"panelFamily", "set", "vl"}}));
  // Two switches of four polls (three 250 ms waits) and two 1.5 s pauses.
  EXPECT_GE(took, 4500ms);

}

TEST_F(DevAudit, ASwitchTheShellNeverStoresFailsThatFamilyAfterTwentyPolls) {
  family("ferrow", R"({"Kind": "family"})");
  family("noir", R"({"Kind": "family"})");
  // Starting in noir means that noir needs no switch. Only the change to ferrow is attempted.
  testkit::write_file(config_, R"({"panelFamily": "noir"})");
  fakeqs::Runtime qs(box_, shell_);
  qs.dev({.list = kList, .config = config_, .family_after = -1, .family_reply = "no such family"});
  // The others are still visited, and the family was never changed.
  Result r = nexil({"dev", "audit", "--all-families", "nexil"}, {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps_.string()}}});
  EXPECT_EQ(r.status, 1);
  // The name column is again 42 wide: "family/" takes 7, leaving 35 for the family's name, of
  // which ferrow uses 6.
  EXPECT_EQ(r.out,
            "Scope: nexil\n"
            "FAIL family/ferrow" + std::string(35 - 6, ' ') + " no such family\n"
            "\nFamily: noir\n\nPASS nexil\n"
            "\nVisited: 1  Failures: 1  Original family: noir\n");
  if (base::kTestHooks) {
    std::string polls;
    // Twenty waits of 250 ms come to 5 s before ferrow is given up. noir then gets its 1500 ms
    // pause and nexil its 5 ms.
    for (int i = 0; i < 20; ++i) polls += "250\n";
    EXPECT_EQ(testkit::read_file(sleeps_), polls + "1500\n5\n");
  }
  // There is no closing panelFamily call, because the stored family is still the original one.
  EXPECT_EQ(calls(qs), (std::vector<V>{{"dev", "list"},
                                       {"panelFamily", "set", "ferrow"},
                                       {"dev", "open", "nexil"},
                                       {"dev", "close"},
                                       {"dev", "close"}}));
}

TEST_F(DevAudit, AnInterruptionWhileADestinationSettlesClosesItAndRestoresTheFamily) {
  family("ferrow", R"({"Kind": "family"})");
  fs::path pidFile = box_.root / "nexil.pid";
  for (int sig : {SIGINT, SIGTERM}) {
    // Both signals run in the same sandbox, so the configuration and the pid file are reset for
    // each. A leftover pid file would name a process that has already ended.
    testkit::write_file(config_, R"({"panelFamily": "vl"})");
    fs::remove(pidFile);
    fakeqs::Runtime qs(box_, shell_);
    // The 20 s settle time gives the signal a wide window to land in.
    qs.dev({.list = R"([{"ID": "ferrow/start", "Family": "ferrow", "Safe": true, "SettleMs": 20000}])",
            .config = config_});
    Result r;
    // box_.run returns only when the program has ended, so it needs a thread of its own while this
    // one sends the signal.
    std::thread audit([&] {
      // The shell writes its own pid and then execs the audit, which keeps that pid, so the signal
      // reaches the audit itself. The pid file's path is $0, and the program with its arguments is
      // "$@".
      r = box_.run("/bin/sh", {"-c", "echo $$ > \"$0\"; exec \"$@\"", pidFile.string(),
                               (testkit::bin_dir() / "nexil").string(), "dev", "audit", "--all-families", "--all"});
    });
    // Once the destination is open, the run is settling.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && calls(qs).size() < 3) std::this_thread::sleep_for(20ms);
    // The third call is the open request. This short wait lets the audit get from that call into
    // its settle pause.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(pidFile));
    kill(std::stoi(testkit::read_file(pidFile)), sig);
    audit.join();
    // Both signals end in 130, that is 128 + 2 for SIGINT; SIGTERM does not get a status of its
    // own.
    EXPECT_EQ(r.status, 130) << sig << r.err;
    // The interrupted visit prints neither PASS nor FAIL, and the summary line is left out too.
    EXPECT_EQ(r.out, "Scope: ferrow/start\n\nFamily: ferrow\n\n") << sig;
    EXPECT_EQ(calls(qs), (std::vector<V>{{"dev", "list"},
                                         {"panelFamily", "set", "ferrow"},
                                         {"dev", "open", "ferrow/start"},
                                         {"dev", "close"},
                                         {"panelFamily", "set", "vl"}}))
        << sig;
    EXPECT_EQ(testkit::read_file(config_), R"({"panelFamily": "vl"})");
  }
}

TEST_F(DevAudit, WithoutARunningShellItIsStartedFirst) {
  // The start's own failure and status end the run.
  Result r = nexil({"dev", "audit", "--all"}, {.env = {{"NEXIL_QS_BIN", std::nullopt}, {"PATH", box_.bin.string()}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil start: qs not found\n");

  // Started, the shell is found again and audited.
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the start cannot be sandboxed";
  fs::path script = fakeqs::sandboxedStarts(box_);
  // The file dev/list in the script directory holds the started shell's reply to that call.
  testkit::write_file(script / "dev/list", R"([{"ID": "dashboard", "Family": "vl", "Safe": true, "SettleMs": 5}])");
  // A listening socket takes the place of the Wayland display. It has to stay in scope until the
  // run below is over.
  testkit::UnixListener display(box_.runtime / "wayland-1");
  r = nexil({"dev", "audit", "dashboard"}, {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps_.string()}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Scope: dashboard\n\nFamily: vl\n\nPASS dashboard\n\nVisited: 1  Failures: 0  Original family: vl\n");
  // The audit starts exactly one shell and leaves it running afterwards.
  EXPECT_EQ(fakeqs::instances(box_, shell_).size(), 1u);
}

}  // namespace
