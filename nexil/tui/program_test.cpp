// The event loop on a real pseudo-terminal: what the model sees, what the
// terminal gets, and that the terminal's mode comes back however the run
// ends.
#include "nexil/tui/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "nexil/tui/screen.h"
#include "nexil/tui/testterm.h"

namespace nexil::tui {
namespace {

// A pseudo-terminal pair whose output is read away all the time, so the
// program never blocks on a full buffer.
class Pty {
 public:
  Pty() {
    struct winsize ws {};
    ws.ws_col = 40;
    ws.ws_row = 12;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    tcgetattr(slave_, &before_);
  }
  ~Pty() {
    stopReading();
    close(master_);
    close(slave_);
  }
  void startReading() {
    reader_ = std::thread([this] {
      while (!stop_) {
        struct pollfd p {
          master_, POLLIN, 0
        };
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        out_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  void stopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  void type(std::string_view s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  bool modeRestored() const {
    struct termios now {};
    tcgetattr(slave_, &now);
    return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag && now.c_lflag == before_.c_lflag &&
           now.c_cflag == before_.c_cflag;
  }
  bool raw() const {
    struct termios now {};
    tcgetattr(slave_, &now);
    return (now.c_lflag & (ICANON | ECHO)) == 0;
  }
  int slave() const { return slave_; }
  int master() const { return master_; }

 private:
  int master_ = -1, slave_ = -1;
  struct termios before_ {};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string out_;
};

// Records its events and quits on "q"; may throw on "!".
class Recorder : public Model {
 public:
  Cmd Init() override {
    inits++;
    return Cmd::After(std::chrono::milliseconds(10), Tick{42});
  }
  Cmd Update(const Event& e) override {
    if (const Key* k = std::get_if<Key>(&e)) {
      keys.push_back(k->name);
      if (k->name == "!") throw std::runtime_error("model broke");
      if (k->name == "q") return Cmd::Quit();
    }
    if (const Resize* r = std::get_if<Resize>(&e)) sizes.push_back(*r);
    if (const Tick* t = std::get_if<Tick>(&e)) ticks.push_back(t->id);
    return Cmd::None();
  }
  std::string View() const override { return "keys " + std::to_string(keys.size()) + "\nsecond line"; }

  int inits = 0;
  std::vector<std::string> keys;
  std::vector<Resize> sizes;
  std::vector<std::uint64_t> ticks;
};

TEST(EventLoop, DrivesTheModelAndGivesTheTerminalBack) {
  Pty pty;
  pty.startReading();
  // Typed ahead: the loop reads it once it runs; a lone ESC at the end of
  // a read waits briefly and is then the esc key.
  pty.type("ab\x1b[A\x1b");
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct winsize ws {};
    ws.ws_col = 60;
    ws.ws_row = 20;
    ioctl(pty.master(), TIOCSWINSZ, &ws);
    raise(SIGWINCH);  // this process is not the terminal's foreground group
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.type("q");
  });
  Recorder m;
  auto r = tui::Run(m, {pty.slave(), pty.slave()});
  later.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(m.inits, 1);
  EXPECT_EQ(m.keys, (std::vector<std::string>{"a", "b", "up", "esc", "q"}));
  ASSERT_EQ(m.sizes.size(), 2u);
  EXPECT_EQ(m.sizes[0], (Resize{40, 12}));
  EXPECT_EQ(m.sizes[1], (Resize{60, 20}));
  EXPECT_EQ(m.ticks, (std::vector<std::uint64_t>{42}));
  EXPECT_TRUE(pty.modeRestored());

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pty.stopReading();
  std::string out = pty.output();
  // (Before it, the echo of what was typed ahead while the mode was still
  // the terminal's own.)
  size_t enter = out.find(detail::kEnter);
  ASSERT_NE(enter, std::string::npos);
  EXPECT_GT(out.find("keys 4"), enter);
  EXPECT_NE(out.find("second line"), std::string::npos);
  ASSERT_GE(out.size(), detail::kLeave.size());
  EXPECT_EQ(out.substr(out.size() - detail::kLeave.size()), detail::kLeave);
}

TEST(EventLoop, AnExceptionLeavesTheTerminalAsItWas) {
  Pty pty;
  pty.startReading();
  pty.type("x!");
  Recorder m;
  EXPECT_THROW(tui::Run(m, {pty.slave(), pty.slave()}), std::runtime_error);
  EXPECT_TRUE(pty.modeRestored());
  // And a new screen can open afterwards.
  pty.type("q");
  Recorder again;
  EXPECT_TRUE(tui::Run(again, {pty.slave(), pty.slave()}).has_value());
}

TEST(EventLoop, FailsOnAClosedOrMissingTerminal) {
  Recorder m;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto r = tui::Run(m, {fds[0], fds[1]});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("read the terminal mode: ", 0), 0u) << r.error();
  close(fds[0]);
  close(fds[1]);

  // The other side hangs up while the program runs.
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::thread hangup([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(master);
  });
  Recorder n;
  r = tui::Run(n, {slave, slave});
  hangup.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("read the terminal", 0), 0u) << r.error();
  close(slave);
}

TEST(EventLoop, ASignalGivesTheTerminalBackAndStillEndsTheProcess) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Pty pty;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only the raw mode matters here; the child says when it is on.
      class Waiter : public Model {
       public:
        explicit Waiter(int fd) : fd_(fd) {}
        Cmd Init() override {
          if (write(fd_, "r", 1) != 1) _exit(3);
          return Cmd::None();
        }
        Cmd Update(const Event&) override { return Cmd::None(); }
        std::string View() const override { return "waiting"; }

       private:
        int fd_;
      } w(ready[1]);
      signal(SIGINT, SIG_DFL);
      auto r = tui::Run(w, {pty.slave(), pty.slave()});
      _exit(r ? 0 : 2);
    }
    close(ready[1]);
    char c = 0;
    struct pollfd p {
      ready[0], POLLIN, 0
    };
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_TRUE(pty.raw());
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(pty.modeRestored()) << strsignal(sig);
  }
}

// Counts the text messages it is sent and quits on "end".
class Listener : public Model {
 public:
  Cmd Init() override { return Cmd::None(); }
  Cmd Update(const Event& e) override {
    const Message* m = std::get_if<Message>(&e);
    if (m == nullptr) return Cmd::None();
    got.push_back(std::any_cast<std::string>(m->value));
    if (got.back() == "end") {
      ended = true;
      return Cmd::Quit();
    }
    return Cmd::None();
  }
  std::string View() const override {
    return "\nmessages " + std::to_string(got.size()) + (ended ? " (over)" : "") + "\n";
  }
  std::vector<std::string> got;
  bool ended = false;
};

TEST(Program, InlineDrawsBelowTheCursorAndLeavesTheLastFrame) {
  Pty pty;
  pty.startReading();
  Listener m;
  Program p(m, {pty.slave(), pty.slave(), true, {}});
  std::thread sender([&] {
    for (const char* s : {"one", "two", "end"}) p.Send(std::string(s));
  });
  auto r = p.Run();
  sender.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(m.got, (std::vector<std::string>{"one", "two", "end"}));
  EXPECT_TRUE(pty.modeRestored());

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pty.stopReading();
  std::string out = pty.output();
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  EXPECT_EQ(out.rfind(detail::kInlineEnter, 0), 0u);
  ASSERT_GE(out.size(), detail::kInlineLeave.size());
  EXPECT_EQ(out.substr(out.size() - detail::kInlineLeave.size()), detail::kInlineLeave);
  // Drawn over and over in place: what stays is the model as it ended, and
  // the cursor waits on the line under it.
  testing::Term term(40, 12);
  term.Feed("$ prompt\r\n");
  term.Feed(out);
  EXPECT_EQ(term.Lines(), (std::vector<std::string>{"$ prompt", "", "messages 3 (over)"}));
  EXPECT_EQ(term.row(), 3);
}

TEST(Program, SendWaitsUntilTakenAndIsDroppedOnceTheLoopEnded) {
  Pty pty;
  pty.startReading();
  Listener m;
  auto p = std::make_unique<Program>(m, RunOptions{pty.slave(), pty.slave(), true, {}});
  // Sent before the loop runs: it waits for the loop.
  std::atomic<bool> returned{false};
  std::thread early([&] {
    p->Send(std::string("end"));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned) << "Send returned before the loop took the message";
  ASSERT_TRUE(p->Run().has_value());
  early.join();
  EXPECT_TRUE(returned);

  // After the loop: dropped at once, also through a sender that outlives
  // the program.
  auto send = p->Sender();
  auto t0 = std::chrono::steady_clock::now();
  p->Send(std::string("late"));
  p.reset();
  send(std::string("later"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(m.got, (std::vector<std::string>{"end"}));

  // A loop that never gets going lets a waiting sender go too.
  Listener n;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Program q(n, {fds[0], fds[1], true, {}});
  std::thread waiting([&] { q.Send(std::string("lost")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(q.Run().has_value());
  waiting.join();
  EXPECT_TRUE(n.got.empty());
  close(fds[0]);
  close(fds[1]);
}

TEST(Program, AFailingSignalEndsTheRunNotTheProcess) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Pty pty;
    pty.startReading();
    Listener m;
    Program p(m, {pty.slave(), pty.slave(), true, {SIGTERM, SIGHUP}});
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(pty.raw());
      kill(getpid(), sig);
    });
    auto r = p.Run();
    later.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("stopped by SIG") + sigabbrev_np(sig));
    EXPECT_TRUE(pty.modeRestored());
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the handler is given back";
  }

  // Ignored (as under nohup), SIGHUP passes by; SIGTERM still ends the run.
  signal(SIGHUP, SIG_IGN);
  Pty pty;
  pty.startReading();
  Listener m;
  Program p(m, {pty.slave(), pty.slave(), true, {SIGTERM, SIGHUP}});
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGTERM);
  });
  auto r = p.Run();
  later.join();
  signal(SIGHUP, SIG_DFL);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "stopped by SIGTERM");
}

}  // namespace
}  // namespace nexil::tui
