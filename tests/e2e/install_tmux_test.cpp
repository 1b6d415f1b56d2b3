// The guided install in a real terminal: tmux runs the install with a
// scripted wizard over a fixture checkout whose bash `setup` emits stage
// events and waits to be told to go on; the screen is read back while the
// stages move, keys and signals are sent, and the card and exit status
// are checked at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <thread>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records its words, the signals it gets and how it ended; moves on from
// each wait once the test creates the file it names.
constexpr const char* kSetup = R"(#!/bin/bash
rec=$SCRIPTED_RECORD
printf '%s\n' "$@" > "$rec/argv"
trap 'echo INT >> "$rec/signals"; echo "stopping now"; exit 130' INT
trap 'echo TERM >> "$rec/signals"; exit 143' TERM
waitfor() { while [ ! -e "$rec/$1" ]; do sleep 0.05; done; }
# Events and output reach the view through two pipes in no set order, and
# a stage event clears the output shown: output waits for it a while.
stage() { printf 'stage\t%s\n' "$1" >&3; sleep 0.3; }
stage conflicts
echo "looking around"
stage deps
printf 'info\tinstalling 3 packages\n' >&3
for i in 1 2 3 4; do echo "package $i of 4"; done
printf '50%%\r75%%\r\n'
waitfor go
stage files
printf 'warn\tkept your fish config\n' >&3
echo "copying the shell"
waitfor finish
stage finish
echo "done" > "$rec/ended"
exit 0
)";

constexpr const char* kPaneScript = R"(#!/bin/sh
dir=$1
shift
stty -g > "$dir/mode.before"
"$@"
echo $? > "$dir/status.tmp"
stty -g > "$dir/mode.after"
mv "$dir/status.tmp" "$dir/status"
)";

class InstallTmux : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmuxPath()) << "tmux is not installed (scripts/install-deps installs it)";
    testkit::write_file(checkout_ / "setup", kSetup, fs::perms(0755));
    testkit::write_file(checkout_ / "sdata/subcmd-install", "");
    fs::create_directories(record_);
    testkit::write_file(pane_ / "run.sh", kPaneScript, fs::perms(0755));
    testkit::write_file(box_.root / "tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
  }

  static std::optional<std::string> tmuxPath() {
    for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
      if (fs::exists(p)) return p;
    }
    return std::nullopt;
  }

  testkit::Result tmux(std::vector<std::string> args) {
    std::vector<std::string> argv = {*tmuxPath(), "-u", "-S", (box_.root / "tmux.sock").string(), "-f",
                                     (box_.root / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = box_.env;
    env.erase("TMUX");
    return testkit::run_process(*tmuxPath(), argv, env, {.timeout = 10000ms});
  }

  static fs::path scriptedInstall() {
    return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "scripted-install");
  }

  void start(const std::vector<std::string>& words, const std::map<std::string, std::string>& extra = {},
             const fs::path& program = scriptedInstall()) {
    std::vector<std::string> cmd = {"new-session", "-d", "-s", "t", "-x", "90", "-y", "30", "--", "/usr/bin/env", "-i"};
    std::map<std::string, std::string> env = box_.env;
    env["TERM"] = "screen-256color";
    env["NEXIL_SETUP_DIR"] = checkout_.string();
    env["SCRIPTED_RECORD"] = record_.string();
    env["NEXIL_CHARM_COLORS"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    for (const auto& [k, v] : env) cmd.push_back(k + "=" + v);
    cmd.push_back("/bin/sh");
    cmd.push_back((pane_ / "run.sh").string());
    cmd.push_back(pane_.string());
    cmd.push_back(program.string());
    cmd.insert(cmd.end(), words.begin(), words.end());
    testkit::Result r = tmux(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    started_ = true;
  }

  // Ends the server and forgets the last run, ready for the next start.
  void restart() {
    tmux({"kill-server"});
    started_ = false;
    for (const char* f : {"status", "mode.before", "mode.after"}) fs::remove(pane_ / f);
    for (const char* f : {"signals", "ended", "argv"}) fs::remove(record_ / f);
  }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  std::string screenAndHistory() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}).out; }

  std::string waitScreen(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string s = screen();
    while (!ok(s) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      s = screen();
    }
    return s;
  }
  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return waitScreen([&](const std::string& s) { return s.find(text) != std::string::npos; }, limit);
  }

  // Events and output come through two pipes with no order between them.
  std::string waitForAll(const std::vector<std::string>& texts) {
    return waitScreen([&](const std::string& s) {
      for (const auto& t : texts) {
        if (s.find(t) == std::string::npos) return false;
      }
      return true;
    });
  }

  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(pane_ / "status")) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return std::stoi(testkit::read_file(pane_ / "status"));
  }

  void expectModeRestored() {
    std::string before = testkit::read_file(pane_ / "mode.before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testkit::read_file(pane_ / "mode.after"), before);
  }

  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), k.begin(), k.end());
    ASSERT_EQ(tmux(args).status, 0);
  }

  void touch(const char* name) { testkit::write_file(record_ / name, ""); }

  std::string signals() {
    return fs::exists(record_ / "signals") ? testkit::read_file(record_ / "signals") : std::string();
  }

  // The pane's process running scripted-install.
  pid_t panePid() {
    std::string out = tmux({"list-panes", "-t", "t", "-F", "#{pane_pid}"}).out;
    return static_cast<pid_t>(std::stol(out));
  }

  testkit::Sandbox box_;
  fs::path checkout_ = box_.root / "checkout";
  fs::path record_ = box_.root / "record";
  fs::path pane_ = box_.root / "pane";
  bool started_ = false;
};

TEST_F(InstallTmux, StagesMoveLiveAndTheCardStaysBelow) {
  start({"--no-fonts", "--foo"});
  std::string s = waitForAll({"75%", "installing 3 packages"});
  // The first stage is done, the second runs with its event text and the
  // last three output lines, the rest wait.
  EXPECT_NE(s.find("✓ Checking what is here"), std::string::npos) << s;
  EXPECT_NE(s.find("Packages"), std::string::npos) << s;
  EXPECT_NE(s.find("installing 3 packages"), std::string::npos) << s;
  EXPECT_NE(s.find("│ package 4 of 4"), std::string::npos) << s;
  EXPECT_EQ(s.find("package 1 of 4"), std::string::npos) << s;
  EXPECT_NE(s.find("○ Shell and configs"), std::string::npos) << s;
  EXPECT_NE(s.find("ctrl+c stop"), std::string::npos) << s;

  touch("go");
  s = waitForAll({"copying the shell", "kept your fish config"});
  EXPECT_NE(s.find("✓ Packages"), std::string::npos) << s;
  EXPECT_NE(s.find("– System setup (skipped)"), std::string::npos) << s;
  EXPECT_NE(s.find("kept your fish config"), std::string::npos) << s;

  touch("finish");
  ASSERT_EQ(waitStatus(), 0);
  s = screenAndHistory();
  // The last frame stays where it was drawn, the card comes under it.
  size_t frame = s.find("! Shell and configs");
  size_t card = s.find("nexil is installed.");
  ASSERT_NE(frame, std::string::npos) << s;
  ASSERT_NE(card, std::string::npos) << s;
  EXPECT_LT(frame, card) << s;
  EXPECT_NE(s.find("Worth a look (1)"), std::string::npos) << s;
  EXPECT_EQ(s.find("ctrl+c stop"), std::string::npos) << s;
  expectModeRestored();

  // The wizard's words, then the user's less what is the wizard's to say.
  EXPECT_EQ(testkit::split_lines(testkit::read_file(record_ / "argv")),
            (std::vector<std::string>{"install", "-y", "--foo"}));
  EXPECT_EQ(signals(), "");
}

TEST_F(InstallTmux, TwoCtrlCStopTheRun) {
  start({});
  waitFor("75%");
  keys({"C-c"});
  std::string s = waitFor("Press Ctrl+C again to stop the install.");
  ASSERT_NE(s.find("Press Ctrl+C again to stop the install."), std::string::npos) << s;
  // Another key clears the prompt.
  keys({"x"});
  s = waitFor("ctrl+c stop");
  EXPECT_EQ(s.find("Press Ctrl+C again"), std::string::npos) << s;
  EXPECT_EQ(signals(), "");

  keys({"C-c"});
  waitFor("Press Ctrl+C again");
  keys({"C-c"});
  ASSERT_EQ(waitStatus(), 1);
  s = screenAndHistory();
  EXPECT_NE(s.find("Stopping…"), std::string::npos) << s;
  EXPECT_NE(s.find("Install stopped."), std::string::npos) << s;
  EXPECT_EQ(signals(), "INT\n");
  EXPECT_FALSE(fs::exists(record_ / "ended"));
  expectModeRestored();
}

TEST_F(InstallTmux, SigtermOrSighupStopsTheScriptAndGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    start({});
    waitFor("75%");
    // The pane's shell runs the install as its only child.
    pid_t sh = panePid();
    std::string kids =
        testkit::read_file("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    ASSERT_FALSE(kids.empty());
    pid_t install = static_cast<pid_t>(std::stol(kids));
    ASSERT_EQ(kill(install, sig), 0);
    ASSERT_EQ(waitStatus(), 1);
    EXPECT_EQ(signals(), "INT\n");
    EXPECT_FALSE(fs::exists(record_ / "ended"));
    std::string s = screenAndHistory();
    EXPECT_NE(s.find("nexil install"), std::string::npos) << s;
    EXPECT_EQ(s.find("Install stopped."), std::string::npos) << s;
    expectModeRestored();
    restart();
  }
}

// nexil itself has no wizard yet: on a terminal it stops before anything
// runs, for `install` and `setup install` alike.
TEST_F(InstallTmux, NexilWithoutTheWizardStops) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"install"}, {"setup", "install"}}) {
    SCOPED_TRACE(words.back());
    start(words, {}, testkit::bin_dir() / "nexil");
    ASSERT_EQ(waitStatus(), 1);
    std::string s = screenAndHistory();
    EXPECT_NE(s.find("nexil install: the install wizard is not built into this nexil yet"), std::string::npos) << s;
    EXPECT_FALSE(fs::exists(record_ / "argv"));
    expectModeRestored();
    restart();
  }
}

TEST_F(InstallTmux, CancelledWizardChangesNothing) {
  start({}, {{"SCRIPTED_WIZARD", "cancel"}});
  ASSERT_EQ(waitStatus(), 1);
  std::string s = screenAndHistory();
  EXPECT_NE(s.find("Nothing changed. Run nexil install whenever you are ready."), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(record_ / "argv"));
}

}  // namespace
