/*
 * Runs small fixture checkouts through Start and compares the messages, the log, the update status
 * and the timing with what each script does. The fixture points the state directory into a sandbox
 * and gives the scripts a record directory, where they note what they were started with. Inbox
 * gathers messages from the run's threads; tests wait for its DoneMsg before they read the
 * collected lines, since nothing is sent after it. The time limits are set around the two second
 * reader grace and the five second stop grace.
 */
#include "nexil/installer/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Collects what a run sends, for the test to wait on.
class Inbox {
 public:
  // The function keeps a pointer to this Inbox and is called from the run's threads, so the Inbox
  // has to stay alive until DoneMsg has arrived.
  SendFunc send() {
    return [this](Msg m) {
      std::lock_guard lock(mu_);
      if (std::holds_alternative<OutputMsg>(m)) outputs.push_back(std::get<OutputMsg>(m).Line);
      if (std::holds_alternative<EventMsg>(m)) events.push_back(std::get<EventMsg>(m));
      // Counted before `ended` is set below, so DoneMsg itself is not late but anything after it
      // is.
      if (ended) lateMessages++;
      if (std::holds_alternative<DoneMsg>(m)) {
        ended = true;
        done = std::get<DoneMsg>(m);
        doneAt = Clock::now();
      }
      cv_.notify_all();
    };
  }
  // Whether the line arrived within `limit`.
  bool waitOutput(const std::string& line, std::chrono::seconds limit = 10s) {
    // The predicate is also checked before the first wait, so a line that arrived earlier counts
    // too.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      return std::find(outputs.begin(), outputs.end(), line) != outputs.end();
    });
  }
  bool waitDone(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended; });
  }

  // These are public and read without the mutex, which is sound once waitDone has returned true
  // and the run sends nothing more.
  std::vector<std::string> outputs;
  std::vector<EventMsg> events;
  bool ended = false;
  int lateMessages = 0;
  DoneMsg done;
  Clock::time_point doneAt;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

class RunTest : public ::testing::Test {
 protected:
  // Has to come before Start, which takes both the state directory and the child's environment
  // from this process.
  void SetUp() override {
    env.set("HOME", box.home.c_str());
    env.set("XDG_STATE_HOME", box.state.c_str());
    env.set("FIXTURE_RECORD", record.c_str());
    fs::create_directories(record);
  }
  std::string checkout(const std::string& name) { return testkit::fixture("installer/" + name).string(); }
  std::string recorded(const std::string& name) { return testkit::read_file(record / name); }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // Built from box, so it must be declared after it.
  fs::path record = box.root / "record";
};

// The bar makes an empty text visible: a "warn" event without text becomes "warn|".
std::vector<std::string> eventLines(const std::vector<EventMsg>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.Kind + "|" + e.Text);
  return out;
}

TEST_F(RunTest, TeesEventsAndOutputIntoLogAndMessages) {
  // A descriptor of ours that is not close-on-exec must still not reach the script.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  Inbox inbox;
  // FIXTURE_X is given twice and NEXIL_EVENTS_FD repeats what Start sets itself, to check further
  // down that the script sees each name only once.
  auto run = Start(checkout("events"), "install", {"--no-fonts", "--compositor=niri"}, false,
                   inbox.send(), {"FIXTURE_X=a", "NEXIL_EVENTS_FD=3", "FIXTURE_X=b"});
  ::close(stray);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(inbox.waitDone());
  EXPECT_EQ((*run)->Wait(), std::nullopt);
  EXPECT_EQ((*run)->ExitCode(), 0);
  EXPECT_FALSE(inbox.done.Err);
  EXPECT_EQ(inbox.lateMessages, 0);

  EXPECT_THAT(eventLines(inbox.events),
              ElementsAre("stage|deps", "note without a tab|", "warn|", "warn|disk is nearly full",
                          "reboot|kernel updated", "stage|finish"));
  // Carriage returns inside a line stay, so a redrawn progress bar is one line. Standard error
  // shares the pipe with standard output, which is why its line has a fixed place in the order.
  EXPECT_THAT(inbox.outputs, ElementsAre("installing packages", "progress\r50%\r100%", "crlf line",
                                         "to stderr", "no final newline"));

  // The log holds each reader's lines whole and in its order; how the two
  // streams interleave is up to the readers.
  std::string log = (*run)->Log();
  EXPECT_THAT(log, MatchesRegex(box.state.string() +
                                "/nexil/install/[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.log"));
  std::vector<std::string> logged = testkit::split_lines(testkit::read_file(log));
  std::vector<std::string> fromEvents, fromOutput;
  // The prefix tells the two readers' lines apart, so each stream can be checked in its own order.
  for (auto& l : logged) (l.starts_with("[nexil] ") ? fromEvents : fromOutput).push_back(l);
  EXPECT_THAT(fromEvents, ElementsAre("[nexil] stage: deps", "[nexil] note without a tab: ", "[nexil] warn: ",
                                      "[nexil] warn: disk is nearly full", "[nexil] reboot: kernel updated",
                                      "[nexil] stage: finish"));
  EXPECT_EQ(fromOutput, inbox.outputs);

  EXPECT_EQ(recorded("argv"), "install\n-y\n--no-fonts\n--compositor=niri\n");
  EXPECT_EQ(recorded("cwd"), checkout("events") + "\n");
  EXPECT_EQ(recorded("stdin"), "");
  // Just the four intended descriptors: neither `stray` nor any original pipe end got through.
  EXPECT_EQ(recorded("fds"), "0\n1\n2\n3\n");
  std::vector<std::string> targets = testkit::split_lines(recorded("fd-targets"));
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0], "/dev/null");
  EXPECT_THAT(targets[1], MatchesRegex("pipe:\\[[0-9]+\\]"));
  // Both output streams lead to one pipe; the event descriptor, checked below, leads to another.
  EXPECT_EQ(targets[2], targets[1]);
  EXPECT_THAT(targets[3], MatchesRegex("pipe:\\[[0-9]+\\]"));
  EXPECT_NE(targets[3], targets[1]);

  std::vector<std::string> envLines = testkit::split_lines(recorded("env"));
  // `count` matches a whole entry and `named` any entry of a name. One hit from each for FIXTURE_X
  // proves that "b" is there and "a" is gone.
  auto count = [&](const std::string& entry) { return std::count(envLines.begin(), envLines.end(), entry); };
  auto named = [&](const std::string& name) {
    return std::count_if(envLines.begin(), envLines.end(), [&](auto& l) { return l.starts_with(name + "="); });
  };
  EXPECT_EQ(count("NEXIL_CLI_DELEGATED=1"), 1);
  EXPECT_EQ(count("NEXIL_EVENTS_FD=3"), 1);
  EXPECT_EQ(count("FIXTURE_X=b"), 1);
  EXPECT_EQ(named("FIXTURE_X"), 1);
  EXPECT_EQ(count("HOME=" + box.home.string()), 1);
}

TEST_F(RunTest, FailedScriptEndsWithItsExitStatus) {
  env.set("FIXTURE_EXIT", "3");
  Inbox inbox;
  // Runs detached, in a session of its own, and the exit code has to come back just the same.
  auto run = Start(checkout("events"), "install", {}, true, inbox.send(), {});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(inbox.waitDone());
  EXPECT_EQ(inbox.done.Err, "exit status 3");
  EXPECT_EQ((*run)->Wait(), "exit status 3");
  EXPECT_EQ((*run)->ExitCode(), 3);
}

TEST_F(RunTest, RunWithoutASinkStillWritesItsLog) {
  auto run = Start(checkout("events"), "install", {}, false, SendFunc{}, {});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ((*run)->Wait(), std::nullopt);
  std::vector<std::string> logged = testkit::split_lines(testkit::read_file((*run)->Log()));
  // The two readers interleave freely, so the lines are compared in sorted order. "[" sorts before
  // the lower-case letters, which puts the events first.
  std::sort(logged.begin(), logged.end());
  EXPECT_THAT(logged, ElementsAre("[nexil] note without a tab: ", "[nexil] reboot: kernel updated",
                                  "[nexil] stage: deps", "[nexil] stage: finish", "[nexil] warn: ",
                                  "[nexil] warn: disk is nearly full", "crlf line", "installing packages",
                                  "no final newline", "progress\r50%\r100%", "to stderr"));
}

TEST_F(RunTest, OverlongLinesNeverStallTheScript) {
  Inbox inbox;
  auto run = Start(checkout("long"), "install", {}, false, inbox.send(), {});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(inbox.waitDone());
  EXPECT_FALSE(inbox.done.Err);
  // 2 MiB of output as two 1 MiB pieces; the 100 KiB event cut at 64 KiB
  // with nothing of its rest read as an event.
  ASSERT_EQ(inbox.outputs.size(), 3u);
  EXPECT_EQ(inbox.outputs[0], std::string(1 << 20, 'x'));
  EXPECT_EQ(inbox.outputs[1], std::string(1 << 20, 'x'));
  EXPECT_EQ(inbox.outputs[2], "after the long lines");
  ASSERT_EQ(inbox.events.size(), 2u);
  EXPECT_EQ(inbox.events[0].Kind, "log");
  // The limit covers the whole event line. "log" and its TAB take 4 of the 65536 bytes, which
  // leaves 65532 for the text.
  EXPECT_EQ(inbox.events[0].Text, std::string((64 << 10) - 4, 'e'));
  EXPECT_EQ(eventLines({inbox.events[1]}), std::vector<std::string>{"stage|finish"});
  std::vector<std::string> logged = testkit::split_lines(testkit::read_file((*run)->Log()));
  std::vector<std::string> outputLines;
  for (auto& l : logged) {
    if (!l.starts_with("[nexil] ")) outputLines.push_back(l);
  }
  EXPECT_EQ(outputLines, inbox.outputs);
  // Three output lines and two events; each 1 MiB piece is logged as a line of its own.
  EXPECT_EQ(logged.size(), 5u);
}

TEST_F(RunTest, DaemonHoldingThePipesIsCutOffAfterTwoSeconds) {
  Inbox inbox;
  auto started = Clock::now();
  auto run = Start(checkout("daemon"), "install", {}, false, inbox.send(), {});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(inbox.waitDone());
  auto took = inbox.doneAt - started;
  // The script itself ends quickly, so nearly all of this time is the wait for the readers. The
  // lower bound sits a little under two seconds to allow for timer slack.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 6s);
  EXPECT_FALSE(inbox.done.Err);
  EXPECT_EQ(inbox.lateMessages, 0);
  EXPECT_THAT(inbox.outputs, ElementsAre("started the daemon"));
  // The run only stops listening to the daemon and does not end it, so the test has to.
  pid_t group = std::stoi(recorded("pid"));
  ::kill(-group, SIGKILL);
}

TEST_F(RunTest, UpdateStatusFollowsTheRun) {
  struct Case {
    const char* exit;
    // With an empty string the status is still "updating" when the script ends.
    const char* scriptStatus;  // what the script writes itself, if anything
    const char* status;
  };
  const Case cases[] = {
      {"0", "", "success\n"},
      {"4", "", "failed:4\n"},
      {"4", "failed:script gave up", "failed:script gave up\n"},
      {"4", "  failed:padded", "  failed:padded\n"},
      {"4", "halfway", "failed:4\n"},
  };
  // Has to be gone after the first run, which shows that the update log is emptied and not
  // appended to.
  testkit::write_file(updateLogPath(), "an earlier run's log\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exit) + " " + c.scriptStatus);
    env.set("FIXTURE_EXIT", c.exit);
    env.set("FIXTURE_STATUS", c.scriptStatus);
    Inbox inbox;
    auto run = Start(checkout("update"), "update", {}, false, inbox.send(), {});
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(inbox.waitDone());
    EXPECT_EQ((*run)->Log(), updateLogPath());
    EXPECT_EQ(testkit::read_file(updateLogPath()), "updating\n");
    // What the script itself read at its start, so the status was in place before it ran.
    EXPECT_EQ(recorded("status-seen"), "updating\n");
    EXPECT_EQ(testkit::read_file(updateStatusPath()), c.status);
  }
  EXPECT_EQ(fs::status(updateStatusPath()).permissions(), fs::perms(0644));
  // The status is written through a temporary file with this prefix, and none may be left beside
  // it.
  for (auto& entry : fs::directory_iterator(fs::path(updateStatusPath()).parent_path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".update-status-")));
  }
}

TEST_F(RunTest, StartFailureOfAnUpdateIsRecorded) {
  std::string missing = (box.root / "no-checkout").string();
  Inbox inbox;
  auto run = Start(missing, "update", {}, false, inbox.send(), {});
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error(), HasSubstr(missing + "/setup"));
  // The same text reaches the caller, the status file and the log, so a failed start can be traced
  // from any of them.
  EXPECT_EQ(testkit::read_file(updateStatusPath()), "failed:1:" + run.error() + "\n");
  EXPECT_EQ(testkit::read_file(updateLogPath()), run.error() + "\n");
  // The spawn failed before any thread was started, so the returned error is all there is and no
  // DoneMsg follows.
  EXPECT_FALSE(inbox.ended);

  // Any other job leaves its status alone and its log empty.
  auto install = Start(missing, "install", {}, false, inbox.send(), {});
  ASSERT_FALSE(install);
  EXPECT_EQ(testkit::read_file(updateStatusPath()), "failed:1:" + run.error() + "\n");
}

TEST_F(RunTest, TwoRunsInOneSecondKeepTwoWholeLogs) {
  // Log names use local time, so the zone has to be fixed for the names expected below.
  env.set("TZ", "UTC");
  ::tzset();
  // Holds the clock at 2026-01-01 00:00:00 UTC, so both runs ask for the same name whatever the
  // real time is.
  env.set("NEXIL_TEST_CLOCK", "1767225600");
  Inbox first, second;
  auto a = Start(checkout("events"), "install", {}, false, first.send(), {});
  auto b = Start(checkout("events"), "install", {}, false, second.send(), {});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(first.waitDone() && second.waitDone());
  std::string dir = box.state.string() + "/nexil/install/";
  EXPECT_EQ((*a)->Log(), dir + "2026-01-01-000000.log");
  EXPECT_EQ((*b)->Log(), dir + "2026-01-01-000000-2.log");
  for (auto* run : {&*a, &*b}) {
    std::vector<std::string> lines = testkit::split_lines(testkit::read_file((*run)->Log()));
    // Six events and five output lines, so neither run lost a line to the other's log.
    EXPECT_EQ(lines.size(), 11u) << (*run)->Log();
  }
}

// Whether the process is gone (or only a zombie left for its reaper).
bool gone(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // No entry under /proc means that the process has ended and been reaped.
  if (!in && stat.empty()) return true;
  // The command name stands in parentheses and may itself contain ")" or spaces, so the search is
  // for the last one. The state letter is two characters on: in "12 (a) b) Z 1" it is the Z.
  auto paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0;
}

TEST_F(RunTest, StopKillsAGroupThatIgnoresSigint) {
  Inbox inbox;
  auto run = Start(checkout("stubborn"), "install", {}, false, inbox.send(), {});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(inbox.waitOutput("ready"));
  // A second process in the group, recorded by the script, to check that SIGKILL reaches more than
  // the leader.
  pid_t child = std::stoi(recorded("child"));
  auto before = Clock::now();
  (*run)->Stop();
  auto took = Clock::now() - before;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6s);
  ASSERT_TRUE(inbox.waitDone());
  EXPECT_EQ(inbox.done.Err, "signal: killed");
  // An end by signal has no exit code, so this stays at -1 even though the run is over.
  EXPECT_EQ((*run)->ExitCode(), -1);
  // DoneMsg tells of the script alone. Its child is reaped by some other process in its own time,
  // so its end is polled for.
  auto limit = Clock::now() + 5s;
  while (!gone(child) && Clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone(child));
}

TEST_F(RunTest, StopInterruptsOnceAndNotAfterTheEnd) {
  Inbox inbox;
  auto run = Start(checkout("forever"), "install", {}, false, inbox.send(), {});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(inbox.waitOutput("ready"));
  auto before = Clock::now();
  (*run)->Stop();
  // Well under the five second grace, so the run ended on SIGINT and SIGKILL was not needed.
  EXPECT_LT(Clock::now() - before, 4s);
  ASSERT_TRUE(inbox.waitDone());
  // The script caught the signal and exited by itself with 130, the shell's 128 + 2 for SIGINT, so
  // this reads as an exit status and not as "signal: interrupt".
  EXPECT_EQ(inbox.done.Err, "exit status 130");
  EXPECT_EQ(std::count(inbox.outputs.begin(), inbox.outputs.end(), "got SIGINT"), 1);
  // The stopped member was woken to act on its SIGINT.
  EXPECT_EQ(std::count(inbox.outputs.begin(), inbox.outputs.end(), "member got SIGINT"), 1);

  // The run has ended: its group id may belong to someone else by now.
  before = Clock::now();
  (*run)->Stop();
  // With `done` set Stop returns at once; another round of signals and waiting would take longer
  // than this.
  EXPECT_LT(Clock::now() - before, 100ms);
  EXPECT_EQ(inbox.lateMessages, 0);
}

TEST_F(RunTest, StateHomeFallsBackToHome) {
  // An empty value is treated like an unset one.
  env.set("XDG_STATE_HOME", "");
  EXPECT_EQ(stateHome(), box.home.string() + "/.local/state");
  EXPECT_EQ(updateStatusPath(), box.home.string() + "/.local/state/quickshell/user/update-status");
  env.set("XDG_STATE_HOME", "/elsewhere");
  EXPECT_EQ(updateLogPath(), "/elsewhere/quickshell/user/update.log");
}

}  // namespace
}  // namespace nexil::installer
