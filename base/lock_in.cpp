#include "base/lock_in.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/clock.h"

namespace base {

namespace {

using std::chrono::steady_clock;

// The signal that ends a queued wait: delivered to the waiting thread only,
// and handled by a handler that does nothing, without SA_RESTART, so that
// the blocked flock returns.
int wake_signal() { return SIGRTMIN + 5; }
void on_wake(int) {}

void install_wake() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = on_wake;
    sigemptyset(&sa.sa_mask);
    ::sigaction(wake_signal(), &sa, nullptr);
  });
}

timespec to_timespec(steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Base's sleeps between tries: a test's clock moves on by them.
int polled(int fd, steady_clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    const auto now = clock::monotonic();
    if (now >= deadline) return ETIMEDOUT;
    clock::sleep_for(std::min<steady_clock::duration>(std::chrono::milliseconds(20), deadline - now));
  }
}

// A blocking flock cut short by a timer of this thread at the deadline.
// The timer fires again every 20 ms after it, in case the first shot came
// before the flock had begun to sleep.
int queued(int fd, steady_clock::time_point deadline) {
  install_wake();
  const int sig = wake_signal();
  sigset_t wake, before;
  sigemptyset(&wake);
  sigaddset(&wake, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &wake, &before);
  struct sigevent ev {};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = sig;
  ev._sigev_un._tid = ::gettid();
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return polled(fd, deadline);
  }
  itimerspec when{};
  when.it_value = to_timespec(std::max<steady_clock::duration>(deadline - steady_clock::now(), std::chrono::nanoseconds(1)));
  when.it_interval = to_timespec(std::chrono::milliseconds(20));
  ::timer_settime(timer, 0, &when, nullptr);
  int result;
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) {
      result = errno;
      break;
    }
    if (steady_clock::now() >= deadline) {
      result = ETIMEDOUT;
      break;
    }
  }
  ::timer_delete(timer);
  // A shot still pending is taken here, so that it cuts short no later call.
  ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
  const timespec none{};
  while (::sigtimedwait(&wake, nullptr, &none) == sig) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

bool make_chain(const std::vector<std::string>& chain) {
  if (chain.empty()) return false;
  for (const std::string& dir : chain) {
    if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) return false;
  }
  return true;
}

int open_in(const std::string& path) {
  int fd;
  do {
    // Close-on-exec: a grandchild left behind must not keep the lock once
    // the command has ended.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// "250 ms", "5 s", "4.9 s": a wait that ran to a command's deadline is
// seldom whole seconds.
std::string shown(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  const auto tenths = (ms + 50) / 100;
  if (tenths % 10 == 0) return std::to_string(tenths / 10) + " s";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

int lock_within(int fd, std::chrono::milliseconds wait, const std::function<void()>& on_wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    break;
  }
  if (on_wait) on_wait();
  if (wait == kWaitForever) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  if (wait.count() <= 0) return ETIMEDOUT;
  // The deadline counts from the first try, on the clock a test may hold.
  if (clock::simulated()) return polled(fd, clock::monotonic() + wait);
  return queued(fd, steady_clock::now() + wait);
}

std::string lock_wait_ran_out(std::string_view path, std::chrono::milliseconds wait, std::string_view holder) {
  return std::string(holder) + " held " + std::string(path) + " past the " + shown(wait) + " wait; try again";
}

std::expected<int, LockBusy> lock_in(const std::vector<std::vector<std::string>>& candidates, std::string_view name,
                                     std::chrono::milliseconds wait,
                                     const std::function<void(const std::string& path)>& on_wait) {
  int fd = -1;
  std::string path;
  for (const auto& chain : candidates) {
    if (!make_chain(chain)) continue;
    path = chain.back() + "/" + std::string(name);
    if ((fd = open_in(path)) >= 0) break;
  }
  if (fd < 0) return -1;
  const int e = lock_within(fd, wait, [&] {
    if (on_wait) on_wait(path);
  });
  if (e == 0) return fd;
  ::close(fd);
  if (e == ETIMEDOUT) return std::unexpected(LockBusy{path});
  return -1;  // a file system without locks: as unlocked
}

std::vector<std::vector<std::string>> niri_lock_places(const std::string& runtime, const std::string& cache_home) {
  return {{runtime.empty() ? "" : runtime + "/nexil"}, {cache_home, cache_home.empty() ? "" : cache_home + "/nexil"}};
}

std::expected<int, std::string> lock_niri_config(const std::string& runtime, const std::string& cache_home,
                                                 std::chrono::milliseconds wait,
                                                 const std::function<void(const std::string& path)>& on_wait) {
  auto fd = lock_in(niri_lock_places(runtime, cache_home), kNiriLockName, wait, on_wait);
  if (!fd) return std::unexpected(lock_wait_ran_out(fd.error().path, wait, kNiriLockBusy));
  return *fd;
}

}  // namespace base
