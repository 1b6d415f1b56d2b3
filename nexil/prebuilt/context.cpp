#include "nexil/prebuilt/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/interrupt.h"

namespace nexil::prebuilt {

// One condition variable for every context: cancelling one wakes all
// waiters, each of which then looks at its own chain. Cancellation is rare
// and waiters are few, so this costs nothing and keeps a child's wait
// woken by its parent's cancel without the parent knowing its children.
namespace {
std::mutex g_mu;
std::condition_variable g_cv;

// The test clock or sleep log takes sleeping over.
bool fakeTime() {
  if constexpr (!base::kTestHooks) return false;
  for (const char* name : {"NEXIL_TEST_CLOCK", "NEXIL_TEST_SLEEP_LOG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}
}  // namespace

struct Context::State {
  std::atomic<bool> cancelled{false};
  std::shared_ptr<State> parent;

  bool ended() const {
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load(std::memory_order_acquire)) return true;
    }
    return false;
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithTimeout(std::chrono::nanoseconds limit) { return Context().withTimeout(limit); }

Context Context::withTimeout(std::chrono::nanoseconds limit) const {
  Context c;
  c.state_->parent = state_;
  auto at = base::clock::monotonic() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  c.deadline_ = deadline_ && *deadline_ < at ? *deadline_ : at;
  return c;
}

void Context::cancel() const {
  {
    std::lock_guard lock(g_mu);
    state_->cancelled.store(true, std::memory_order_release);
  }
  g_cv.notify_all();
}

std::expected<void, Error> Context::err() const {
  // Inside an interrupt scope a stop signal cancels every context.
  if (state_->ended() || base::proc::Interrupted() != 0) return std::unexpected(Error("context canceled", ECANCELED));
  if (deadline_ && base::clock::monotonic() >= *deadline_) {
    return std::unexpected(Error("context deadline exceeded", ETIMEDOUT));
  }
  return {};
}

std::expected<void, Error> Context::wait(std::chrono::nanoseconds d) const {
  if (auto e = err(); !e) return e;
  auto now = base::clock::monotonic();
  auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  if (deadline_ && *deadline_ - now < step) step = *deadline_ - now;
  if (fakeTime()) {
    base::clock::sleep_for(step);
    return err();
  }
  auto until = std::chrono::steady_clock::now() + step;
  std::unique_lock lock(g_mu);
  g_cv.wait_until(lock, until, [&] { return state_->ended(); });
  lock.unlock();
  return err();
}

}  // namespace nexil::prebuilt
