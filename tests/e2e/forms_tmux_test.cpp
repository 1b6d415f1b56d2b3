// The installer's forms in a real terminal: tmux runs a small driver that
// asks one form and prints its answers; keys are sent, the pane read back.
#include <gtest/gtest.h>

#include <thread>

#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives installer forms through a tmux pane as a user would: a test starts form-driver with its
// field descriptions, waits for text to appear, sends keys, then checks the exit status and the
// printed answers. The sandbox supplies the environment and the pane's directory. Waiting for a
// prompt before typing keeps keys from arriving ahead of the form that should read them. Final
// output is read from the history once the driver has exited.
class FormsTmux : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  }

  void start(const std::vector<std::string>& fields, const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = box_.env;
    env["NEXIL_CHARM_COLORS"] = "1";
    // Applied last, so a test's own variables win over the sandbox's.
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv = {
        fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "form-driver").string()};
    argv.insert(argv.end(), fields.begin(), fields.end());
    testkit::Result r = pane_.start(argv, env);
    // A fatal assertion in a helper returns only from the helper; the calling test carries on.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string screen() { return pane_.screen(); }
  // With the lines scrolled away: a dead pane's notice scrolls the screen.
  std::string history() { return pane_.history(); }

  // On timeout this records a failure without stopping the test and still returns the last screen,
  // so later checks can print it.
  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    std::string s = pane_.waitFor({text}, limit);
    if (s.find(text) == std::string::npos) ADD_FAILURE() << "never shown: " << text << "\n" << s;
    return s;
  }

  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) { return pane_.waitStatus(limit); }

  // Meaningful only after the driver has exited, so call it after waitStatus.
  void expectModeRestored() {
    EXPECT_EQ(testkit::read_file(pane_.dir() / "mode.after"), testkit::read_file(pane_.dir() / "mode.before"));
  }

  void keys(const std::vector<std::string>& k) {
    ASSERT_TRUE(pane_.keys(k));
    // A key at a time, as a person types: the loop sees each read alone.
    std::this_thread::sleep_for(150ms);
  }
  // With -l tmux sends the characters literally instead of looking them up as key names.
  void text(const std::string& s) { keys({"-l", s}); }

  testkit::Sandbox box_;
  // Must stay declared after box_, whose root and environment it is built from.
  testkit::TmuxPane pane_{box_.root / "pane", box_.env, 90, 30};
};

bool has(const std::string& s, std::string_view text) { return s.find(text) != std::string::npos; }

TEST_F(FormsTmux, EscapeAbortsAConfirm) {
  start({"confirm|Create a new snapshot?|y"});
  std::string s = waitFor("Create a new snapshot?");
  EXPECT_TRUE(has(s, "Yes")) << s;
  EXPECT_TRUE(has(s, "←/→ toggle")) << s;
  // Changes the answer first, so the abort happens on an edited form.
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
  // The doubled colon is expected: the title ends in one and the driver adds its own.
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
  // The cursor starts on the first row, not on the preselected fish: Space ticks yamis, two Downs
  // reach fish, and x unticks it, leaving yamis alone.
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
  // BTab is tmux's name for shift+tab.
  keys({"BTab"});
  s = waitFor("Back up first?");
  EXPECT_FALSE(has(s, "Where nexil runs")) << s;
  // Moves from "Back up" to "Skip", which the driver prints as "no" whatever the labels say.
  keys({"Right"});
  keys({"Enter"});
  s = waitFor("Where nexil runs");
  EXPECT_TRUE(has(s, "> both")) << s;  // kept from the first visit
  // One step on from the kept "both" gives jay.
  keys({"Down"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  s = history();
  EXPECT_TRUE(has(s, "Back up first?: no\nWhere nexil runs: jay\n")) << s;
}

TEST_F(FormsTmux, APasswordIsCheckedUntilAcceptedAndNeverShown) {
  start({"password|Password for alice|hunter2"});
  waitFor("Password for alice");
  // Submitting nothing shows the validator's message and keeps the form open.
  keys({"Enter"});
  std::string s = waitFor("type your password");
  EXPECT_TRUE(has(s, "* type your password")) << s;
  text("hunter3");
  keys({"Enter"});
  s = waitFor("that password did not work");
  // Seven stars, one for each character of hunter3.
  EXPECT_TRUE(has(s, "*******")) << s;
  // The rejected text stays editable: dropping the 3 and typing 2 makes hunter2.
  keys({"BSpace"});
  text("2");
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0);
  EXPECT_TRUE(has(history(), "Password for alice: accepted")) << history();
  std::string all = history();
  // The shared stem catches both the rejected and the accepted password.
  EXPECT_FALSE(has(all, "hunter")) << all;
}

TEST_F(FormsTmux, AccessibleModeAsksEveryKindAsPlainPrompts) {
  start({"confirm|Create a new snapshot?|y", "select|Fruit|banana|apple,banana,cherry", "multi|Extras|walls|yamis,walls",
         "input|Name|", "password|Password for alice|hunter2"},
        {{"ACCESSIBLE", "1"}});
  std::string s = waitFor("Yes/No [Y/n]:");
  keys({"-l", "n"});
  keys({"Enter"});
  // The number in brackets is the preselected option's position: banana is second.
  s = waitFor("Enter a number [2]:");
  EXPECT_TRUE(has(s, "  1. apple\n  2. banana\n  3. cherry\n")) << s;
  keys({"-l", "3"});
  keys({"Enter"});
  s = waitFor("or nothing to go on:");
  EXPECT_TRUE(has(s, "  1. [ ] yamis\n  2. [x] walls\n")) << s;
  // Entering 1 ticks yamis and the question is asked again; the empty Enter after it moves on.
  // Walls was already ticked, so both are printed.
  keys({"-l", "1"});
  keys({"Enter"});
  keys({"Enter"});
  s = waitFor("Name\n>");
  text("Bob");
  keys({"Enter"});
  waitFor("Password for alice\n>");
  // A wrong password is asked for again rather than ending the form.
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
  // Covers the mistyped password and also the word the driver prints when the final text does not
  // match.
  EXPECT_FALSE(has(all, "wrong")) << all;
  expectModeRestored();
}

}  // namespace
