/*
 * Drives the password step and the ticket refresher against a fake sudo in a sandbox, then checks
 * the arguments, environment and standard input that the fake recorded. A scripted user stands in
 * for the form, calling the field's own validator as a real form would, so rejected entries and
 * sudo's answers go through the production code. The refresher mostly runs on ticks that a test
 * hands out rather than on its 45 s wait; one test uses the real wait and stops it early.
 */
#include "nexil/installer/sudo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;

class SudoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH holds the sandbox's directory alone, so a program without a fake there is not found.
    env_.set("PATH", box_.bin.c_str());
    // A locale that must be overridden: sudoValidate searches sudo's output for English phrases,
    // so the calls are expected to carry LC_ALL=C whatever the user has set.
    env_.set("LC_ALL", "de_DE.UTF-8");
  }

  // Not created in SetUp, so that a test which never calls this has no sudo at all. Later calls in
  // one test reach the same recording.
  testkit::FakeProgram sudo() { return box_.fake("sudo"); }

  // Calls pkexec would record; nothing here may escalate through it.
  void expectNoPkexec() { EXPECT_TRUE(pkexec_.calls().empty()) << "pkexec ran"; }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  // Uses box_ in its initialiser and so must stay declared after it; members are initialised in
  // declaration order.
  testkit::FakeProgram pkexec_ = box_.fake("pkexec");
};

// A user at the password form: types each entry in turn and submits it,
// recording what the field said, until one is accepted.
struct ScriptedUser {
  V entries;
  std::optional<tui::FormError> ending;  // given up instead, after the entries
  std::vector<std::optional<std::string>> said;
  int forms = 0;
  tui::Form seen;

  // An accepted entry is written to the field's text only after Validate returned nothing, so
  // rejected ones never reach the buffer in authenticate. With the entries used up, `ending`
  // decides how the form fails.
  std::expected<void, tui::FormError> operator()(tui::Form form) {
    ++forms;
    seen = form;
    tui::FormField& field = form.Groups.at(0).Fields.at(0);
    for (const auto& typed : entries) {
      said.push_back(field.Validate(typed));
      if (!said.back()) {
        *field.text = typed;
        return {};
      }
    }
    if (ending) return std::unexpected(*ending);
    return std::unexpected(tui::FormError{"no more entries"});
  }
};

// std::function would copy the user; the reference makes `forms`, `said` and `seen` land in the
// test's own object.
std::expected<void, Error> authenticate(ScriptedUser& user, bool accessible = false) {
  return detail::authenticate(accessible, std::ref(user));
}

// Searches arguments and environment, names as well as values, but not standard input, where the
// password is meant to be.
bool holds(const testkit::Call& call, const std::string& secret) {
  for (const auto& a : call.argv)
    if (a.find(secret) != std::string::npos) return true;
  for (const auto& [k, v] : call.env)
    if (k.find(secret) != std::string::npos || v.find(secret) != std::string::npos) return true;
  return false;
}

TEST_F(SudoTest, ACachedTicketShowsNoForm) {
  // Exit code 0 for `sudo -n true` means that no password is needed, and authenticate returns
  // before it builds a form.
  sudo().answer({.exit_code = 0});
  ScriptedUser user;
  ASSERT_TRUE(authenticate(user).has_value());
  EXPECT_EQ(user.forms, 0);
  auto calls = sudo().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"sudo", "-n", "true"}));
  EXPECT_EQ(calls[0].env.at("LC_ALL"), "C");
  expectNoPkexec();
}

TEST_F(SudoTest, WithoutSudoNothingIsAsked) {
  // No fake sudo was made, so the lookup fails before the ticket check or the form.
  ScriptedUser user;
  auto got = authenticate(user);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "sudo is not installed");
  EXPECT_FALSE(got.error().cancelled);
  EXPECT_EQ(user.forms, 0);
  expectNoPkexec();
}

TEST_F(SudoTest, TheFormAsksOnceForTheWholeInstall) {
  // The failing ticket check is what brings the form up; the user then gives up at once, as only
  // the form's contents matter here.
  sudo().answer({.exit_code = 1});
  ScriptedUser user{.ending = tui::FormError{"user aborted", true}};
  (void)authenticate(user, true);
  ASSERT_EQ(user.forms, 1);
  ASSERT_EQ(user.seen.Groups.size(), 1u);
  ASSERT_EQ(user.seen.Groups[0].Fields.size(), 1u);
  const tui::FormField& f = user.seen.Groups[0].Fields[0];
  EXPECT_EQ(f.kind, tui::FormField::Kind::Input);
  EXPECT_TRUE(f.Password);
  EXPECT_EQ(f.Title, detail::passwordTitle());
  EXPECT_TRUE(f.Title.starts_with("Password for ")) << f.Title;
  EXPECT_EQ(f.Description, "For the package manager and system services. Asked once, for the whole install.");
  EXPECT_TRUE(user.seen.Accessible);
}

// Entries typed in turn, each with the sudo that answers it and what the
// field shows.
TEST_F(SudoTest, EntriesUntilOneIsAccepted) {
  struct Case {
    const char* name;
    V entries;
    std::vector<testkit::Answer> answers;  // of the checks, after `sudo -n true`
    std::vector<std::optional<std::string>> said;
    bool accepted;
  };
  const std::string sorry = "Sorry, try again.\nsudo: 1 incorrect password attempt\n";
  const std::vector<Case> cases = {
      {"empty then right", {"", "hunter2"}, {{.exit_code = 0}}, {"type your password", std::nullopt}, true},
      {"wrong then right",
       {"wrong-pass", "hunter2"},
       {{.exit_code = 1, .err = sorry}, {.exit_code = 0}},
       {"that password did not work", std::nullopt},
       true},
      {"outside the sudoers file",
       {"hunter2"},
       {{.exit_code = 1, .err = "alice is not in the sudoers file.  This incident will be reported.\n"}},
       {"this user cannot use sudo"},
       false},
      {"no rule for the user",
       {"hunter2"},
       {{.exit_code = 1, .out = "Sorry, user alice is not allowed to execute '/usr/bin/true' as root on box.\n"}},
       {"this user cannot use sudo"},
       false},
      {"any other failure", {"hunter2"}, {{.exit_code = 137}}, {"that password did not work"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case restarts the count of calls, which the numbered answers below
    // depend on.
    testkit::Sandbox box;
    testkit::ScopedEnv env;
    env.set("PATH", box.bin.c_str());
    auto fake = box.fake("sudo");
    // Call 1 is the ticket check and must fail for the form to appear. The password checks follow
    // from call 2, so answers[0] belongs to call 2 and answers[1] to call 3.
    fake.answer_call(1, {.exit_code = 1});
    for (std::size_t i = 0; i < c.answers.size(); ++i) fake.answer_call(static_cast<int>(i) + 2, c.answers[i]);
    ScriptedUser user{.entries = c.entries, .ending = tui::FormError{"user aborted", true}};
    auto got = authenticate(user);
    EXPECT_EQ(user.said, c.said);
    EXPECT_EQ(got.has_value(), c.accepted);

    // sudo ran once for the ticket, then once for each non-empty entry,
    // which it got on standard input only.
    auto calls = fake.calls();
    // An empty entry is turned down by the validator before sudo runs. For "empty then right" that
    // leaves one typed password and two calls in all, the ticket check included.
    V typed;
    for (const auto& e : c.entries)
      if (!e.empty()) typed.push_back(e);
    ASSERT_EQ(calls.size(), typed.size() + 1);
    for (std::size_t i = 0; i < typed.size(); ++i) {
      const auto& call = calls[i + 1];
      EXPECT_EQ(call.argv, (V{"sudo", "-S", "-p", "", "-v"}));
      EXPECT_EQ(call.stdin_text, typed[i] + "\n");
      EXPECT_EQ(call.env.at("LC_ALL"), "C");
      // Looks for every password of the case in each call, so that an earlier entry showing up in
      // a later call is caught too.
      for (const auto& secret : typed) EXPECT_FALSE(holds(call, secret)) << secret;
    }
  }
}

TEST_F(SudoTest, GivingUpIsCancelledOtherFailuresPassThrough) {
  sudo().answer({.exit_code = 1});
  // The aborted flag, not the text, selects the cancelled error: "user aborted" is replaced by
  // "cancelled". The second user below leaves the flag unset, and its message comes through
  // unchanged.
  ScriptedUser aborted{.ending = tui::FormError{"user aborted", true}};
  auto got = authenticate(aborted);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().cancelled);
  EXPECT_EQ(got.error().text, "cancelled");

  ScriptedUser broken{.ending = tui::FormError{"read /dev/tty: input/output error"}};
  got = authenticate(broken);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().cancelled);
  EXPECT_EQ(got.error().text, "read /dev/tty: input/output error");
}

TEST_F(SudoTest, ACheckThatRunsOutFailed) {
  sudo().answer({.hang = true});
  // The check's own limit is 60 s. Finishing within 5 s shows that the nearer 300 ms deadline
  // ended the hanging sudo.
  base::proc::LimitScope limit(std::chrono::steady_clock::now() + 300ms);
  auto start = std::chrono::steady_clock::now();
  auto got = sudoValidate("hunter2");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "that password did not work");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A tick the test hands out: `ticks` refreshes, then a wait for the stop.
struct Ticks {
  // Both counters are atomic because the keeper's thread changes them while the test's thread
  // polls `asked`. Atomics cannot be copied either, so the tick is passed with std::ref.
  std::atomic<int> left;
  std::atomic<int> asked{0};
  bool operator()(std::stop_token stop) {
    ++asked;
    // With `left` at 3, asks 1 to 3 return true and the fourth waits for the stop.
    if (left-- > 0) return true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    return false;
  }
};

TEST_F(SudoTest, OneRefreshPerTickFailuresIgnored) {
  sudo().answer({.exit_code = 1, .err = "sudo: a password is required\n"});
  Ticks ticks{3};
  {
    // keepSudo finishes a refresh before it asks for the next tick, so a fourth ask proves that
    // three refreshes are over. Leaving the block requests the stop and joins the thread, after
    // which the recorded calls are final.
    std::jthread keeper([&](std::stop_token stop) { detail::keepSudo(stop, std::ref(ticks)); });
    while (ticks.asked < 4) std::this_thread::sleep_for(5ms);
  }
  auto calls = sudo().calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.argv, (V{"sudo", "-n", "-v"}));
    EXPECT_EQ(call.env.at("LC_ALL"), "C");
  }
}

TEST_F(SudoTest, AStopEndsTheKeeperPromptly) {
  sudo().answer({.exit_code = 0});
  std::jthread keeper([](std::stop_token stop) { KeepSudo(stop); });
  // Gives the keeper time to enter its 45 s wait, so that the stop has to interrupt it.
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  keeper.request_stop();
  keeper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(sudo().calls().empty()) << "refreshed before the first tick";
}

TEST_F(SudoTest, ARefreshInProgressFinishesBeforeTheStop) {
  sudo().answer({.delay_ms = 400});
  // One refresh is allowed; the second ask sees the stop already requested and ends the loop.
  Ticks ticks{1};
  std::jthread keeper([&](std::stop_token stop) { detail::keepSudo(stop, std::ref(ticks)); });
  while (sudo().calls().empty()) std::this_thread::sleep_for(5ms);
  // Requested once the fake has recorded its call but while its 400 ms delay should still be
  // running. keepSudo hands the stop only to the tick, not to sudo, so join waits for the refresh.
  keeper.request_stop();
  keeper.join();
  EXPECT_TRUE(std::filesystem::exists(box_.bin / ".fake-sudo/calls/1/done")) << "the refresh was cut short";
  EXPECT_EQ(sudo().calls().size(), 1u);
}

TEST_F(SudoTest, ARefreshThatNeverAnswersIsBounded) {
  sudo().answer({.hang = true});
  Ticks ticks{1};
  auto start = std::chrono::steady_clock::now();
  {
    std::jthread keeper([&](std::stop_token stop) {
      // Set on the keeper's thread, where the refresh runs. A second ask can only come after the
      // hanging sudo was given up, well before the refresh's own 30 s limit.
      base::proc::LimitScope limit(std::chrono::steady_clock::now() + 300ms);
      detail::keepSudo(stop, std::ref(ticks));
    });
    while (ticks.asked < 2) std::this_thread::sleep_for(5ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(sudo().calls().size(), 1u);
}

}  // namespace
}  // namespace nexil::installer
