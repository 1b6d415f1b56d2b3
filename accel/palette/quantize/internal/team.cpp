#include "accel/palette/quantize/internal/team.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>

namespace accel::quantize::detail {

namespace {

// A word to sleep on until it changes, and whether anyone sleeps on it.
// The library's wait spins through a dozen sched_yield calls before it
// sleeps, and a thread here waits for the length of a whole step: those
// calls were processor time for nothing. A waker makes its system call
// only when a sleeper said so.
struct Word {
  std::atomic<unsigned> value{0};
  std::atomic<unsigned> asleep{0};

  // The value once it differs from `seen`, watched for up to `spin` before
  // sleeping.
  unsigned await(unsigned seen, std::chrono::nanoseconds spin = {}) {
    unsigned now;
    if (spin.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + spin;
      do {
        for (int i = 0; i < 16; ++i) {
          if ((now = value.load(std::memory_order_acquire)) != seen) return now;
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      } while (std::chrono::steady_clock::now() < until);
    }
    while ((now = value.load(std::memory_order_acquire)) == seen) {
      asleep.store(1, std::memory_order_seq_cst);
      if (value.load(std::memory_order_seq_cst) == seen)
        ::syscall(SYS_futex, reinterpret_cast<int*>(&value), FUTEX_WAIT_PRIVATE, static_cast<int>(seen), nullptr,
                  nullptr, 0);
      asleep.store(0, std::memory_order_relaxed);
    }
    return now;
  }

  // After changing the value.
  void wake() {
    if (asleep.load(std::memory_order_seq_cst) != 0)
      ::syscall(SYS_futex, reinterpret_cast<int*>(&value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
};

}  // namespace

struct Team::State {
  explicit State(pid_t pid) : owner(pid) {}

  // Each helper sleeps on a word of its own, so that a call that needs
  // two of them wakes two.
  struct alignas(64) Signal {
    Word round;
  };

  const pid_t owner;
  Signal go[kMaxHelpers];
  alignas(64) Word pending;
  Job job = nullptr;
  void* context = nullptr;
  unsigned running = 0;
  // Shares no helper could be started for, done by the caller in wait().
  unsigned unstarted_from = 0, unstarted_to = 0;
};

namespace {

std::mutex guard;
bool leased = false;

void serve(Team::State* s, unsigned h) {
  unsigned seen = 0;
  for (;;) {
    seen = s->go[h - 1].round.await(seen);
    s->job(s->context, h);
    if (s->pending.value.fetch_sub(1, std::memory_order_seq_cst) == 1) s->pending.wake();
  }
}

}  // namespace

Team* Team::acquire() {
  // Never destroyed: its helpers sleep until the process ends.
  static Team team;
  const std::lock_guard hold(guard);
  if (leased) return nullptr;
  // A child of fork has none of its parent's helpers: it starts its own.
  const pid_t pid = ::getpid();
  if (team.state_ == nullptr || team.state_->owner != pid) team.state_ = new State(pid);
  leased = true;
  return &team;
}

void Team::release() {
  const std::lock_guard hold(guard);
  leased = false;
}

Team::Lease::Lease() : team_(Team::acquire()) {}

Team::Lease::~Lease() {
  if (!team_) return;
  if (busy_) wait();
  team_->release();
}

void Team::Lease::prepare(unsigned helpers) {
  State* s = team_->state_;
  if (helpers > kMaxHelpers) helpers = kMaxHelpers;
  while (s->running < helpers) {
    try {
      std::thread(serve, s, s->running + 1).detach();
    } catch (const std::system_error&) {
      break;
    }
    ++s->running;
  }
}

void Team::Lease::start(unsigned helpers, Job job, void* context) {
  State* s = team_->state_;
  if (helpers > kMaxHelpers) helpers = kMaxHelpers;
  prepare(helpers);
  const unsigned started = std::min(helpers, s->running);
  s->job = job;
  s->context = context;
  s->unstarted_from = started + 1;
  s->unstarted_to = helpers + 1;
  s->pending.value.store(started, std::memory_order_relaxed);
  busy_ = true;
  for (unsigned h = 1; h <= started; ++h) {
    s->go[h - 1].round.value.fetch_add(1, std::memory_order_seq_cst);
    s->go[h - 1].round.wake();
  }
}

void Team::Lease::wait() {
  State* s = team_->state_;
  busy_ = false;
  for (unsigned h = s->unstarted_from; h < s->unstarted_to; ++h) s->job(s->context, h);
  s->unstarted_from = s->unstarted_to = 0;
  // The helpers take their shares in pieces, so the last of them ends
  // within microseconds of this thread. Going to sleep and being woken took
  // about 50 us here, at every step of the k-means: this thread watches
  // for them that long first, which costs one processor's time for it.
  constexpr std::chrono::microseconds kWatch{50};
  for (unsigned left = s->pending.value.load(std::memory_order_acquire); left != 0;)
    left = s->pending.await(left, kWatch);
}

}  // namespace accel::quantize::detail
