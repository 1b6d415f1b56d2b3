#include "base/proc.h"
#include "base/proc_cancel.h"
#include "base/proc_ties.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/interrupt.h"
#include "tests/testkit/testkit.h"

namespace base::proc {
namespace {

Spec fakeSpec(const testkit::Sandbox& box, const std::string& name, std::vector<std::string> args = {}) {
  Spec s;
  s.path = (box.bin / name).string();
  s.argv = {name};
  for (auto& a : args) s.argv.push_back(a);
  std::vector<std::string> env;
  for (const auto& [k, v] : box.env) env.push_back(k + "=" + v);
  s.env = env;
  s.in = Input::Null;
  return s;
}

TEST(Run, CapturesBothStreamsStatusAndEnvironment) {
  testkit::Sandbox box;
  auto f = box.fake("tool").answer({.exit_code = 7, .out = "to out", .err = "to err"});
  auto spec = fakeSpec(box, "tool", {"a", "b c"});
  spec.env->push_back("MARK=1");
  Result r = proc::Run(spec);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "to out");
  EXPECT_EQ(r.err, "to err");
  auto calls = f.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"tool", "a", "b c"}));
  EXPECT_EQ(calls[0].env.at("MARK"), "1");
}

TEST(Run, SignalEndsAndTimeLimit) {
  // A child ended by a signal reports it, not an exit status.
  Spec s{.path = "/bin/sh", .argv = {"sh", "-c", "kill -9 $$"}};
  Result r = proc::Run(s);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);

  testkit::Sandbox box;
  box.fake("slow").answer({.hang = true, .read_stdin = false});
  auto spec = fakeSpec(box, "slow");
  spec.timeout = std::chrono::milliseconds(300);
  auto t0 = std::chrono::steady_clock::now();
  r = proc::Run(spec);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Run, ALimitScopeBoundsEveryChildStartedInIt) {
  // Children started under a scope are cut to what is left of it, whether
  // they carry a longer limit of their own or none; a shorter own limit
  // stands, and the limit ends with the scope.
  struct Case {
    const char* name;
    int ownMs;  // 0: none
    bool timedOut;
  };
  const Case cases[] = {
      {"no limit of its own", 0, true},
      {"a longer limit of its own", 60000, true},
      {"a shorter limit of its own", 100, true},
  };
  for (const auto& c : cases) {
    LimitScope scope(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "sleep 30"}, .in = Input::Null,
                          .timeout = std::chrono::milliseconds(c.ownMs)});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.timed_out, c.timedOut) << c.name;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
  {
    LimitScope scope(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "sleep 30"}, .in = Input::Null});
    EXPECT_TRUE(r.timed_out) << "a scope already past";
  }
  Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "sleep 0.4"}, .in = Input::Null});
  EXPECT_TRUE(r.exited) << "after the scope";
  EXPECT_FALSE(r.timed_out);
}

TEST(Run, UnstartableProgramIsAnError) {
  Result r = proc::Run({.path = "/nonexistent/qs", .argv = {"qs"}});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "exec /nonexistent/qs: no such file or directory");
  EXPECT_EQ(r.error_code, ENOENT);
}

TEST(Run, SpawnedChildGetsDefaultSigpipe) {
  // This program ignores SIGPIPE; a child must not inherit that.
  signal(SIGPIPE, SIG_IGN);
  Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "grep SigIgn /proc/self/status"}});
  signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(r.exited);
  unsigned long mask = std::stoul(r.out.substr(r.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0ul);
}

TEST(Run, ChildStartsWithDefaultHandlersAndAnEmptyMask) {
  // Handled, blocked and ignored signals in this program: the program run
  // gets the defaults and no mask, except an ignore other than SIGPIPE's,
  // which it inherits as any child does.
  struct sigaction sa{};
  sa.sa_handler = [](int) {};
  struct sigaction oldUsr1{};
  ASSERT_EQ(SetHandler(SIGUSR1, sa, &oldUsr1), 0);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGURG, SIG_IGN);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  Result r = proc::Run({.path = "/bin/grep", .argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"},
                        .timeout = std::chrono::seconds(30)});
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  signal(SIGURG, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  ASSERT_TRUE(r.exited) << r.error;
  auto field = [&](const std::string& name) {
    auto at = r.out.find(name + ":");
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? ~0ul : std::stoul(r.out.substr(at + name.size() + 1), nullptr, 16);
  };
  auto bit = [](int sig) { return 1ul << (sig - 1); };
  EXPECT_EQ(field("SigBlk"), 0ul);
  EXPECT_EQ(field("SigIgn") & (bit(SIGPIPE) | bit(SIGUSR1)), 0ul);
  EXPECT_NE(field("SigIgn") & bit(SIGURG), 0ul);
}

TEST(Run, HandlerNeverRunsInTheChildBeforeItsExec) {
  // The child shares this program's memory until its exec: a signal that
  // reached it then must not run this program's handler there. Signals
  // are sent to a process group of its own the whole time, children
  // included, while children are started one after another.
  pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    setpgid(0, 0);
    static pid_t self;
    static volatile sig_atomic_t inChild;
    self = getpid();
    inChild = 0;
    struct sigaction sa{};
    sa.sa_handler = [](int) {
      if (getpid() != self) inChild = 1;
    };
    sa.sa_flags = SA_RESTART;
    SetHandler(SIGUSR1, sa, nullptr);
    std::atomic<bool> done{false};
    std::thread sender([&] {
      while (!done) kill(0, SIGUSR1);
    });
    for (int i = 0; i < 200 && !inChild; ++i) proc::Run({.path = "/bin/true", .argv = {"true"}});
    done = true;
    sender.join();
    _exit(inChild ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(tester, &st, 0), tester);
  ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
  EXPECT_EQ(WEXITSTATUS(st), 0) << "a handler ran in a child";
}

TEST(Run, FeedsStandardInputWhileReadingTheOutput) {
  // Far more than a pipe holds in each direction at once: written all
  // first, or read all first, the two sides would wait on each other.
  std::string big;
  for (int i = 0; big.size() < (std::size_t{4} << 20); ++i) big += std::to_string(i) + '\n';
  struct Case {
    const char* name;
    const char* script;
    std::string input;
    std::string out;
    std::size_t errSize;
    int code;
    int ioError;
  };
  const Case cases[] = {
      {"both streams as large as the input", "tee /dev/stderr", big, big, big.size(), 0, 0},
      {"empty input is an immediate end", "cat; echo end", "", "end\n", 0, 0, 0},
      {"exits without reading", "exit 3", big, "", 0, 3, EPIPE},
      {"reads a little, then exits", "head -c 5", big, big.substr(0, 5), 0, 0, EPIPE},
  };
  // A write to a child that has gone must not end this program even with
  // SIGPIPE at its default.
  signal(SIGPIPE, SIG_DFL);
  for (const auto& c : cases) {
    Spec s{.path = "/bin/sh", .argv = {"sh", "-c", c.script}, .in = Input::Text, .in_text = c.input,
           .timeout = std::chrono::seconds(60)};
    Result r = proc::Run(s);
    ASSERT_TRUE(r.started) << c.name << ": " << r.error;
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size() << " bytes out";
    EXPECT_EQ(r.err.size(), c.errSize) << c.name;
    if (c.errSize) {
      EXPECT_TRUE(r.err == c.input) << c.name;
    }
    EXPECT_EQ(r.io_error, c.ioError) << c.name;
  }
}

TEST(Run, ReadsAndWritesTheCallersFilesAndStreamsToASink) {
  testkit::Sandbox box;
  std::filesystem::path inPath = box.root / "in", outPath = box.root / "out";
  testkit::write_file(inPath, "skipped|from the file");
  int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // The child reads on from where the caller's offset stands.
  ASSERT_EQ(lseek(in, 8, SEEK_SET), 8);
  Spec s{.path = "/bin/sh", .argv = {"sh", "-c", "cat; echo ' and more'"}, .in = Input::Fd, .in_fd = in,
         .out_fd = out, .out = Output::Fd, .timeout = std::chrono::seconds(30)};
  Result r = proc::Run(s);
  close(in);
  close(out);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(outPath), "from the file and more\n");

  // A sink sees every piece and nothing is held; one that refuses stops
  // the reading, and the child writing on meets a closed pipe.
  std::size_t seen = 0;
  Spec big{.path = "/bin/sh", .argv = {"sh", "-c", "head -c 3000000 /dev/zero"}, .in = Input::Null,
           .out_sink = [&](std::string_view piece) {
             seen += piece.size();
             return 0;
           },
           .timeout = std::chrono::seconds(30)};
  r = proc::Run(big);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(seen, 3000000u);
  EXPECT_EQ(r.out, "");
  big.out_sink = [](std::string_view) { return ENOSPC; };
  big.argv = {"sh", "-c", "trap '' PIPE; head -c 3000000 /dev/zero || exit 9"};
  r = proc::Run(big);
  EXPECT_EQ(r.io_error, ENOSPC);
  EXPECT_EQ(r.code, 9);

  // Told to stop at a refusal, a child that goes quiet after its first
  // piece is killed then, not left running to its limit.
  big.argv = {"sh", "-c", "echo piece; exec sleep 30"};
  big.stop_on_sink_error = true;
  auto t0 = std::chrono::steady_clock::now();
  r = proc::Run(big);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(r.io_error, ENOSPC);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Run, TheTimeLimitHoldsWhileInputWaitsForAReader) {
  Spec s{.path = "/bin/sh", .argv = {"sh", "-c", "sleep 30"}, .in = Input::Text,
         .in_text = std::string(std::size_t{1} << 20, 'x'), .timeout = std::chrono::milliseconds(300)};
  auto t0 = std::chrono::steady_clock::now();
  Result r = proc::Run(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

// Makes this test process the reaper of orphans, so a grandchild's end can
// be seen with waitpid.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// How an orphan that this process reaps ended, waiting up to five seconds:
// the signal, or -1 when it is still running. A grandchild that the group's
// SIGKILL reached before its own parent may have been reaped by that
// parent in the moment before the parent died too; it never becomes an
// orphan then, and counts as killed.
int endOfOrphan(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    if (w < 0 && errno == ECHILD && kill(pid, 0) != 0 && errno == ESRCH) return SIGKILL;
    if (w < 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  return -1;
}

TEST(Run, TheTimeLimitTakesWhatTheChildStartedWithIt) {
  // sleep's start-up, which the shell waits for, is what holds stdout.
  struct Case {
    const char* name;
    const char* script;
    bool timedOut;
  };
  const Case cases[] = {
      {"child gone, grandchild holds the pipe", "sleep 30 & echo $!", false},
      {"child and grandchild both running", "sleep 30 & echo $!; sleep 30", true},
  };
  Subreaper reaper;
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", c.script}, .in = Input::Null,
                    .timeout = std::chrono::milliseconds(300)});
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r.started) << c.name;
    EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
    EXPECT_EQ(r.timed_out, c.timedOut) << c.name;
    EXPECT_EQ(r.exited, !c.timedOut) << c.name;
    pid_t grandchild = static_cast<pid_t>(std::stol(r.out));
    EXPECT_EQ(endOfOrphan(grandchild), SIGKILL) << c.name;
  }
}

TEST(Run, ACancellationKillsTheChildsGroupAndStartsNoMore) {
  // The reading (out) and the waiting (no output) halves of the wait both
  // watch the descriptor.
  const char* scripts[] = {"sleep 30 & echo $!; sleep 30", "exec >/dev/null; sleep 30"};
  Subreaper reaper;
  for (const char* script : scripts) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::thread cancel([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_EQ(::write(p[1], "x", 1), 1);
    });
    CancelScope scope(p[0]);
    auto t0 = std::chrono::steady_clock::now();
    Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", script}, .in = Input::Null,
                          .timeout = std::chrono::seconds(20), .session = true});
    auto took = std::chrono::steady_clock::now() - t0;
    cancel.join();
    ASSERT_TRUE(r.started) << script;
    EXPECT_FALSE(r.timed_out) << script;
    EXPECT_EQ(r.signal, SIGKILL) << script;
    EXPECT_LT(took, std::chrono::seconds(5)) << script;
    if (!r.out.empty()) {
      EXPECT_EQ(endOfOrphan(static_cast<pid_t>(std::stol(r.out))), SIGKILL) << script;
    }

    // Once cancelled, nothing more starts; a scope without a cancellation
    // inside it lets a clean-up run its children.
    r = proc::Run({.path = "/bin/true", .argv = {"true"}, .in = Input::Null});
    EXPECT_FALSE(r.started) << script;
    EXPECT_EQ(r.error_code, ECANCELED) << script;
    {
      CancelScope none(-1);
      r = proc::Run({.path = "/bin/true", .argv = {"true"}, .in = Input::Null});
      EXPECT_TRUE(r.exited && r.code == 0) << script;
    }
    close(p[0]);
    close(p[1]);
  }
}

TEST(Run, AChildKeptAtTheLimitRunsOnWithWhatItStarted) {
  Subreaper reaper;
  testkit::Sandbox box;
  std::string mark = (box.root / "grandchild").string();
  auto t0 = std::chrono::steady_clock::now();
  Result r = proc::Run({.path = "/bin/sh",
                        .argv = {"sh", "-c", "sleep 30 & echo $! > " + mark + "; exec sleep 30"},
                        .in = Input::Null,
                        .out = Output::Discard,
                        .err = Output::Discard,
                        .timeout = std::chrono::milliseconds(300),
                        .keep_at_limit = true});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, 0);
  pid_t grandchild = static_cast<pid_t>(std::stol(testkit::read_file(mark)));
  EXPECT_EQ(kill(grandchild, 0), 0);
  // Both still run, in a session of their own and not yet reaped.
  pid_t session = getsid(grandchild);
  EXPECT_NE(session, getsid(0));
  EXPECT_EQ(kill(session, 0), 0);
  kill(-session, SIGKILL);
  waitpid(session, nullptr, 0);
}

TEST(Run, ATimeLimitedChildOffTheTerminalOrOneAskingGetsASessionOfItsOwn) {
  // Fields 5 and 6 of /proc/<pid>/stat: process group and session.
  auto groupAndSession = [](bool terminal, int limitMs, bool session) {
    Spec s{.path = "/bin/sh", .argv = {"sh", "-c", "read -r a b c d pgrp sid rest < /proc/$$/stat; echo $$ $pgrp $sid"}};
    s.in = Input::Null;
    s.terminal = terminal;
    s.timeout = std::chrono::milliseconds(limitMs);
    s.session = session;
    Result r = proc::Run(s);
    EXPECT_TRUE(r.exited) << r.err;
    long pid = 0, pgrp = 0, sid = 0;
    std::sscanf(r.out.c_str(), "%ld %ld %ld", &pid, &pgrp, &sid);
    return std::tuple{pid, pgrp, sid};
  };
  struct Case {
    bool terminal;
    int limitMs;
    bool session;
    bool own;
  };
  const Case cases[] = {
      {false, 5000, false, true}, {true, 5000, false, false}, {false, 0, false, false},
      {true, 0, true, true},      {true, 5000, true, true},
  };
  for (const auto& c : cases) {
    auto [p, g, s] = groupAndSession(c.terminal, c.limitMs, c.session);
    std::string what = std::to_string(c.terminal) + " " + std::to_string(c.limitMs) + " " + std::to_string(c.session);
    if (c.own) {
      EXPECT_EQ(g, p) << what;
      EXPECT_EQ(s, p) << what;
    } else {
      EXPECT_EQ(g, getpgrp()) << what;
      EXPECT_EQ(s, getsid(0)) << what;
    }
  }
}

TEST(Run, AnUnlimitedSessionChildIsTakenDownWithItsGroupWhenInterrupted) {
  Subreaper reaper;
  testkit::Sandbox box;
  std::string mark = (box.root / "grandchild").string();
  pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    Result r = proc::Run({.path = "/bin/sh",
                          .argv = {"sh", "-c", "sleep 30 & echo $! > " + mark + ".new; mv " + mark + ".new " + mark + "; wait"},
                          .in = Input::Null,
                          .out = Output::Discard,
                          .err = Output::Discard,
                          .session = true});
    _exit(r.exited ? 3 : 4);
  }
  pid_t grandchild = 0;
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream in(mark);
    if (!(in >> grandchild)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(grandchild, 0);
  kill(helper, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(helper, &st, 0), helper);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
  EXPECT_EQ(endOfOrphan(grandchild), SIGKILL);
}

TEST(Run, AFailedWaitIsReported) {
  // With SIGCHLD ignored the kernel reaps the child itself.
  struct sigaction ign{}, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  for (int limitMs : {0, 5000}) {
    Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "exit 3"}, .in = Input::Null,
                          .timeout = std::chrono::milliseconds(limitMs)});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.wait_error, ECHILD) << limitMs;
    EXPECT_FALSE(r.exited) << limitMs;
  }
  sigaction(SIGCHLD, &old, nullptr);
}

TEST(Run, TerminatedWhileWaitingTakesTheChildsGroupDownFirst) {
  Subreaper reaper;
  testkit::Sandbox box;
  std::string mark = (box.root / "grandchild").string();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(mark);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
      Result r = proc::Run({.path = "/bin/sh",
                      .argv = {"sh", "-c", "sleep 30 & echo $! > " + mark + ".new; mv " + mark + ".new " + mark + "; sleep 30"},
                      .in = Input::Null,
                      .timeout = std::chrono::seconds(20)});
      _exit(r.timed_out ? 3 : 4);
    }
    pid_t grandchild = 0;
    for (int i = 0; i < 500 && grandchild == 0; ++i) {
      std::ifstream in(mark);
      if (!(in >> grandchild)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(grandchild, 0);
    auto t0 = std::chrono::steady_clock::now();
    kill(helper, sig);
    int st = 0;
    ASSERT_EQ(waitpid(helper, &st, 0), helper);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    ASSERT_TRUE(WIFSIGNALED(st)) << "signal " << sig << ", status " << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_EQ(endOfOrphan(grandchild), SIGKILL) << "signal " << sig;
  }
}

// Inside an interrupt scope the same signals stop the child and what it
// started (an unlimited child, off the terminal, included), and the wait
// returns, so that the code around it can clean up; no child starts after
// that; and the program ends by the signal only when the scope ends.
TEST(Run, InAnInterruptScopeASignalStopsTheChildAndReturns) {
  Subreaper reaper;
  testkit::Sandbox box;
  std::string mark = (box.root / "grandchild").string();
  std::string cleaned = (box.root / "cleaned").string();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(mark);
    std::filesystem::remove(cleaned);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
      int code = 0;
      {
        InterruptScope interrupts;
        Result r = proc::Run({.path = "/bin/sh",
                              .argv = {"sh", "-c", "sleep 30 & echo $! > " + mark + ".new; mv " + mark + ".new " + mark + "; sleep 30"},
                              .in = Input::Null});
        Result after = proc::Run({.path = "/bin/true", .argv = {"true"}, .in = Input::Null});
        code = r.started && r.signal == SIGTERM && !after.started && after.error_code == ECANCELED && Interrupted() != 0
                   ? 0
                   : 5;
        std::ofstream(cleaned) << code << " " << Interrupted() << "\n";
      }
      _exit(code + 10);
    }
    pid_t grandchild = 0;
    for (int i = 0; i < 500 && grandchild == 0; ++i) {
      std::ifstream in(mark);
      if (!(in >> grandchild)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(grandchild, 0);
    auto t0 = std::chrono::steady_clock::now();
    kill(helper, sig);
    int st = 0;
    ASSERT_EQ(waitpid(helper, &st, 0), helper);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_TRUE(WIFSIGNALED(st)) << "signal " << sig << ", status " << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_EQ(testkit::read_file(cleaned), "0 " + std::to_string(sig) + "\n") << "the code after the wait ran";
    // Asked to stop with its group. When the helper itself reaps it first,
    // all this process can tell is that it is gone (endOfOrphan's SIGKILL).
    const int end = endOfOrphan(grandchild);
    EXPECT_TRUE(end == SIGTERM || end == SIGKILL) << "signal " << sig << ", ended by " << end;
  }
}

// Runs `body` with this process's descriptor `fd` going to a file; what
// reached it.
template <typename F>
std::string withFdCaptured(const testkit::Sandbox& box, int fd, F body) {
  std::string path = (box.root / ("fd" + std::to_string(fd))).string();
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int saved = dup(fd);
  dup2(file, fd);
  close(file);
  body();
  dup2(saved, fd);
  close(saved);
  return testkit::read_file(path);
}

template <typename F>
std::string withStderrCaptured(const testkit::Sandbox& box, F body) {
  return withFdCaptured(box, 2, body);
}

TEST(Run, OutputToStderrJoinsBothStreamsOnOurs) {
  testkit::Sandbox box;
  box.fake("tool").answer({.exit_code = 3, .out = "from out\n", .err = "from err\n"});
  auto spec = fakeSpec(box, "tool");
  spec.out = Output::ToStderr;
  spec.err = Output::Inherit;
  Result r;
  std::string got = withStderrCaptured(box, [&] { r = proc::Run(spec); });
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(got, "from out\nfrom err\n");
}

TEST(Run, ErrorToOutKeepsTheOrderOfBothStreams) {
  Spec spec;
  spec.path = "/bin/sh";
  spec.argv = {"sh", "-c", "echo one; echo two >&2; echo three; echo four >&2; exit 4"};
  spec.in = Input::Null;
  spec.err = Output::ToOut;
  spec.timeout = std::chrono::seconds(10);
  Result r = proc::Run(spec);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(r.err, "");
}

TEST(Run, TheChildStartsInTheGivenDirectory) {
  testkit::Sandbox box;
  std::filesystem::create_directories(box.root / "work dir");
  Spec spec;
  spec.path = "/bin/pwd";
  spec.argv = {"pwd", "-P"};
  spec.in = Input::Null;
  spec.dir = std::filesystem::canonical(box.root / "work dir").string();
  Result r = proc::Run(spec);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.out, spec.dir + "\n");

  // A directory it cannot enter keeps the program from starting at all.
  spec.dir = (box.root / "absent").string();
  r = proc::Run(spec);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error_code, ENOENT);
}

// Of this program's close-on-exec descriptors only those of the scope
// reach the program, under their own numbers, and only while it lives.
TEST(Run, ATieScopesDescriptorsOutliveTheExec) {
  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ASSERT_GE(closed, 0);
  Spec spec;
  spec.path = "/bin/sh";
  spec.argv = {"sh", "-c", "test -e /proc/self/fd/$0 && ! test -e /proc/self/fd/$1", std::to_string(kept),
               std::to_string(closed)};
  spec.in = Input::Null;
  {
    TieScope tied({kept});
    Result r = proc::Run(spec);
    EXPECT_TRUE(r.exited && r.code == 0) << r.error << r.err;
  }
  Result r = proc::Run(spec);
  EXPECT_TRUE(r.exited && r.code == 1);
  // Ours stay close-on-exec.
  EXPECT_EQ(::fcntl(kept, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(kept);
  ::close(closed);
}

TEST(Run, ErrorToOutFollowsAnInheritedOutputOntoOurs) {
  testkit::Sandbox box;
  box.fake("tool").answer({.exit_code = 2, .out = "from out\n", .err = "from err\n"});
  for (bool started : {false, true}) {
    auto spec = fakeSpec(box, "tool");
    spec.out = Output::Inherit;
    spec.err = Output::ToOut;
    std::string err;
    std::string out = withFdCaptured(box, 1, [&] {
      err = withStderrCaptured(box, [&] {
        if (!started) {
          Result r = proc::Run(spec);
          EXPECT_TRUE(r.started) << r.error;
          EXPECT_EQ(r.code, 2);
          return;
        }
        Started s = proc::Start(spec);
        ASSERT_GT(s.pid, 0) << s.error;
        int status = 0;
        waitpid(s.pid, &status, 0);
      });
    });
    EXPECT_EQ(out, "from out\nfrom err\n") << (started ? "Start" : "Run");
    EXPECT_EQ(err, "") << (started ? "Start" : "Run");
  }
}

TEST(Start, ReturnsWhileTheChildRunsOn) {
  testkit::Sandbox box;
  box.fake("slow").answer({.out = "hidden\n", .err = "shown\n", .delay_ms = 500});
  auto spec = fakeSpec(box, "slow", {"x"});
  spec.out = Output::Discard;
  spec.err = Output::Inherit;
  Started s;
  std::string got = withStderrCaptured(box, [&] {
    auto t0 = std::chrono::steady_clock::now();
    s = proc::Start(spec);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    ASSERT_GT(s.pid, 0) << s.error;
    int st = 0;
    ASSERT_EQ(waitpid(s.pid, &st, 0), s.pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  });
  EXPECT_EQ(got, "shown\n");
  auto calls = box.fake("slow").calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"slow", "x"}));
  EXPECT_EQ(calls[0].stdin_text, "");

  spec.path = (box.root / "missing").string();
  s = proc::Start(spec);
  EXPECT_EQ(s.pid, -1);
  EXPECT_EQ(s.error, "exec " + spec.path + ": no such file or directory");
}

TEST(Start, AKeptChildHasASessionOfItsOwn) {
  testkit::Sandbox box;
  const std::string record = (box.root / "sid").string();
  for (bool own : {false, true}) {
    Spec spec;
    spec.path = "/bin/sh";
    spec.argv = {"sh", "-c", "cut -d' ' -f6 /proc/$$/stat > \"$0\"", record};
    spec.in = Input::Null;
    spec.out = Output::Discard;
    spec.err = Output::Discard;
    spec.keep_at_limit = own;
    Started s = proc::Start(spec);
    ASSERT_GT(s.pid, 0) << s.error;
    int st = 0;
    ASSERT_EQ(waitpid(s.pid, &st, 0), s.pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const pid_t sid = std::stoi(testkit::read_file(record));
    EXPECT_EQ(sid, own ? s.pid : getsid(0)) << own;
  }
}

TEST(LookPath, SearchesAbsoluteElementsOnly) {
  testkit::Sandbox box;
  box.fake("xdg-open");
  testkit::write_file(box.root / "plain" / "xdg-open", "not executable", std::filesystem::perms(0644));
  std::string path = (box.root / "plain").string() + "::relative:" + box.bin.string();
  EXPECT_EQ(LookPath("xdg-open", path), (box.bin / "xdg-open").string());
  EXPECT_EQ(LookPath("missing", path), std::nullopt);
  EXPECT_EQ(LookPath("", path), std::nullopt);
  EXPECT_EQ(LookPath((box.bin / "xdg-open").string(), ""), (box.bin / "xdg-open").string());
  EXPECT_EQ(LookPath((box.root / "plain" / "xdg-open").string(), ""), std::nullopt);
}

}  // namespace
}  // namespace base::proc
