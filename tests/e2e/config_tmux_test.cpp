// `nexil config` off and on a terminal: the summary alone when nothing can
// be asked, and in tmux the menu's actions against a fake running shell, a
// fake editor and a fake xdg-open; without a running shell the family and
// the reset rewrite the file under its lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

constexpr const char* kConfig =
    "{\n  \"panelFamily\": \"vl\",\n  \"material\": {\"bar\": {\"vertical\": \"true\", \"bottom\": false},\n"
    "    \"style\": {\"globalStyle\": 1.50}},\n  \"search\": {\"engineBaseUrl\": \"https://s.example/q?x=1\"}\n}\n";
// time.format appears here and not in kConfig, so the summary's clock line can only come from the
// defaults.
constexpr const char* kDefaults = R"({"panelFamily": "vl", "time": {"format": "hh:mm"}})";
// The bar reads top with bottom false and vertical given as a string, and the search address loses
// its "?x=1" query.
constexpr const char* kSummary =
    "Panel Family: vl\nGlobal Style (vl): 1.50\nBar (vl): top\nClock Format: hh:mm\nSearch: https://s.example/q\n";

class Config : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, R"({"schema": 1, "targets": []})");
    testkit::write_file(payload_ / "defaults/config.json", kDefaults);
    // The narrow mode is part of the fixture: a later test checks that a rewritten file still has
    // 0600.
    testkit::write_file(configFile_, kConfig, fs::perms(0600));
    fakeqs::niriSession(box_);
    fakeqs::noSystemRuntimes(box_);
  }

  // The configuration folder's entries, to show nothing was added beside it.
  V entries() const {
    V out;
    for (const auto& e : fs::directory_iterator(configFile_.parent_path())) out.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before tests compare them or pick
    // one by index.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay ahead of the two paths below, whose initialisers read box_.config; members are built
  // in declaration order.
  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path configFile_ = box_.config / "nexil/config.json";
};

TEST_F(Config, OffATerminalOnlyTheSummary) {
  testkit::Result r = box_.run("nexil", {"config"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSummary);
  EXPECT_EQ(r.err, "");
  // The same command is reachable through two other prefixes and prints the same summary.
  for (const V& words : {V{"setup", "config"}, V{"cli", "config"}}) {
    r = box_.run("nexil", words);
    EXPECT_EQ(r.status, 0) << words[0];
    EXPECT_EQ(r.out, kSummary) << words[0];
  }
  // The probe is answered under cli alone; with setup the same flag is a usage error below.
  r = box_.run("nexil", {"cli", "config", "--probe"});
  EXPECT_EQ(r.out, "config-v1\n");

  for (const V& words : {V{"config", "extra"}, V{"setup", "config", "--probe"}, V{"cli", "config", "x", "y"}}) {
    r = box_.run("nexil", words);
    EXPECT_EQ(r.status, 2) << words.back();
    EXPECT_EQ(r.out, "") << words.back();
    EXPECT_EQ(r.err, "Usage: nexil config\n") << words.back();
  }

  // No file, or one that is not an object: the reader's message, exit 1.
  fs::remove(configFile_);
  r = box_.run("nexil", {"config"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil config: no config at " + configFile_.string() + "\n");
  testkit::write_file(configFile_, "[1]");
  r = box_.run("nexil", {"config"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil config: " + configFile_.string() + " is not a JSON object\n");
}

class ConfigTmux : public Config {
 protected:
  void SetUp() override {
    Config::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so without tmux each test reports
    // this one message.
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  }
  // Runs even when an ASSERT left the body early, so a pane is not left behind by a failed test.
  void TearDown() override { stop(); }

  void start(const std::map<std::string, std::string>& extra = {}) {
    // A copy, so that an override such as EDITOR lasts for one start and the next one begins from
    // the sandbox's own values.
    std::map<std::string, std::string> env = box_.env;
    for (const auto& [k, v] : extra) env[k] = v;
    // The program is named by its path, so a test can point PATH at an empty place and still start
    // it.
    testkit::Result r = pane_.start({(testkit::bin_dir() / "nexil").string(), "config"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void stop() { pane_.stop(); }
  std::string screen() { return pane_.screen(); }
  // Reaching the limit is not reported as a failure here, so callers search the returned text
  // again themselves.
  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return pane_.waitFor({text}, limit);
  }
  // An empty optional equals no int, so comparing the result with 0 or 1 also fails when the
  // command is still running at the limit.
  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) { return pane_.waitStatus(limit); }
  // One key a call, so each arrives on its own.
  void keys(const V& k) {
    for (const auto& key : k) ASSERT_TRUE(pane_.keys({key}));
  }

  // Starts the command, waits for its menu and picks the entry `downs`
  // rows below the first.
  void pick(int downs, const std::map<std::string, std::string>& extra = {}) {
    // Rows as the tests use them: 0 the editor, 1 the family, 2 the folder, 3 the reset, 4 Back.
    // The ASSERTs in here only leave pick(), not the calling test, which goes on to its own
    // checks.
    start(extra);
    // No key is sent until the menu is drawn, or it could arrive before anything reads it.
    std::string s = waitFor("Back");
    ASSERT_NE(s.find("Configuration"), std::string::npos) << s;
    ASSERT_NE(s.find("Panel Family: vl\nGlobal Style (vl): 1.50\n"), std::string::npos) << s;
    for (int i = 0; i < downs; ++i) keys({"Down"});
    keys({"Enter"});
  }

  // box_ belongs to the base class, so it is built before the pane and destroyed after it.
  testkit::TmuxPane pane_{box_.root / "pane", box_.env};
};

TEST_F(ConfigTmux, FamilyGoesThroughTheRunningShell) {
  fakeqs::Runtime qs(box_, payload_);
  const V before = entries();
  pick(1);
  std::string s = waitFor("Select panel family");
  ASSERT_NE(s.find("tovan"), std::string::npos) << s;
  // One row below vl, where the list starts, is ferrow; the refused call further down goes two
  // rows, to nexil.
  keys({"Down", "Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_NE(waitFor("Panel family set to: ferrow").find("Panel family set to: ferrow"), std::string::npos) << screen();
  auto calls = qs.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Only the last four arguments are compared; what comes before them is left open.
  const V tail(calls[0].argv.end() - 4, calls[0].argv.end());
  EXPECT_EQ(tail, (V{"call", "panelFamily", "set", "ferrow"}));
  // With a shell running, the change is the shell's to make: the command leaves the file alone,
  // and the folder gains no lock file either.
  EXPECT_EQ(testkit::read_file(configFile_), kConfig);
  EXPECT_EQ(entries(), before);
  stop();

  // A shell that refuses the call.
  qs.answer({.exit_code = 1});
  pick(1);
  waitFor("Select panel family");
  keys({"Down", "Down", "Enter"});
  ASSERT_EQ(waitStatus(), 1) << screen();
  s = waitFor("could not change");
  EXPECT_NE(s.find("nexil config: could not change the running shell's panel family"), std::string::npos) << s;
  EXPECT_EQ(s.find("Panel family set to"), std::string::npos) << s;
  // One call from the accepted change and one from the refused one, so a refusal is not tried
  // again.
  EXPECT_EQ(qs.calls().size(), 2u);
  EXPECT_EQ(qs.calls().back().argv.back(), "nexil");
  EXPECT_EQ(testkit::read_file(configFile_), kConfig);
}

TEST_F(ConfigTmux, TheCurrentFamilyChangesNothing) {
  fakeqs::Runtime qs(box_, payload_);
  pick(1);
  waitFor("Select panel family");
  keys({"Enter"});  // the list starts on the current family
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_EQ(screen().find("Panel family set"), std::string::npos) << screen();
  // Choosing what is already set ends with 0 without asking the shell or claiming a change.
  EXPECT_TRUE(qs.calls().empty());
  EXPECT_EQ(testkit::read_file(configFile_), kConfig);
}

TEST_F(ConfigTmux, WithoutAShellTheFamilyAndTheResetRewriteTheFile) {
  // The family with no shell running is the file's to change: in the
  // shell's layout, its key order, number texts and mode kept.
  pick(1);
  waitFor("Select panel family");
  keys({"Down", "Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_NE(waitFor("Panel family set to: ferrow").find("Panel family set to: ferrow"), std::string::npos);
  // Four-space layout with every object opened out; the only value that differs from kConfig is
  // panelFamily, and 1.50 and the string "true" come through as written.
  const std::string ferrow =
      "{\n    \"panelFamily\": \"ferrow\",\n    \"material\": {\n        \"bar\": {\n"
      "            \"vertical\": \"true\",\n            \"bottom\": false\n        },\n"
      "        \"style\": {\n            \"globalStyle\": 1.50\n        }\n    },\n"
      "    \"search\": {\n        \"engineBaseUrl\": \"https://s.example/q?x=1\"\n    }\n}\n";
  EXPECT_EQ(testkit::read_file(configFile_), ferrow);
  EXPECT_EQ(testkit::lstat_of(configFile_).st_mode & 0777, 0600u);
  // The lock file stays in the folder after the edit is done.
  EXPECT_EQ(entries(), (V{"config.json", "config.json.lock"}));
  stop();
  // Puts the first text back, since pick() looks for vl in the summary and the checks below
  // compare with kConfig.
  testkit::write_file(configFile_, kConfig, fs::perms(0600));

  // The reset asks first, starting on No.
  pick(3);
  std::string s = waitFor("Reset to defaults?");
  ASSERT_NE(s.find("Your current configuration is backed up first."), std::string::npos) << s;
  // Enter alone takes No, which is a normal end: status 0 and an untouched file.
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_EQ(screen().find("Config reset"), std::string::npos) << screen();
  EXPECT_EQ(testkit::read_file(configFile_), kConfig);
  stop();

  pick(3, {{"TZ", "UTC"}});
  waitFor("Reset to defaults?");
  // Left moves from No to the confirming answer.
  keys({"Left", "Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  s = waitFor("Config reset to defaults; backup created.");
  EXPECT_NE(s.find("Config reset to defaults; backup created."), std::string::npos) << s;
  // The one-line defaults come out in the same four-space layout as an edited file.
  EXPECT_EQ(testkit::read_file(configFile_),
            "{\n    \"panelFamily\": \"vl\",\n    \"time\": {\n        \"format\": \"hh:mm\"\n    }\n}\n");
  // The file, its backup and the lock. Sorted, "config.json.backup." falls between "config.json"
  // and "config.json.lock", which is why the backup is at index 1.
  V now = entries();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_TRUE(now[1].starts_with("config.json.backup.")) << now[1];
  EXPECT_EQ(testkit::read_file(configFile_.parent_path() / now[1]), kConfig);
  stop();

  // A held lock ends the edit after its wait with the locked error.
  fs::remove(configFile_.parent_path() / now[1]);
  testkit::write_file(configFile_, kConfig, fs::perms(0600));
  const fs::path lockFile = configFile_.string() + ".lock";
  // The child becomes flock, which holds the lock while sleep runs. Its 30 s outlast the 5 s the
  // command waits, and _exit keeps a failed exec from running the rest of the tests a second time.
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::execlp("flock", "flock", lockFile.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Gives the child time to take the lock; if the command got there first, the edit would go
  // through.
  std::this_thread::sleep_for(300ms);
  pick(1);
  waitFor("Select panel family");
  keys({"Down", "Enter"});
  // The 5 s lock wait is spent inside this limit, so it is longer than the usual one.
  ASSERT_EQ(waitStatus(20s), 1) << screen();
  s = waitFor("try again");
  // The path can make the message wider than the pane; joining the rows lets it be found in one
  // piece.
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  EXPECT_NE(s.find("nexil config: another process held " + lockFile.string() + " past the 5 s wait"),
            std::string::npos) << s;
  EXPECT_EQ(testkit::read_file(configFile_), kConfig);
  ::kill(holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);
  stop();

  // Without defaults there is nothing to reset to, and nothing is asked.
  fs::remove(payload_ / "defaults/config.json");
  // pick() checks only the family and style lines, which come from the file, so it still works
  // with the defaults gone.
  pick(3);
  ASSERT_EQ(waitStatus(), 1) << screen();
  s = waitFor("default config not found");
  EXPECT_NE(s.find("nexil config: default config not found"), std::string::npos) << s;
  EXPECT_EQ(s.find("Reset to defaults?"), std::string::npos) << s;
}

TEST_F(ConfigTmux, EditorIsTheWholeValueOfEditor) {
  testkit::FakeProgram editor = box_.fake("fake-editor");
  // In a pane standard input may be the terminal, and a fake that read it to the end would hang.
  editor.answer({.read_stdin = false});
  // VISUAL names something else to show that EDITOR wins when both are set.
  pick(0, {{"EDITOR", "fake-editor"}, {"VISUAL", "unused"}});
  ASSERT_EQ(waitStatus(), 0) << screen();
  ASSERT_EQ(editor.calls().size(), 1u);
  EXPECT_EQ(editor.calls()[0].argv, (V{"fake-editor", configFile_.string()}));
  stop();

  // VISUAL when EDITOR is empty; a failing editor is the command's failure.
  editor.answer({.exit_code = 3, .read_stdin = false});
  pick(0, {{"EDITOR", ""}, {"VISUAL", "fake-editor"}});
  ASSERT_EQ(waitStatus(), 1) << screen();
  EXPECT_NE(waitFor("exit status 3").find("nexil config: exit status 3"), std::string::npos) << screen();
  // The count runs on over the whole test: one call from each start so far. It is still 2 after
  // the last start, where the value is looked up whole and not split at the space.
  EXPECT_EQ(editor.calls().size(), 2u);
  stop();

  // A flag in EDITOR makes it a name no program has.
  pick(0, {{"EDITOR", "fake-editor -w"}});
  ASSERT_EQ(waitStatus(), 1) << screen();
  const std::string want = "nexil config: exec: \"fake-editor -w\": executable file not found in $PATH";
  EXPECT_NE(waitFor(want).find(want), std::string::npos) << screen();
  EXPECT_EQ(editor.calls().size(), 2u);
}

// The processes whose arguments are exactly `argv`.
std::vector<pid_t> processesWith(const V& argv) {
  std::vector<pid_t> out;
  // Each process has a directory here named by its number; the other entries are skipped by their
  // names.
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read; read_file gives "" then, where an
    // istreambuf_iterator throws ESRCH.
    std::string text = testkit::read_file(e.path() / "cmdline");
    V args;
    // Each argument ends in a NUL. "xdg-open\0/d\0" gives "xdg-open" from 0 to 8, then "/d" from 9
    // to 11, and stops at 12, the size. An empty argument is kept, and a last one without its NUL
    // runs to the end of the text.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (args == argv) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(ConfigTmux, OpenLeavesXdgOpenRunningOnItsOwn) {
  testkit::FakeProgram opener = box_.fake("xdg-open");
  // The opener never exits by itself, so a command that waited for it would miss the 5 s limit
  // below.
  opener.answer({.hang = true});
  const std::string dir = configFile_.parent_path().string();
  pick(2);
  // Returns at once although the opener never ends.
  ASSERT_EQ(waitStatus(5s), 0) << screen();
  std::vector<pid_t> pids;
  // The command may return before its child has become xdg-open, so the process list is polled
  // rather than read once.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       pids.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    pids = processesWith({"xdg-open", dir});
  }
  ASSERT_EQ(pids.size(), 1u);
  const pid_t pid = pids[0];
  // A process whose session id is its own pid leads its session, so it is detached from the pane's
  // and does not go down with that terminal.
  EXPECT_EQ(getsid(pid), pid);
  // None of the three standard streams may still point at the pane.
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(screen().find("Path:"), std::string::npos) << screen();
  stop();

  // Without one on PATH the folder is printed.
  pick(2, {{"PATH", (box_.root / "empty-path").string()}});
  // Having no opener is not a failure: the path is the answer, with status 0.
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_NE(waitFor("Path: " + dir).find("Path: " + dir), std::string::npos) << screen();
}

TEST_F(ConfigTmux, BackAndEscapeEndQuietly) {
  // Both keys leave the menu with status 0; Ctrl-C is not reported as an interruption.
  for (const char* key : {"Escape", "C-c"}) {
    start();
    waitFor("Back");
    keys({key});
    ASSERT_EQ(waitStatus(), 0) << key << "\n" << screen();
    stop();
  }
  pick(4);
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_EQ(testkit::read_file(configFile_), kConfig);
}

}  // namespace
