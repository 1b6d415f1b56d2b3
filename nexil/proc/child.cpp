/*
 * Starts a child program with posix_spawn, collects what it writes and reports how it ended. Run
 * sets up pipes, file actions, signal attributes and the argument and environment arrays, spawns,
 * then drains the captured streams until both reach end of file or the deadline passes, and hands
 * the pid to reap for the status. One deadline, fixed before the spawn, covers both reading and
 * waiting, and timed_out carries an expiry from the first to the second. Run takes spec.path as
 * given; searching PATH is left to LookPath.
 */
#include "nexil/proc/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace nexil::proc {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps both ends out of other children, where a stray copy of the write end
    // would hold back end of file. The copy that dup2 makes in the child does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void closeBoth() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
    r = w = -1;
  }
};

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  if (left > 1 << 30) return 1 << 30;
  return static_cast<int>(left);
}

// Waits for the child, killing it at the deadline; fills the status fields.
void reap(pid_t pid, bool limited, Clock::time_point deadline, Result& r) {
  int st = 0;
  if (limited && !r.timed_out) {
    // A pidfd turns readable when the process ends, so one poll waits for exit or deadline without
    // collecting the status.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        int rc = poll(&p, 1, msLeft(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) r.timed_out = true;
        break;
      }
      close(pidfd);
    } else {
      // Without a pidfd, ask repeatedly, with naps of 1, 2, 4, 8, 16 and then 32 ms, where the
      // doubling stops.
      auto nap = std::chrono::milliseconds(1);
      for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) goto done;
        if (Clock::now() >= deadline) {
          r.timed_out = true;
          break;
        }
        std::this_thread::sleep_for(nap);
        if (nap < std::chrono::milliseconds(20)) nap *= 2;
      }
    }
  }
  // The child is not yet collected, so its pid cannot have been reused, even if it has just ended.
  if (r.timed_out) kill(pid, SIGKILL);
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
done:
  if (WIFEXITED(st)) {
    r.exited = true;
    r.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
}

}  // namespace

std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  // Lowers the first letter so the text reads well after a prefix; two leading capitals, as in an
  // acronym, are left alone.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

void ResetSignalsForExec() {
  // An ignored signal stays ignored across exec, so it must be undone in the calling process
  // first.
  signal(SIGPIPE, SIG_DFL);
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string PathVar() {
  const char* p = getenv("PATH");
  return p ? p : "";
}

std::optional<std::string> LookPath(std::string_view name, std::string_view path_var) {
  auto usable = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (usable(p)) return p;
    return std::nullopt;
  }
  size_t start = 0;
  // With no colon left, start becomes size + 1 and the loop ends; an empty path_var gives one
  // empty element, which is skipped.
  while (start <= path_var.size()) {
    size_t colon = path_var.find(':', start);
    if (colon == std::string_view::npos) colon = path_var.size();
    std::string_view dir = path_var.substr(start, colon - start);
    // An empty element means the working directory; a program found there
    // by accident is not taken.
    if (!dir.empty() && dir.front() == '/') {
      std::string p(dir);
      p += '/';
      p += name;
      if (usable(p)) return p;
    }
    start = colon + 1;
  }
  return std::nullopt;
}

Result Run(const Spec& spec) {
  Result r;
  Pipe out, err;
  bool capOut = spec.out == Output::Capture, capErr = spec.err == Output::Capture;
  if ((capOut && !out.open()) || (capErr && !err.open())) {
    // Read errno before closeBoth, whose close calls may change it.
    r.error = ErrnoText(errno);
    out.closeBoth();
    err.closeBoth();
    return r;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.in == Input::Null) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto wire = [&](Output mode, Pipe& p, int fd) {
    if (mode == Output::Capture) posix_spawn_file_actions_adddup2(&fa, p.w, fd);
    else if (mode == Output::Discard) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
  };
  wire(spec.out, out, 1);
  wire(spec.err, err, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The signal mask is inherited through exec; an empty one stops signals blocked in the calling
  // thread from staying blocked in the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An env that is set but has no entries gives the child an empty environment; only an unset one
  // passes on environ.
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  auto start = Clock::now();
  bool limited = spec.timeout.count() > 0;
  auto deadline = start + spec.timeout;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, spec.path.c_str(), &fa, &attr, argv.data(), spec.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While this process holds a write end, read cannot report end of file and the loop below would
  // not finish.
  if (out.w >= 0) {
    close(out.w);
    out.w = -1;
  }
  if (err.w >= 0) {
    close(err.w);
    err.w = -1;
  }
  if (rc != 0) {
    r.error = "exec " + spec.path + ": " + ErrnoText(rc);
    out.closeBoth();
    err.closeBoth();
    return r;
  }
  r.started = true;

  char buf[65536];
  // Both pipes are read together: draining one first could leave the child blocked on the other,
  // full one.
  while (out.r >= 0 || err.r >= 0) {
    pollfd fds[2];
    int n = 0;
    if (out.r >= 0) fds[n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[n++] = {err.r, POLLIN, 0};
    int wait = limited ? msLeft(deadline) : -1;
    if (limited && wait == 0) {
      r.timed_out = true;
      break;
    }
    int prc = poll(fds, static_cast<nfds_t>(n), wait);
    if (prc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool isOut = fds[i].fd == out.r;
      if (got > 0) {
        (isOut ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        (isOut ? out.r : err.r) = -1;
      }
    }
  }
  // Closed before waiting, so a child still writing after a timeout gets SIGPIPE or EPIPE instead
  // of blocking on a full pipe.
  out.closeBoth();
  err.closeBoth();
  reap(pid, limited, deadline, r);
  return r;
}

}  // namespace nexil::proc
