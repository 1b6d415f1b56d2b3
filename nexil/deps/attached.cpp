#include "nexil/deps/attached.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "nexil/gofmt/gofmt.h"

namespace nexil::deps::detail {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks at the context; the child's end is seen at once.
constexpr auto kContextPoll = 50ms;
// The time a child asked to stop has before it is killed.
constexpr auto kStopGrace = 3s;

// Whether the child has ended (it is not reaped), waiting up to `limit`.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~ExitWatch() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  bool ended(std::chrono::milliseconds limit) const {
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
    }
    // Kernels before 5.3 have no process descriptor: look, then nap.
    siginfo_t si{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    if (si.si_pid == pid_) return true;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limit, 20ms));
    return false;
  }

 private:
  pid_t pid_;
  int pidfd_;
};

void reap(const prebuilt::Context& ctx, pid_t pid, base::proc::Result& r) {
  {
    ExitWatch watch(pid);
    std::optional<Clock::time_point> killAt;
    bool killed = false;
    while (!watch.ended(kContextPoll)) {
      if (!killAt && ctx.done()) {
        ::kill(pid, SIGTERM);
        killAt = Clock::now() + kStopGrace;
      } else if (killAt && !killed && Clock::now() >= *killAt) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
  }
  siginfo_t si{};
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED)) < 0 && errno == EINTR) {
  }
  if (rc < 0) {
    r.wait_error = errno;
  } else if (si.si_code == CLD_EXITED) {
    r.exited = true;
    r.code = si.si_status;
  } else {
    r.signal = si.si_status;  // killed, or dumped core
  }
}

}  // namespace

std::vector<std::string> withVar(std::vector<std::string> env, std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('=') + 1);
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
  env.emplace_back(entry);
  return env;
}

base::proc::Result runAttached(const prebuilt::Context& ctx, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const Streams& streams) {
  base::proc::Result r;
  if (auto e = ctx.err(); !e) {
    r.error = e.error().text;
    return r;
  }
  auto path = argv.empty() ? std::nullopt : base::proc::LookPath(argv[0], base::proc::PathVar());
  if (!path) {
    r.error_code = ENOENT;
    r.error = "exec: " + gofmt::Quote(argv.empty() ? "" : argv[0]) + ": executable file not found in $PATH";
    return r;
  }

  // Copies above the standard three, so that a stream given as another
  // one's number is not lost to an earlier dup2; a stream that is not
  // open reads and writes the null device.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int copies[3] = {-1, -1, -1};
  const int given[3] = {streams.in, streams.out, streams.err};
  for (int i = 0; i < 3; ++i) {
    copies[i] = given[i] < 0 ? -1 : ::fcntl(given[i], F_DUPFD_CLOEXEC, 3);
    if (copies[i] >= 0)
      posix_spawn_file_actions_adddup2(&fa, copies[i], i);
    else
      posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Nothing blocked, and SIGPIPE back to its default (this program
  // ignores it); what else is ignored stays so, as for any child, and
  // handlers end with the exec.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attr, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto pointers = [](const std::vector<std::string>& words) {
    std::vector<char*> out;
    for (const auto& w : words) out.push_back(const_cast<char*>(w.c_str()));
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> cargv = pointers(argv), cenv = pointers(env);
  pid_t pid = -1;
  int e = ::posix_spawn(&pid, path->c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  for (int fd : copies) {
    if (fd >= 0) ::close(fd);
  }
  if (e != 0) {
    r.error_code = e;
    r.error = "fork/exec " + *path + ": " + base::proc::ErrnoText(e);
    return r;
  }
  r.started = true;
  reap(ctx, pid, r);
  return r;
}

std::expected<void, std::string> runSucceeds(const prebuilt::Context& ctx, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env, const Streams& streams) {
  base::proc::Result r = runAttached(ctx, argv, env, streams);
  if (!r.started) return std::unexpected(r.error);
  if (r.wait_error != 0) return std::unexpected("wait: " + base::proc::ErrnoText(r.wait_error));
  if (!r.exited || r.code != 0) return std::unexpected(base::proc::ExitText(r));
  return {};
}

}  // namespace nexil::deps::detail
