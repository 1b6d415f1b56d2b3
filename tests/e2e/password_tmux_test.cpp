// The sudo password prompt of the guided install in a real terminal, drawn
// as a form and asked accessibly: tmux runs it against a fake sudo, keys
// are typed, and the pane, its history and what sudo got are read back.
// The password must reach sudo's standard input and nothing else.
#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

const std::string kWrong = "wrong-horse-9";
const std::string kRight = "battery-staple-7";

class PasswordTmux : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  }

  void TearDown() override {
    stop();
    // Nothing here escalates through pkexec.
    EXPECT_TRUE(pkexec_.calls().empty()) << "pkexec ran";
  }

  void start(bool accessible) {
    std::map<std::string, std::string> env = box_.env;
    env["NEXIL_CHARM_COLORS"] = "1";
    if (accessible) env["ACCESSIBLE"] = "1";
    testkit::Result r =
        pane_.start({fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "password-prompt").string()}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void stop() { pane_.stop(); }

  std::string screen() { return pane_.screen(); }
  std::string history() { return pane_.history(); }
  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return pane_.waitFor({text}, limit);
  }
  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) { return pane_.waitStatus(limit); }
  void keys(const V& k) { ASSERT_TRUE(pane_.keys(k)); }
  void type(const std::string& text) { ASSERT_TRUE(pane_.type(text)); }

  // Submits an entry: in the form, what is in the field first goes.
  void submit(bool accessible, const std::string& text) {
    if (!accessible) {
      V back(24, "BSpace");
      keys(back);
    }
    if (!text.empty()) type(text);
    keys({"Enter"});
  }

  // What the pane printed: the form's title, then the user's side.
  static std::string prompted(bool accessible) { return accessible ? "> " : "Password for "; }

  testkit::Sandbox box_;
  testkit::FakeProgram sudo_ = box_.fake("sudo");
  testkit::FakeProgram pkexec_ = box_.fake("pkexec");
  testkit::TmuxPane pane_{box_.root / "pane", box_.env, 90, 30};
};

TEST_F(PasswordTmux, ACachedTicketShowsNoPrompt) {
  for (bool accessible : {false, true}) {
    SCOPED_TRACE(accessible ? "accessible" : "form");
    sudo_.answer({.exit_code = 0});
    start(accessible);
    ASSERT_EQ(waitStatus(), 0) << screen();
    std::string s = history();
    EXPECT_NE(s.find("authenticated"), std::string::npos) << s;
    EXPECT_EQ(s.find("Password for"), std::string::npos) << s;
    stop();
  }
  EXPECT_EQ(sudo_.calls().size(), 2u);
}

// Empty, wrong, right: each error under the field, the empty entry never
// reaching sudo, the password only on sudo's standard input.
TEST_F(PasswordTmux, EmptyThenWrongThenRight) {
  for (bool accessible : {false, true}) {
    SCOPED_TRACE(accessible ? "accessible" : "form");
    fs::remove_all(box_.bin / ".fake-sudo");
    sudo_ = box_.fake("sudo");
    sudo_.answer_call(1, {.exit_code = 1, .err = "sudo: a password is required\n"});
    sudo_.answer_call(2, {.exit_code = 1, .err = "Sorry, try again.\nsudo: 1 incorrect password attempt\n"});
    sudo_.answer_call(3, {.exit_code = 0});
    start(accessible);
    std::string s = waitFor(prompted(accessible));
    ASSERT_NE(s.find("Password for "), std::string::npos) << s;
    EXPECT_NE(s.find("For the package manager and system services. Asked once, for the whole install."),
              std::string::npos)
        << s;

    submit(accessible, "");
    s = waitFor("type your password");
    ASSERT_NE(s.find("type your password"), std::string::npos) << s;
    EXPECT_EQ(sudo_.calls().size(), 1u) << "sudo ran for an empty entry";

    submit(accessible, kWrong);
    s = waitFor("that password did not work");
    ASSERT_NE(s.find("that password did not work"), std::string::npos) << s;

    submit(accessible, kRight);
    ASSERT_EQ(waitStatus(), 0) << screen();
    s = history();
    EXPECT_NE(s.find("authenticated"), std::string::npos) << s;
    EXPECT_EQ(s.find(kWrong), std::string::npos) << s;
    EXPECT_EQ(s.find(kRight), std::string::npos) << s;

    auto calls = sudo_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (V{"sudo", "-n", "true"}));
    EXPECT_EQ(calls[1].stdin_text, kWrong + "\n");
    EXPECT_EQ(calls[2].stdin_text, kRight + "\n");
    for (const auto& call : calls) {
      if (&call != &calls[0]) {
        EXPECT_EQ(call.argv, (V{"sudo", "-S", "-p", "", "-v"}));
      }
      EXPECT_EQ(call.env.at("LC_ALL"), "C");
      for (const auto& arg : call.argv) {
        EXPECT_EQ(arg.find(kWrong), std::string::npos);
        EXPECT_EQ(arg.find(kRight), std::string::npos);
      }
      for (const auto& [k, v] : call.env) {
        EXPECT_EQ(v.find(kWrong), std::string::npos) << k;
        EXPECT_EQ(v.find(kRight), std::string::npos) << k;
      }
    }
    stop();
  }
}

TEST_F(PasswordTmux, ARefusedUserThenGivingUp) {
  for (bool accessible : {false, true}) {
    SCOPED_TRACE(accessible ? "accessible" : "form");
    fs::remove_all(box_.bin / ".fake-sudo");
    sudo_ = box_.fake("sudo");
    sudo_.answer({.exit_code = 1, .err = "alice is not in the sudoers file.  This incident will be reported.\n"});
    start(accessible);
    waitFor(prompted(accessible));
    submit(accessible, kRight);
    std::string s = waitFor("this user cannot use sudo");
    ASSERT_NE(s.find("this user cannot use sudo"), std::string::npos) << s;
    EXPECT_EQ(s.find("that password did not work"), std::string::npos) << s;
    // Esc on the form; the end of input when asked line by line.
    keys({accessible ? "C-d" : "Escape"});
    ASSERT_EQ(waitStatus(), 1) << screen();
    s = history();
    EXPECT_NE(s.find("cancelled: cancelled"), std::string::npos) << s;
    EXPECT_EQ(s.find(kRight), std::string::npos) << s;
    EXPECT_EQ(sudo_.calls().size(), 2u);
    stop();
  }
}

}  // namespace
