/*
 * Runs a command as a child, passes its output through and keeps a notification up to date until
 * it ends. With a terminal on both standard input and output the child gets a pseudoterminal if
 * one opens, otherwise pipes. Copy threads feed a shared `Meter`, and a waiter thread turns the
 * child's end into a readable pipe. The main loop polls that pipe and a signalfd, reads bus events
 * and gives the meter's state to `live` about every 250 ms.
 */
#include "nexil/activity/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/writer.h"
#include "nexil/activity/live.h"
#include "nexil/activity/meter.h"
#include "nexil/notify/notify.h"
#include "nexil/ui/log.h"

extern char** environ;

namespace nexil::activity {

namespace {

using Clock = std::chrono::steady_clock;

struct PTY {
  int master = -1, slave = -1;
};

std::optional<PTY> openPTY() {
  PTY p;
  p.master = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0) return std::nullopt;
  int unlock = 0, n = 0;
  // The slave can't be opened until it is unlocked; the number `n` then names it, as in
  // `/dev/pts/5`.
  if (::ioctl(p.master, TIOCSPTLCK, &unlock) != 0 || ::ioctl(p.master, TIOCGPTN, &n) != 0) {
    ::close(p.master);
    return std::nullopt;
  }
  p.slave = ::open(("/dev/pts/" + std::to_string(n)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.slave < 0) {
    ::close(p.master);
    return std::nullopt;
  }
  return p;
}

void fitPTY(int master) {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) ::ioctl(master, TIOCSWINSZ, &ws);
}

// Copies `from` to `to` (and the meter) until `from` ends. Standard
// output goes through base's stream, which keeps a failed write for the
// end of the run to report; what follows is still read, so the command
// never blocks on a full pipe.
void copy(int from, base::proc::Writer& to, Meter* meter) {
  char buf[32768];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On Linux a master whose slave ends are all closed fails with EIO, so an error counts as the
    // end too.
    if (n <= 0) return;
    to.write(std::string_view(buf, static_cast<std::size_t>(n)));
    if (meter) meter->Write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// The program to start: a name without "/" looked up on PATH.
std::optional<std::string> look_path(const std::string& name) {
  // Returned unchecked: a wrong path shows up later as a failed `execve`.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry means the current directory: `/usr/bin::/bin` tries `/usr/bin`, `.` and
    // `/bin`. An unset PATH tries `.` alone.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

int exitCode(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  // SIGKILL, 9, gives 137, which `live::finish` turns back into the signal number.
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  if (WIFSTOPPED(ws)) return -1;
  return 1;
}

}  // namespace

// `command` must hold at least one word. Returns the command's exit code, 128 plus the signal that
// ended it, 127 when the program isn't found and 126 for other failures to start it.
int Run(std::span<const std::string> command, const std::string& given_title) {
  std::string line;
  for (const auto& w : command) line += (line.empty() ? "" : " ") + w;
  const std::string title = given_title.empty() ? Title(line) : given_title;
  const auto log = ui::Log("nexil run");

  auto program = look_path(command[0]);
  if (!program) {
    log.Error("exec: \"" + command[0] + "\": executable file not found in $PATH");
    return 127;
  }

  // Shared with the copies, which may outlive the run when a descendant
  // keeps the output open.
  struct Output {
    Meter meter;
    std::atomic<int> copies_left{0};
  };
  auto output = std::make_shared<Output>();
  Meter& meter = output->meter;
  std::optional<PTY> pty;
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
    pty = openPTY();
    if (pty) fitPTY(pty->master);
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, status_pipe[2];
  if (!pty && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    log.Error(std::strerror(errno));
    return 126;
  }
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    log.Error(std::strerror(errno));
    return 126;
  }

  // Blocked signals wait for the signalfd instead of ending nexil. Threads inherit the mask, so
  // this comes before the ones started below.
  sigset_t caught, old;
  sigemptyset(&caught);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&caught, s);
  ::pthread_sigmask(SIG_BLOCK, &caught, &old);

  std::vector<char*> argv;
  for (const auto& w : command) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  // The mask survives `execve`, so the child puts the old one back; otherwise the command would
  // start with these signals blocked.
  if (pid == 0) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // `setsid` has to come before TIOCSCTTY, as only a session leader can take a controlling
    // terminal. It also makes the command a group leader, which `target` relies on.
    if (pty) {
      ::setsid();
      ::ioctl(pty->slave, TIOCSCTTY, 0);
      ::dup2(pty->slave, 0);
      ::dup2(pty->slave, 1);
      ::dup2(pty->slave, 2);
    } else {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
    }
    ::execve(program->c_str(), argv.data(), environ);
    int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int exec_errno = 0;
  // A successful `execve` closes the child's write end, so the read returns 0; a failed one
  // delivers its `errno`. The parent closes its own write end first, or the read would never end.
  bool exec_failed = pid < 0 || ::read(status_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
  ::close(status_pipe[0]);
  if (pid < 0) exec_errno = errno;
  if (exec_failed) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pty) {
      ::close(pty->master);
      ::close(pty->slave);
    } else {
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    }
    log.Error("fork/exec " + *program + ": " + std::strerror(exec_errno));
    return exec_errno == ENOENT ? 127 : 126;
  }

  // The output copies; `drained` when the command's output has ended.
  std::atomic<int>& copies_left = output->copies_left;
  copies_left = pty ? 1 : 2;
  std::vector<std::thread> copies;
  std::optional<termios> saved;
  // The parent's slave or write ends must be closed, or the copies would not see the end of the
  // output.
  if (pty) {
    ::close(pty->slave);
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
      // `saved` stays set only if raw mode took hold. Raw mode passes keys such as Ctrl-C on as
      // bytes, for the command's own terminal to act on.
      saved = t;
      ::cfmakeraw(&t);
      if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) saved.reset();
    }
    // Standard input is read for as long as the program lives.
    std::thread([m = pty->master] {
      base::proc::FdWriter terminal(m);
      copy(STDIN_FILENO, terminal, nullptr);
    }).detach();
    copies.emplace_back([output, m = pty->master] {
      copy(m, base::proc::Stdout(), &output->meter);
      --output->copies_left;
    });
  } else {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    copies.emplace_back([output, fd = out_pipe[0]] {
      copy(fd, base::proc::Stdout(), &output->meter);
      ::close(fd);
      --output->copies_left;
    });
    copies.emplace_back([output, fd = err_pipe[0]] {
      copy(fd, base::proc::Stderr(), &output->meter);
      ::close(fd);
      --output->copies_left;
    });
  }

  live l;
  // Without a bus `l` shows nothing, and the command runs all the same.
  if (auto bus = notify::Dial()) l.bus = std::move(*bus);
  l.title = title;

  int sfd = ::signalfd(-1, &caught, SFD_CLOEXEC | SFD_NONBLOCK);
  int done_pipe[2];
  (void)!::pipe2(done_pipe, O_CLOEXEC);
  int wait_status = 0;
  std::thread waiter([&] {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    // Stored before the byte is written and read after `join`, so it needs no lock.
    wait_status = ws;
    char c = 1;
    (void)!::write(done_pipe[1], &c, 1);
  });

  const auto start = Clock::now();
  auto next_tick = start + std::chrono::milliseconds(250);
  bool stopped = false;
  std::optional<Clock::time_point> kill_at;
  // Minus `pid` names the command's whole group, which exists because of `setsid`; with pipes the
  // command shares nexil's group, so the signal goes to its process alone.
  const pid_t target = pty ? -pid : pid;
  // Bus events arrive on the connection's queue. They are read again
  // right before each update, so that a close which came while the loop
  // slept is not followed by one more update showing it again.
  auto events = [&] {
    if (!l.bus) return;
    while (auto e = l.bus->Events.next(std::chrono::milliseconds(0))) {
      if (l.noteID == 0 || e->ID != l.noteID) continue;
      if (e->Closed) {
        l.userClosed = true;
      } else if (e->Action == "cancel" && !stopped) {
        // Further clicks are ignored, so they can't push back the SIGKILL due in three seconds.
        stopped = true;
        ::kill(target, SIGTERM);
        kill_at = Clock::now() + std::chrono::seconds(3);
      }
    }
  };
  for (;;) {
    events();
    auto now = Clock::now();
    if (kill_at && now >= *kill_at) {
      ::kill(target, SIGKILL);
      kill_at.reset();
    }
    auto wake = next_tick;
    if (kill_at && *kill_at < wake) wake = *kill_at;
    // The cast rounds down, and the added 1 keeps `poll` from waking just short of `wake`: 0.4 ms
    // left becomes 1, not 0.
    int ms = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
    pollfd fds[2] = {{done_pipe[0], POLLIN, 0}, {sfd, POLLIN, 0}};
    ::poll(fds, 2, std::min(ms, 250));
    if (fds[0].revents) break;
    if (fds[1].revents) {
      signalfd_siginfo info;
      while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGWINCH) {
          if (pty) fitPTY(pty->master);
        } else if (sig == SIGINT) {
          // With pipes the command is in nexil's group and gets the terminal's Ctrl-C itself, so
          // forwarding would deliver it twice.
          if (pty) ::kill(pid, SIGINT);
        } else {
          ::kill(pid, sig);
        }
      }
    }
    if (Clock::now() >= next_tick) {
      next_tick += std::chrono::milliseconds(250);
      auto [percent, last] = meter.State();
      events();
      l.update(Clock::now() - start, percent, last);
    }
  }
  waiter.join();
  // Output may still be on its way, so the copies get up to 300 ms; a descendant holding it open
  // can't delay the end for longer.
  const auto drain_until = Clock::now() + std::chrono::milliseconds(300);
  while (copies_left > 0 && Clock::now() < drain_until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int status = exitCode(wait_status);
  l.finish(Clock::now() - start, status, stopped, meter.State().second);

  if (saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved);
  for (auto& t : copies) {
    if (copies_left == 0) t.join();
    else t.detach();  // a descendant still holds the output open
  }
  // A detached copy still reads the master, so it is closed only when the copy has ended.
  if (pty && copies_left == 0) ::close(pty->master);
  ::close(sfd);
  ::close(done_pipe[0]);
  ::close(done_pipe[1]);
  {
    // Signals that came in the last moment are consumed, not delivered.
    struct timespec zero{};
    // This comes before the old mask returns, or a pending SIGTERM would then act on nexil.
    while (sigtimedwait(&caught, nullptr, &zero) > 0) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return status;
}

}  // namespace nexil::activity
