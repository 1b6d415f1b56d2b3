// The guided install in a real terminal: tmux runs the install with a
// scripted wizard over a fixture checkout whose bash `setup` emits stage
// events and waits to be told to go on; the screen is read back while the
// stages move, keys and signals are sent, and the card and exit status
// are checked at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records its words, the signals it gets and how it ended; moves on from
// each wait once the test creates the file it names.
constexpr const char* kSetup = R"(#!/bin/bash
rec=$SCRIPTED_RECORD
printf '%s\n' "$@" > "$rec/argv"
env > "$rec/env"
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

class InstallTmux : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
    testkit::write_file(checkout_ / "setup", kSetup, fs::perms(0755));
    testkit::write_file(checkout_ / "sdata/subcmd-install", "");
    fs::create_directories(record_);
  }

  testkit::Result tmux(std::vector<std::string> args) { return term_.tmux(std::move(args)); }

  static fs::path scriptedInstall() {
    return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "scripted-install");
  }

  void start(const std::vector<std::string>& words, const std::map<std::string, std::string>& extra = {},
             const fs::path& program = scriptedInstall()) {
    std::map<std::string, std::string> env = box_.env;
    env["NEXIL_SETUP_DIR"] = checkout_.string();
    env["SCRIPTED_RECORD"] = record_.string();
    env["NEXIL_CHARM_COLORS"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    testkit::Result r = term_.start(argv, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Ends the server and forgets the last run, ready for the next start.
  void restart() {
    term_.stop();
    for (const char* f : {"signals", "ended", "argv"}) fs::remove(record_ / f);
  }

  std::string screen() { return term_.screen(); }
  std::string screenAndHistory() { return term_.history(); }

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

  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) { return term_.waitStatus(limit); }

  void expectModeRestored() {
    std::string before = testkit::read_file(pane_ / "mode.before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testkit::read_file(pane_ / "mode.after"), before);
  }

  void keys(const std::vector<std::string>& k) { ASSERT_TRUE(term_.keys(k)); }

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
  testkit::TmuxPane term_{box_.root / "pane", box_.env, 90, 30};
  fs::path pane_ = term_.dir();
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

// A sudo that wants a password: no cached ticket, one password that
// works, a ticket that refreshes. It records every call and what came on
// its standard input.
constexpr const char* kSudo = R"(#!/bin/sh
rec=$SCRIPTED_RECORD
printf '%s|' "$@" >> "$rec/sudo.argv"; echo >> "$rec/sudo.argv"
env >> "$rec/sudo.env"
case "$*" in
"-n true") exit 1 ;;
"-n -v") echo refresh >> "$rec/sudo.refresh"; exit 0 ;;
"-S -p  -v")
  IFS= read -r pw
  printf '%s\n' "$pw" >> "$rec/sudo.stdin"
  [ "$pw" = "open sesame 42" ] && exit 0
  echo "Sorry, try again." >&2; exit 1 ;;
esac
exit 1
)";

// nexil itself, from the welcome through the wizard and the password to
// the script, its view and the card.
class InstallWizardTmux : public InstallTmux {
 protected:
  void SetUp() override {
    InstallTmux::SetUp();
    testkit::write_file(box_.bin / "sudo", kSudo, fs::perms(0755));
    box_.fake("pkexec").answer({.exit_code = 1});
    // Found on PATH: a session to offer beside Niri, and a login manager.
    box_.fake("jay");
    box_.fake("sddm");
    testkit::write_file(sysroot_ / "etc/os-release", "NAME=Fixture\nPRETTY_NAME=\"Fixture Linux 9\"\n");
    testkit::write_file(box_.config / "fish/config.fish", "set -g fish_greeting\n");
  }

  void startNexil(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"install"};
    all.insert(all.end(), words.begin(), words.end());
    start(all, {{"NEXIL_TEST_SYSTEM_ROOT", sysroot_.string()}}, testkit::bin_dir() / "nexil");
  }

  std::string recorded(const char* name) {
    return fs::exists(record_ / name) ? testkit::read_file(record_ / name) : std::string();
  }

  fs::path sysroot_ = box_.root / "sysroot";
};

TEST_F(InstallWizardTmux, WelcomePagesReviewPasswordRunAndCard) {
  const std::string password = "open sesame 42";
  startNexil({"--no-fonts", "--verbose"});
  std::string s = waitFor("What to install");
  EXPECT_NE(s.find("set up nexil on Fixture Linux 9"), std::string::npos) << s;
  EXPECT_NE(s.find("    Install     a fresh install"), std::string::npos) << s;
  EXPECT_NE(s.find("Nothing changes until you say Install."), std::string::npos) << s;
  // Every group but the one switched off on the command line.
  EXPECT_NE(s.find("✓ Audio tools"), std::string::npos) << s;
  EXPECT_NE(s.find("· Fonts and themes"), std::string::npos) << s;

  keys({"x", "Enter"});  // audio off
  s = waitFor("Extras");
  EXPECT_NE(s.find("✓ YAMIS icons"), std::string::npos) << s;
  EXPECT_NE(s.find("· nexil-Walls"), std::string::npos) << s;
  EXPECT_NE(s.find("✓ Pixel login screen"), std::string::npos) << s;
  keys({"Down", "Down", "Down", "x", "Enter"});  // fish on
  s = waitFor("Where nexil runs");
  EXPECT_NE(s.find("Niri and Jay"), std::string::npos) << s;
  keys({"Down", "Enter"});
  s = waitFor("Back up your current configs first?");
  EXPECT_NE(s.find("Back up"), std::string::npos) << s;
  EXPECT_NE(s.find("Skip"), std::string::npos) << s;
  keys({"Enter"});
  s = waitFor("Ready");
  for (const char* line : {"• Installs what the shell needs", "• Sets up Jay; existing Jay configuration is kept",
                           "• Backs up your configs, then writes nexil's", "• Adds the YAMIS icons",
                           "• Puts the pixel theme on the login screen", "• Makes fish your login shell",
                           "• Asks for your password once, right after this", "Change something", "Not now"}) {
    EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
  }

  // Back to the pages (a form leaves only its last page on the screen):
  // the answers are the ones given.
  keys({"Down", "Enter"});
  s = waitFor("What to install");
  EXPECT_NE(s.find("· Audio tools"), std::string::npos) << s;
  EXPECT_NE(s.find("· Fonts and themes"), std::string::npos) << s;
  keys({"Enter"});
  s = waitFor("Extras");
  EXPECT_NE(s.find("✓ Fish as your login shell"), std::string::npos) << s;
  keys({"Enter"});
  s = waitFor("Where nexil runs");
  EXPECT_NE(s.find("> Niri and Jay"), std::string::npos) << s;
  keys({"Enter"});
  // The second review comes below the second backup page.
  auto below = [](const std::string& text, const std::string& after) {
    return [=](const std::string& s) {
      size_t a = s.rfind(after);
      return a != std::string::npos && s.find(text, a) != std::string::npos;
    };
  };
  waitScreen(below("Back up your current configs first?", "Change something"));
  keys({"Enter"});
  s = waitScreen(below("> Install nexil", "Back up your current configs first?"));
  ASSERT_TRUE(below("> Install nexil", "Back up your current configs first?")(s)) << s;
  keys({"Enter"});

  s = waitFor("Password for");
  keys({"-l", password});
  keys({"Enter"});
  s = waitForAll({"75%", "installing 3 packages"});
  touch("go");
  waitFor("copying the shell");
  touch("finish");
  ASSERT_EQ(waitStatus(), 0);
  s = screenAndHistory();
  EXPECT_NE(s.find("nexil is installed."), std::string::npos) << s;
  expectModeRestored();

  // The wizard's flags, then the user's own words less those the wizard
  // decides; its entries in the script's environment.
  EXPECT_EQ(testkit::split_lines(recorded("argv")),
            (std::vector<std::string>{"install", "-y", "--no-audio", "--no-fonts", "--compositor=jay", "--verbose"}));
  std::vector<std::string> env = testkit::split_lines(recorded("env"));
  for (const char* entry : {"NEXIL_BACKUP_CONFIGS=yes", "NEXIL_INSTALL_WALLS=no", "NEXIL_INSTALL_YAMIS=yes",
                            "NEXIL_INSTALL_SDDM_THEME=yes", "NEXIL_REMOVE_OTHER_SHELLS=no",
                            "NEXIL_SET_DEFAULT_SHELL=true"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), entry), env.end()) << entry;
  }

  // The password went to sudo once, on its standard input, and nowhere else.
  EXPECT_EQ(recorded("sudo.stdin"), password + "\n");
  for (const std::string& where : {recorded("sudo.argv"), recorded("sudo.env"), recorded("argv"), recorded("env"), s}) {
    EXPECT_EQ(where.find(password), std::string::npos) << where;
  }
  for (const auto& log : fs::recursive_directory_iterator(box_.state)) {
    if (log.is_regular_file()) {
      EXPECT_EQ(testkit::read_file(log.path()).find(password), std::string::npos) << log.path();
    }
  }
  EXPECT_NE(recorded("sudo.env").find("LC_ALL=C"), std::string::npos);
  EXPECT_TRUE(box_.fake("pkexec").calls().empty());
}

// Accessible prompts, line by line: a second pass opens on the first
// one's answers, and "Not now" still changes nothing.
TEST_F(InstallWizardTmux, AccessiblePromptsKeepTheAnswers) {
  start({"install"}, {{"NEXIL_TEST_SYSTEM_ROOT", sysroot_.string()}, {"ACCESSIBLE", "1"}},
        testkit::bin_dir() / "nexil");
  auto count = [](const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
  };
  // Answers one prompt once it has been shown `n` times.
  auto answer = [&](const std::string& prompt, size_t n, const std::string& line) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count(screenAndHistory(), prompt) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(count(screenAndHistory(), prompt), n) << screenAndHistory();
    if (!line.empty()) keys({"-l", line});
    keys({"Enter"});
  };
  // The pane keeps no blanks at the ends of its lines.
  const std::string multi = "Enter a number to select or unselect it, or nothing to go on:";
  const struct {
    std::string prompt;
    size_t shown;
    std::string line;
  } steps[] = {
      {multi, 1, "4"},  // fonts off
      {multi, 2, ""},
      {multi, 3, ""},  // the extras as they are
      {"Enter a number [1]:", 1, "2"},
      {"Back up/Skip [Y/n]:", 1, "n"},
      {"Enter a number [1]:", 2, "2"},  // Change something
      {multi, 4, ""},
      {multi, 5, ""},
      {"Enter a number [2]:", 1, ""},  // the session chosen before
      {"Back up/Skip [y/N]:", 1, ""},
      {"Enter a number [1]:", 3, "3"},  // Not now
  };
  for (const auto& step : steps) {
    answer(step.prompt, step.shown, step.line);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(waitStatus(), 1);
  std::string s = screenAndHistory();
  // Listed ticked, unticked after the toggle, and unticked on the second pass.
  EXPECT_EQ(count(s, "[ ] Fonts and themes"), 2u) << s;
  EXPECT_EQ(count(s, "[x] Fonts and themes"), 1u) << s;
  EXPECT_NE(s.find("• Writes the shell and its configs"), std::string::npos) << s;
  EXPECT_NE(s.find("Nothing changed. Run nexil install whenever you are ready."), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(record_ / "argv"));
  EXPECT_FALSE(fs::exists(record_ / "sudo.stdin"));
}

TEST_F(InstallWizardTmux, NotNowChangesNothing) {
  startNexil({});
  waitFor("What to install");
  for (const char* page : {"Extras", "Where nexil runs", "Back up your current configs first?"}) {
    keys({"Enter"});
    waitFor(page);
  }
  keys({"Enter"});
  waitFor("Not now");
  keys({"Down", "Down", "Enter"});
  ASSERT_EQ(waitStatus(), 1);
  std::string s = screenAndHistory();
  EXPECT_NE(s.find("Nothing changed. Run nexil install whenever you are ready."), std::string::npos) << s;
  EXPECT_EQ(s.find("Password for"), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(record_ / "argv"));
  EXPECT_FALSE(fs::exists(record_ / "sudo.stdin"));
  EXPECT_TRUE(box_.fake("pkexec").calls().empty());
  expectModeRestored();
}

TEST_F(InstallTmux, CancelledWizardChangesNothing) {
  start({}, {{"SCRIPTED_WIZARD", "cancel"}});
  ASSERT_EQ(waitStatus(), 1);
  std::string s = screenAndHistory();
  EXPECT_NE(s.find("Nothing changed. Run nexil install whenever you are ready."), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(record_ / "argv"));
}

}  // namespace
