#include "accel/quantize/internal/team.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace accel::quantize::detail {

struct Team::State {
  explicit State(pid_t pid) : owner(pid) {}

  // Each helper sleeps on a word of its own, so that a call that needs
  // two of them wakes two.
  struct alignas(64) Signal {
    std::atomic<unsigned> round{0};
  };

  const pid_t owner;
  Signal go[kMaxHelpers];
  alignas(64) std::atomic<unsigned> pending{0};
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
    unsigned now;
    while ((now = s->go[h - 1].round.load(std::memory_order_acquire)) == seen)
      s->go[h - 1].round.wait(seen, std::memory_order_acquire);
    seen = now;
    s->job(s->context, h);
    if (s->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) s->pending.notify_one();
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

void Team::Lease::start(unsigned helpers, Job job, void* context) {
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
  const unsigned started = std::min(helpers, s->running);
  s->job = job;
  s->context = context;
  s->unstarted_from = started + 1;
  s->unstarted_to = helpers + 1;
  s->pending.store(started, std::memory_order_relaxed);
  busy_ = true;
  for (unsigned h = 1; h <= started; ++h) {
    s->go[h - 1].round.fetch_add(1, std::memory_order_release);
    s->go[h - 1].round.notify_one();
  }
}

void Team::Lease::wait() {
  State* s = team_->state_;
  busy_ = false;
  for (unsigned h = s->unstarted_from; h < s->unstarted_to; ++h) s->job(s->context, h);
  s->unstarted_from = s->unstarted_to = 0;
  unsigned left;
  while ((left = s->pending.load(std::memory_order_acquire)) != 0) s->pending.wait(left, std::memory_order_acquire);
}

}  // namespace accel::quantize::detail
