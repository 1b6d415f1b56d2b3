// The installer's forms in a real terminal: tmux runs a small driver that
// asks one form and prints its answers; keys are sent, the pane read back.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPaneScript = R"(#!/bin/sh
dir=$1
shift
stty -g > "$dir/mode.before"
"$@"
echo $? > "$dir/status.tmp"
stty -g > "$dir/mode.after"
mv "$dir/status.tmp" "$dir/status"
)";

class FormsTmux : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/tmux")) << "tmux is not installed (scripts/install-deps installs it)";
    fs::create_directories(pane_);
    testkit::write_file(pane_ / "run.sh", kPaneScript, fs::perms(0755));
    testkit::write_file(box_.root / "tmux.conf", "set -g remain-on-exit on\nset -g status off\nset -sg escape-time 10\n");
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
  }

  testkit::Result tmux(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-u", "-S", (box_.root / "tmux.sock").string(), "-f",
                                     (box_.root / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = box_.env;
    env.erase("TMUX");
    return testkit::run_process("/usr/bin/tmux", argv, env, {.timeout = 10000ms});
  }

  void start(const std::vector<std::string>& fields, const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> cmd = {"new-session", "-d", "-s", "t", "-x", "90", "-y", "30", "--", "/usr/bin/env", "-i"};
    std::map<std::string, std::string> env = box_.env;
    env["TERM"] = "screen-256color";
    env["NEXIL_CHARM_COLORS"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    for (const auto& [k, v] : env) cmd.push_back(k + "=" + v);
    cmd.push_back("/bin/sh");
    cmd.push_back((pane_ / "run.sh").string());
    cmd.push_back(pane_.string());
    cmd.push_back(fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "form-driver").string());
    cmd.insert(cmd.end(), fields.begin(), fields.end());
    testkit::Result r = tmux(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    started_ = true;
  }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  // With the lines scrolled away: a dead pane's notice scrolls the screen.
  std::string history() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}).out; }

  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string s = screen();
    while (s.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      s = screen();
    }
    if (s.find(text) == std::string::npos) ADD_FAILURE() << "never shown: " << text << "\n" << s;
    return s;
  }

  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(pane_ / "status")) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return std::stoi(testkit::read_file(pane_ / "status"));
  }

  void expectModeRestored() { EXPECT_EQ(testkit::read_file(pane_ / "mode.after"), testkit::read_file(pane_ / "mode.before")); }

  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), k.begin(), k.end());
    ASSERT_EQ(tmux(args).status, 0);
    // A key at a time, as a person types: the loop sees each read alone.
    std::this_thread::sleep_for(150ms);
  }
  void text(const std::string& s) { keys({"-l", s}); }

  testkit::Sandbox box_;
  fs::path pane_ = box_.root / "pane";
  bool started_ = false;
};

bool has(const std::string& s, std::string_view text) { return s.find(text) != std::string::npos; }

TEST_F(FormsTmux, EscapeAbortsAConfirm) {
  start({"confirm|Create a new snapshot?|y"});
  std::string s = waitFor("Create a new snapshot?");
  EXPECT_TRUE(has(s, "Yes")) << s;
  EXPECT_TRUE(has(s, "←/→ toggle")) << s;
  keys({"Left"});
  keys({"Escape"});
  ASSERT_EQ(waitStatus(), 1);
  s = history();
  EXPECT_TRUE(has(s, "error: user aborted (aborted)")) << s;
  expectModeRestored();
}

TEST_F(FormsTmux, ASelectMovedAndChosenLeavesItsLastFrame) {
  start({"select|Select snapshot to restore:|b-snap|a-snap,b-snap,c-snap,Cancel"});
  std::string s = waitFor("↑ up");
  EXPECT_TRUE(has(s, "> b-snap")) << s;
  EXPECT_TRUE(has(s, "tab/enter select") || has(s, "enter submit")) << s;
  keys({"Down"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  s = history();
  EXPECT_TRUE(has(s, "Select snapshot to restore:: c-snap")) << s;
  // The final frame stays above what came after it, without the help.
  EXPECT_TRUE(has(s, "  Select snapshot to restore:\n    a-snap\n    b-snap\n  > c-snap\n    Cancel\n"
                     "Select snapshot to restore:: c-snap\n"))
      << s;
  EXPECT_FALSE(has(s, "↑ up")) << s;
  expectModeRestored();
}

TEST_F(FormsTmux, AMultiSelectTogglesWithSpaceAndX) {
  start({"multi|Extras|fish|yamis,walls,fish"});
  std::string s = waitFor("x toggle");
  EXPECT_TRUE(has(s, "✓ fish")) << s;
  EXPECT_TRUE(has(s, "· yamis")) << s;
  keys({"Space"});
  keys({"Down"});
  keys({"Down"});
  keys({"x"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  EXPECT_TRUE(has(history(), "Extras: yamis\n")) << history();
}

TEST_F(FormsTmux, TwoPagesWithShiftTabBack) {
  start({"confirm|Back up first?|y|Back up|Skip", "--page", "select|Where nexil runs|niri|niri,both,jay"});
  std::string s = waitFor("Back up first?");
  EXPECT_TRUE(has(s, "Skip")) << s;
  keys({"Tab"});
  s = waitFor("Where nexil runs");
  EXPECT_FALSE(has(s, "Back up first?")) << s;
  EXPECT_TRUE(has(s, "shift+tab back")) << s;
  keys({"Down"});
  keys({"BTab"});
  s = waitFor("Back up first?");
  EXPECT_FALSE(has(s, "Where nexil runs")) << s;
  keys({"Right"});
  keys({"Enter"});
  s = waitFor("Where nexil runs");
  EXPECT_TRUE(has(s, "> both")) << s;  // kept from the first visit
  keys({"Down"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  s = history();
  EXPECT_TRUE(has(s, "Back up first?: no\nWhere nexil runs: jay\n")) << s;
}

TEST_F(FormsTmux, APasswordIsCheckedUntilAcceptedAndNeverShown) {
  start({"password|Password for alice|hunter2"});
  waitFor("Password for alice");
  keys({"Enter"});
  std::string s = waitFor("type your password");
  EXPECT_TRUE(has(s, "* type your password")) << s;
  text("hunter3");
  keys({"Enter"});
  s = waitFor("that password did not work");
  EXPECT_TRUE(has(s, "*******")) << s;
  keys({"BSpace"});
  text("2");
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  EXPECT_TRUE(has(history(), "Password for alice: accepted")) << history();
  std::string all = history();
  EXPECT_FALSE(has(all, "hunter")) << all;
}

TEST_F(FormsTmux, AccessibleModeAsksEveryKindAsPlainPrompts) {
  start({"confirm|Create a new snapshot?|y", "select|Fruit|banana|apple,banana,cherry", "multi|Extras|walls|yamis,walls",
         "input|Name|", "password|Password for alice|hunter2"},
        {{"ACCESSIBLE", "1"}});
  std::string s = waitFor("Yes/No [Y/n]:");
  keys({"-l", "n"});
  keys({"Enter"});
  s = waitFor("Enter a number [2]:");
  EXPECT_TRUE(has(s, "  1. apple\n  2. banana\n  3. cherry\n")) << s;
  keys({"-l", "3"});
  keys({"Enter"});
  s = waitFor("or nothing to go on:");
  EXPECT_TRUE(has(s, "  1. [ ] yamis\n  2. [x] walls\n")) << s;
  keys({"-l", "1"});
  keys({"Enter"});
  keys({"Enter"});
  s = waitFor("Name\n>");
  text("Bob");
  keys({"Enter"});
  waitFor("Password for alice\n>");
  text("wrong");
  keys({"Enter"});
  s = waitFor("* that password did not work");
  text("hunter2");
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  s = history();
  EXPECT_TRUE(has(s, "Create a new snapshot?: no\nFruit: cherry\nExtras: yamis,walls\nName: Bob\n"
                     "Password for alice: accepted\n"))
      << s;
  std::string all = history();
  EXPECT_FALSE(has(all, "hunter2")) << all;
  EXPECT_FALSE(has(all, "wrong")) << all;
  expectModeRestored();
}

}  // namespace
