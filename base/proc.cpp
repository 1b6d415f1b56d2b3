#include "base/proc.h"
#include "base/interrupt.h"
#include "base/proc_cancel.h"
#include "base/proc_ties.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

extern char** environ;

namespace base::proc {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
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

// Rounded up: a wait of 0 means the limit has passed, never that less
// than a millisecond is left, so a child is not stopped before its time.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  if (left > 1 << 30) return 1 << 30;
  return static_cast<int>(left);
}

// The signals that may have a handler of this program's, one bit each
// (bit sig - 1): only these are looked at in a child before it execs.
std::atomic<std::uint64_t> g_handled{0};

// The signals that end this program while it waits for a child whose
// group it must take down first.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_caught = 0;
int g_wake[2] = {-1, -1};  // written by the handler, so every waiter's poll wakes

extern "C" void on_stop_signal(int sig) {
  if (!g_caught) g_caught = sig;
  int saved = errno;
  if (g_wake[1] >= 0) {
    ssize_t ignored = ::write(g_wake[1], "x", 1);
    (void)ignored;
  }
  errno = saved;
}

// Catches the stop signals while at least one group child is waited on,
// where they would otherwise end this program at once (their default).
// Signals this program ignores or handles itself are left alone.
class StopSignals {
 public:
  StopSignals() {
    std::lock_guard lock(mu_);
    if (users_++ > 0) return;
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      struct sigaction old{};
      installed_[i] = false;
      if (sigaction(kStopSignals[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
          (old.sa_flags & SA_SIGINFO)) {
        continue;
      }
      struct sigaction sa{};
      sa.sa_handler = on_stop_signal;
      sigemptyset(&sa.sa_mask);
      installed_[i] = SetHandler(kStopSignals[i], sa, nullptr) == 0;
    }
  }
  ~StopSignals() {
    std::lock_guard lock(mu_);
    if (--users_ > 0) return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (installed_[i]) signal(kStopSignals[i], SIG_DFL);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static int fd() { return g_wake[0]; }

 private:
  static inline std::mutex mu_;
  static inline int users_ = 0;
  static inline bool installed_[std::size(kStopSignals)] = {};
};

// The child and, when it leads a session of its own, all it started.
void signalChild(pid_t pid, bool group, int sig) {
  if (group) kill(-pid, sig);
  else kill(pid, sig);
}

// Interrupt scopes alive (InterruptScope), and the dispositions they
// replaced.
std::mutex g_scopeMu;
int g_scopes = 0;
std::atomic<bool> g_scoped{false};
struct sigaction g_scopeOld[std::size(kStopSignals)];
bool g_scopeInstalled[std::size(kStopSignals)] = {};

bool interruptible() { return g_scoped.load(std::memory_order_acquire); }

bool hasExited(pid_t pid);

// The child (its group when it leads one) killed and reaped, with how it
// ended.
void killAndReap(pid_t pid, bool group, Result& r) {
  signalChild(pid, group, SIGKILL);
  int st = 0;
  pid_t got;
  while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    r.wait_error = errno;
  } else if (WIFEXITED(st)) {
    r.exited = true;
    r.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
}

// Inside an interrupt scope a caught stop signal ends the wait instead of
// the program: the child (its group when it has one) is asked to stop,
// killed when it has not within 3 s, and reaped.
void cancelChild(pid_t pid, bool group, Result& r) {
  signalChild(pid, group, SIGTERM);
  auto until = Clock::now() + std::chrono::seconds(3);
  while (!hasExited(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  killAndReap(pid, group, r);
}

// This program was told to stop while it waited: the child's group goes
// first, then the signal takes its default course.
[[noreturn]] void stopNow(pid_t pid, bool group) {
  int sig = g_caught;
  signalChild(pid, group, SIGKILL);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}

// A write to a child's standard input after the child has gone must come
// back as EPIPE rather than end this program, whatever SIGPIPE's
// disposition: the signal is blocked on this thread for the write and a
// pending one taken.
ssize_t writeNoSigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    const timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// What a child does between the clone and the exec, decided in the
// parent. The child shares the parent's memory (the parent waits, stopped,
// until the exec or the exit), so it only reads this and makes system
// calls; `error` is how a failed step reaches the parent.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  // The working directory to change to, or none to keep ours.
  const char* dir;
  bool setsid;
  // Standard input, output and error in turn: a descriptor to duplicate
  // onto it, kNull for /dev/null, or kKeep.
  int fds[3];
  // Descriptors to keep across the exec.
  const int* inherit = nullptr;
  std::size_t inherit_count = 0;
  // The process that starts the child, when the child is to die with it.
  pid_t parent = 0;
  int error = 0;
  static constexpr int kKeep = -1, kNull = -2;
};

// The argument and environment vectors execve takes, pointing into the
// strings the caller described; its own environment, or this process's.
struct ExecVectors {
  std::vector<char*> argv, envp;
  bool own_env;
  explicit ExecVectors(const Spec& spec) : own_env(spec.env.has_value()) {
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (own_env) {
      for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
  }
  char* const* env() { return own_env ? envp.data() : environ; }
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void childFailed(ChildPlan& plan) {
  plan.error = errno;
  _exit(127);
}

// All signals are blocked on entry (the parent blocked them for the
// clone), so no handler of the parent's can run here on the memory the
// two share: each one that may have a handler is put back to its default
// before the mask is emptied. An exec would reset them too, but only
// after that window. SIGPIPE goes back to its default even when ignored;
// other ignored signals stay ignored, as a child expects.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  std::uint64_t handled = g_handled.load(std::memory_order_relaxed);
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGPIPE || !(handled & (std::uint64_t{1} << (sig - 1)))) continue;
    struct sigaction cur{};
    if (sigaction(sig, nullptr, &cur) != 0) continue;
    if ((cur.sa_flags & SA_SIGINFO) || (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)) {
      sigaction(sig, &dfl, nullptr);
    }
  }
  sigaction(SIGPIPE, &dfl, nullptr);
  if (plan.parent != 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(plan);
    // A parent killed before the request leaves the child with another.
    if (getppid() != plan.parent) _exit(127);
  }
  if (plan.setsid && setsid() < 0) childFailed(plan);
  if (plan.dir && chdir(plan.dir) < 0) childFailed(plan);
  for (int target = 0; target < 3; ++target) {
    int from = plan.fds[target];
    if (from == ChildPlan::kKeep) continue;
    if (from == ChildPlan::kNull) {
      int fd = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) childFailed(plan);
      if (fd != target) {
        if (dup2(fd, target) < 0) childFailed(plan);
        close(fd);
      }
    } else if (from == target) {
      // A pipe end that is already in its place keeps its close-on-exec
      // flag through dup2; it must lose it to reach the program.
      int fl = fcntl(from, F_GETFD);
      if (fl < 0 || fcntl(from, F_SETFD, fl & ~FD_CLOEXEC) < 0) childFailed(plan);
    } else if (dup2(from, target) < 0) {
      childFailed(plan);
    }
  }
  for (std::size_t i = 0; i < plan.inherit_count; ++i) {
    int fl = fcntl(plan.inherit[i], F_GETFD);
    if (fl < 0 || fcntl(plan.inherit[i], F_SETFD, fl & ~FD_CLOEXEC) < 0) childFailed(plan);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv, plan.envp);
  childFailed(plan);
}

// Starts the child as a vfork would: the parent's memory shared, the
// parent stopped until the exec. The pid, or the errno of the step that
// failed (the child is reaped then).
std::expected<pid_t, int> spawn(ChildPlan& plan) {
  // The child's own stack; its few calls need little.
  constexpr std::size_t kStack = 32 << 10;
  std::unique_ptr<char[]> stack(new char[kStack]);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int saved = errno;
  pid_t pid = clone(childMain, stack.get() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int cloneErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  if (pid < 0) return std::unexpected(cloneErr);
  if (plan.error != 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(plan.error);
  }
  return pid;
}

// A child that cannot be waited for at all (reaped elsewhere) has ended
// as far as waiting goes.
bool hasExited(pid_t pid) {
  siginfo_t si{};
  if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return si.si_pid == pid;
}

// Waits for the child, killing it at the deadline unless it is kept; fills
// the status fields of a child that ended.
// A group child without a limit is waited for the same way, so that an
// interruption still takes its group down.
void reap(pid_t pid, bool limited, bool group, bool watched, Clock::time_point deadline, Result& r, bool keep,
          int cancelFd) {
  if ((limited || watched || cancelFd >= 0) && !r.timed_out) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      for (;;) {
        pollfd p[3] = {{pidfd, POLLIN, 0}, {watched ? StopSignals::fd() : -1, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        int rc = poll(p, 3, limited ? msLeft(deadline) : -1);
        if (Cancelled(cancelFd)) {
          close(pidfd);
          killAndReap(pid, group, r);
          return;
        }
        if (watched && g_caught) {
          if (!interruptible()) stopNow(pid, group);
          close(pidfd);
          cancelChild(pid, group, r);
          return;
        }
        if (rc < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (rc == 0) {
          r.timed_out = true;
          break;
        }
        if (p[0].revents) break;
      }
      close(pidfd);
    } else {
      auto nap = std::chrono::milliseconds(1);
      while (!hasExited(pid)) {
        if (Cancelled(cancelFd)) {
          killAndReap(pid, group, r);
          return;
        }
        if (watched && g_caught) {
          if (!interruptible()) stopNow(pid, group);
          cancelChild(pid, group, r);
          return;
        }
        if (limited && Clock::now() >= deadline) {
          r.timed_out = true;
          break;
        }
        std::this_thread::sleep_for(nap);
        if (nap < std::chrono::milliseconds(20)) nap *= 2;
      }
    }
  }
  if (r.timed_out && keep) return;
  if (r.timed_out) signalChild(pid, group, SIGKILL);
  int st = 0;
  pid_t got;
  while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    r.wait_error = errno;
    return;
  }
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
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

int SetHandler(int sig, const struct sigaction& sa, struct sigaction* old) {
  if (sig >= 1 && sig <= 64) g_handled.fetch_or(std::uint64_t{1} << (sig - 1), std::memory_order_relaxed);
  return sigaction(sig, &sa, old);
}

void ResetSignalsForExec() {
  signal(SIGPIPE, SIG_DFL);
}

InterruptScope::InterruptScope() {
  std::lock_guard lock(g_scopeMu);
  if (g_scopes++ > 0) return;
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    g_scopeInstalled[i] = false;
    struct sigaction old {};
    // An ignored signal (nohup's SIGHUP) stays ignored.
    if (sigaction(kStopSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // The scope spans a whole command: its reads and writes go on, and the
    // waits that must end at once poll the wake pipe.
    sa.sa_flags = SA_RESTART;
    g_scopeInstalled[i] = SetHandler(kStopSignals[i], sa, &g_scopeOld[i]) == 0;
  }
  g_scoped.store(true, std::memory_order_release);
}

InterruptScope::~InterruptScope() {
  int sig = 0;
  {
    std::lock_guard lock(g_scopeMu);
    if (--g_scopes > 0) return;
    g_scoped.store(false, std::memory_order_release);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (g_scopeInstalled[i]) sigaction(kStopSignals[i], &g_scopeOld[i], nullptr);
    }
    sig = g_caught;
  }
  if (sig == 0) return;
  // The clean-up has run: the program now ends as the signal says.
  std::fflush(stdout);
  std::fflush(stderr);
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}

int Interrupted() { return interruptible() ? static_cast<int>(g_caught) : 0; }

std::string ExitText(const Result& run) {
  if (run.exited) return "exit status " + std::to_string(run.code);
  std::string name = sigabbrev_np(run.signal) ? strsignal(run.signal) : "signal " + std::to_string(run.signal);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return "signal: " + name;
}

std::string ReplaceProcess(const std::string& path, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ResetSignalsForExec();
  ::execve(path.c_str(), cargv.data(), cenv.data());
  int e = errno;
  signal(SIGPIPE, SIG_IGN);
  return ErrnoText(e);
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string OwnExecutable() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return "";
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
  return buf;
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

namespace {
thread_local std::optional<Clock::time_point> t_scope;
thread_local const std::vector<int>* t_ties = nullptr;
thread_local int t_cancel = -1;

Result runSpec(const Spec& spec);
}  // namespace

TieScope::TieScope(std::vector<int> fds) : fds_(std::move(fds)) { t_ties = &fds_; }

TieScope::~TieScope() { t_ties = nullptr; }

CancelScope::CancelScope(int fd) : outer_(t_cancel) { t_cancel = fd; }

CancelScope::~CancelScope() { t_cancel = outer_; }

bool Cancelled(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

LimitScope::LimitScope(Clock::time_point deadline) : outer_(t_scope) {
  if (!t_scope || deadline < *t_scope) t_scope = deadline;
}

LimitScope::~LimitScope() { t_scope = outer_; }

Result Run(const Spec& spec) {
  if (!t_scope) return runSpec(spec);
  // Rounded up: a child cut short of the scope's end by the rounding would
  // be stopped while the caller's own deadline has not passed yet.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_scope - Clock::now());
  // Past the limit a child still starts and is stopped at once, so the
  // caller reports it as one stopped at the limit.
  if (left.count() < 1) left = std::chrono::milliseconds(1);
  if (spec.timeout.count() > 0 && spec.timeout <= left) return runSpec(spec);
  Spec cut = spec;
  cut.timeout = left;
  return runSpec(cut);
}

namespace {

// Standard error joins wherever standard output goes: where that is left
// as this program's own, onto this program's standard output.
int joinedError(int outSource) { return outSource == ChildPlan::kKeep ? int{STDOUT_FILENO} : outSource; }

Result runSpec(const Spec& spec) {
  Result r;
  const int cancelFd = t_cancel;
  Pipe in, out, err;
  bool feed = spec.in == Input::Text;
  bool capOut = spec.out == Output::Capture, capErr = spec.err == Output::Capture;
  if ((feed && !in.open()) || (capOut && !out.open()) || (capErr && !err.open())) {
    r.error_code = errno;
    r.error = ErrnoText(errno);
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    return r;
  }

  bool limited = spec.timeout.count() > 0;
  bool terminal = spec.terminal || (spec.in == Input::Inherit && isatty(STDIN_FILENO));
  // In an interrupt scope a child that does not need the terminal gets a
  // session too, so that stopping it takes down what it started.
  bool group = spec.session || ((limited || interruptible()) && !terminal);
  auto source = [](auto mode, auto capture, auto null, int fd, int given) {
    if (mode == capture) return fd;
    if (mode == null) return int{ChildPlan::kNull};
    if constexpr (std::is_same_v<decltype(mode), Output>) {
      if (mode == Output::ToStderr) return int{STDERR_FILENO};
      if (mode == Output::Fd) return given;
    } else {
      if (mode == Input::Fd) return given;
    }
    return int{ChildPlan::kKeep};
  };
  // A child kept at the limit is never signalled, so an interruption only
  // ends the wait.
  bool signalled = group && !spec.keep_at_limit;
  // In an interrupt scope every waited-for child is stopped on a stop
  // signal, and none starts once one came.
  bool watched = signalled || (interruptible() && !spec.keep_at_limit);
  if (interruptible() && g_caught) {
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    r.error_code = ECANCELED;
    r.error = "exec " + spec.path + ": interrupted";
    return r;
  }
  if (Cancelled(cancelFd)) {
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    r.error_code = ECANCELED;
    r.error = "exec " + spec.path + ": " + ErrnoText(ECANCELED);
    return r;
  }
  std::optional<StopSignals> stops;
  if (signalled) stops.emplace();

  ExecVectors vectors(spec);
  ChildPlan plan{.path = spec.path.c_str(),
                 .argv = vectors.argv.data(),
                 .envp = vectors.env(),
                 .dir = spec.dir.empty() ? nullptr : spec.dir.c_str(),
                 .setsid = group,
                 .fds = {source(spec.in, Input::Text, Input::Null, in.r, spec.in_fd),
                         source(spec.out, Output::Capture, Output::Discard, out.w, spec.out_fd),
                         spec.err == Output::ToOut
                             ? joinedError(source(spec.out, Output::Capture, Output::Discard, out.w, spec.out_fd))
                             : source(spec.err, Output::Capture, Output::Discard, err.w, spec.err_fd)},
                 .inherit = t_ties ? t_ties->data() : nullptr,
                 .inherit_count = t_ties ? t_ties->size() : 0,
                 .parent = t_ties || spec.die_with_parent ? getpid() : 0};

  auto start = Clock::now();
  auto deadline = start + spec.timeout;
  auto spawned = spawn(plan);
  for (int* childEnd : {&in.r, &out.w, &err.w}) {
    if (*childEnd >= 0) {
      close(*childEnd);
      *childEnd = -1;
    }
  }
  if (!spawned) {
    r.error_code = spawned.error();
    r.error = "exec " + spec.path + ": " + ErrnoText(spawned.error());
    in.closeBoth();
    out.closeBoth();
    err.closeBoth();
    return r;
  }
  pid_t pid = *spawned;
  r.started = true;

  std::size_t written = 0;
  if (feed) {
    if (spec.in_text.empty()) {
      in.closeBoth();
    } else {
      int fl = fcntl(in.w, F_GETFL);
      if (fl >= 0) fcntl(in.w, F_SETFL, fl | O_NONBLOCK);
    }
  }
  auto failed = [&r](int e) {
    if (r.io_error == 0) r.io_error = e;
  };

  char buf[65536];
  while (in.w >= 0 || out.r >= 0 || err.r >= 0) {
    if (watched && g_caught) {
      if (!interruptible()) stopNow(pid, group);
      in.closeBoth();
      out.closeBoth();
      err.closeBoth();
      cancelChild(pid, group, r);
      return r;
    }
    if (Cancelled(cancelFd)) {
      in.closeBoth();
      out.closeBoth();
      err.closeBoth();
      killAndReap(pid, group, r);
      return r;
    }
    pollfd fds[5];
    int n = 0;
    int inAt = -1;
    if (out.r >= 0) fds[n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[n++] = {err.r, POLLIN, 0};
    int pipes = n;
    if (in.w >= 0) fds[inAt = n++] = {in.w, POLLOUT, 0};
    if (watched && StopSignals::fd() >= 0) fds[n++] = {StopSignals::fd(), POLLIN, 0};
    if (cancelFd >= 0) fds[n++] = {cancelFd, POLLIN, 0};
    int wait = limited ? msLeft(deadline) : -1;
    if (limited && wait == 0) {
      // Past the limit nothing more is read or written: to or from a
      // child still running, or from what it started that still holds
      // the pipes.
      if (!hasExited(pid)) r.timed_out = true;
      if (!spec.keep_at_limit) signalChild(pid, group, SIGKILL);
      break;
    }
    int prc = poll(fds, static_cast<nfds_t>(n), wait);
    if (prc < 0) {
      if (errno == EINTR) continue;
      failed(errno);
      break;
    }
    if (inAt >= 0 && fds[inAt].revents) {
      ssize_t w = writeNoSigpipe(in.w, spec.in_text.data() + written, spec.in_text.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == spec.in_text.size()) in.closeBoth();
      } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
        // POLLOUT promised room; try again on the next round.
      } else {
        // A write of nothing cannot progress either; EIO stands for it.
        failed(w < 0 ? errno : EIO);
        in.closeBoth();
      }
    }
    for (int i = 0; i < pipes; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool isOut = fds[i].fd == out.r;
      if (got > 0 && isOut && spec.out_sink) {
        if (int e = spec.out_sink(std::string_view(buf, static_cast<size_t>(got))); e != 0) {
          failed(e);
          close(fds[i].fd);
          out.r = -1;
          if (spec.stop_on_sink_error) signalChild(pid, group, SIGKILL);
        }
      } else if (got > 0) {
        (isOut ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else {
        if (got < 0) failed(errno);
        close(fds[i].fd);
        (isOut ? out.r : err.r) = -1;
      }
    }
  }
  in.closeBoth();
  out.closeBoth();
  err.closeBoth();
  reap(pid, limited, group, watched, deadline, r, spec.keep_at_limit, cancelFd);
  return r;
}

}  // namespace

Started Start(const Spec& spec) {
  Started s;
  auto outSource = [](Output mode, int given) {
    if (mode == Output::Inherit) return int{ChildPlan::kKeep};
    if (mode == Output::ToStderr) return int{STDERR_FILENO};
    if (mode == Output::Fd) return given;
    return int{ChildPlan::kNull};
  };
  ExecVectors vectors(spec);
  ChildPlan plan{.path = spec.path.c_str(),
                 .argv = vectors.argv.data(),
                 .envp = vectors.env(),
                 .dir = spec.dir.empty() ? nullptr : spec.dir.c_str(),
                 .setsid = spec.keep_at_limit,
                 .fds = {spec.in == Input::Inherit ? int{ChildPlan::kKeep}
                         : spec.in == Input::Fd    ? spec.in_fd
                                                   : int{ChildPlan::kNull},
                         outSource(spec.out, spec.out_fd),
                         spec.err == Output::ToOut ? joinedError(outSource(spec.out, spec.out_fd))
                                                   : outSource(spec.err, spec.err_fd)},
                 .parent = spec.die_with_parent ? getpid() : 0};
  auto spawned = spawn(plan);
  if (!spawned) {
    s.error = "exec " + spec.path + ": " + ErrnoText(spawned.error());
    return s;
  }
  s.pid = *spawned;
  return s;
}

std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  auto path = LookPath(argv[0], PathVar());
  if (!path) return std::nullopt;
  Spec spec{.path = *path, .argv = argv, .in = Input::Null, .out = Output::Capture, .err = Output::Discard,
            .timeout = limit};
  Result run = Run(spec);
  if (!Succeeded(run)) return std::nullopt;
  return std::move(run.out);
}

}  // namespace base::proc
