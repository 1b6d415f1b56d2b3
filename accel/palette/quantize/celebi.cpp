#include "accel/palette/quantize/celebi.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory_resource>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "accel/palette/quantize/internal/scratch.h"
#include "accel/palette/quantize/wu.h"

namespace accel::quantize {

namespace {

std::vector<std::uint32_t> starting_colours(std::span<const std::uint8_t> pixels_rgb, std::size_t n,
                                            std::pmr::memory_resource* memory) {
  if (n < kNarrowPixels) return wu_colours(NarrowMoments::of(pixels_rgb, memory), kMaxColours);
  return wu_colours(Moments::of(pixels_rgb, memory), kMaxColours);
}

ColourCounts run(std::span<const std::uint8_t> pixels_rgb, std::size_t n, detail::Scratch& scratch,
                 const Starting& make_starting, const Assist* assist = nullptr) {
  std::pmr::vector<std::uint32_t> words(n, scratch.memory());
  for (std::size_t i = 0; i < n; ++i)
    words[i] = (std::uint32_t{pixels_rgb[i * 3]} << 16) | (std::uint32_t{pixels_rgb[i * 3 + 1]} << 8) |
               std::uint32_t{pixels_rgb[i * 3 + 2]};
  return quantize_wsmeans_from(words, make_starting, kMaxColours, scratch.memory(), assist);
}

}  // namespace

ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count) {
  const std::size_t n = std::min(pixel_count, rgb.size() / 3);
  if (n == 0) return {};
  detail::Scratch scratch(detail::scratch_bytes(n));
  const auto pixels_rgb = rgb.first(n * 3);
  return run(pixels_rgb, n, scratch, [&] { return starting_colours(pixels_rgb, n, scratch.side_memory()); });
}

namespace {

// Test seam: helpers made while held wait before they take any work.
std::mutex held_mutex;
std::condition_variable_any held_changed;
bool helpers_held = false;

void wait_while_held(std::stop_token stop) {
  std::unique_lock lock(held_mutex);
  held_changed.wait(lock, stop, [] { return !helpers_held; });
}

}  // namespace

namespace detail {

void hold_reserve_helpers(bool hold) {
  {
    std::lock_guard lock(held_mutex);
    helpers_held = hold;
  }
  held_changed.notify_all();
}

}  // namespace detail

// Each piece of the helper's work goes to whichever thread comes to it
// first: the caller never waits for work the helper has not begun, so a
// helper that the system is slow to run (a busy machine) costs the caller
// only what it does itself.
struct Reserve::Helper {
  std::function<void()> first;
  std::mutex mutex;
  std::condition_variable_any changed;
  // Taken by one thread or the other, and done.
  bool first_taken = false, first_done = false;
  bool block_taken = false, block_done = false;
  // The piece of work lent and not yet done, if any, and whether the
  // helper has begun it.
  std::function<void()> task;
  bool lent = false, running = false;
  std::exception_ptr error;
  std::jthread thread;  // last: stopped and joined before the rest goes

  bool take(bool Helper::*taken) {
    std::lock_guard lock(mutex);
    if (this->*taken) return false;
    this->*taken = true;
    return true;
  }
  void mark(bool Helper::*done) {
    {
      std::lock_guard lock(mutex);
      this->*done = true;
    }
    changed.notify_all();
  }
  // The call never depends on the first work: a failure of it only leaves
  // that work undone.
  void run_first() {
    try {
      if (first) first();
    } catch (...) {
    }
    mark(&Helper::first_done);
  }
};

Reserve::Reserve(std::size_t pixels, std::function<void()> first)
    : bytes_(detail::scratch_bytes(pixels)), helper_(std::make_unique<Helper>()) {
  Helper& h = *helper_;
  h.first = std::move(first);
  try {
    h.thread = std::jthread([this, &h](std::stop_token stop) {
      wait_while_held(stop);
      if (stop.stop_requested()) return;
      if (h.take(&Helper::first_taken)) h.run_first();
      if (h.take(&Helper::block_taken)) make_block(h);
      std::unique_lock lock(h.mutex);
      while (h.changed.wait(lock, stop, [&h] { return h.lent && !h.running; })) {
        h.running = true;
        lock.unlock();
        try {
          h.task();
        } catch (...) {
          h.error = std::current_exception();
        }
        lock.lock();
        h.task = nullptr;
        h.lent = h.running = false;
        h.changed.notify_all();
      }
    });
  } catch (const std::system_error&) {
    std::function<void()> work = std::move(h.first);
    helper_.reset();
    if (work) work();
  }
}

// Given the helper's state itself: while the reserve is destroyed its
// pointer to it is already null, and the thread may still be here.
void Reserve::make_block(Helper& h) {
  void* block = detail::prepare_block(bytes_);
  {
    std::lock_guard lock(h.mutex);
    block_ = block;
  }
  h.mark(&Helper::block_done);
}

Reserve::~Reserve() {
  helper_.reset();
  std::free(block_);
}

void Reserve::wait_ready() {
  if (!helper_) return;
  Helper& h = *helper_;
  if (h.take(&Helper::first_taken)) h.run_first();
  if (h.take(&Helper::block_taken)) make_block(h);
  std::unique_lock lock(h.mutex);
  h.changed.wait(lock, [&h] { return h.first_done && h.block_done; });
}

std::span<std::byte> Reserve::borrow() {
  if (helper_) {
    Helper& h = *helper_;
    if (h.take(&Helper::block_taken)) make_block(h);
    std::unique_lock lock(h.mutex);
    h.changed.wait(lock, [&h] { return h.block_done; });
  } else if (!block_) {
    block_ = detail::prepare_block(bytes_);
  }
  if (!block_) return {};
  return {static_cast<std::byte*>(block_), detail::block_size(bytes_)};
}

bool Reserve::lend(std::function<void()> task) {
  if (!helper_) return false;
  std::lock_guard lock(helper_->mutex);
  if (helper_->lent || helper_->error) return false;
  helper_->task = std::move(task);
  helper_->lent = true;
  helper_->changed.notify_all();
  return true;
}

std::function<void()> Reserve::take_back() {
  if (!helper_) return {};
  Helper& h = *helper_;
  std::unique_lock lock(h.mutex);
  if (h.lent && !h.running) {
    std::function<void()> task = std::move(h.task);
    h.task = nullptr;
    h.lent = false;
    return task;
  }
  h.changed.wait(lock, [&h] { return !h.lent; });
  return {};
}

ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count, Reserve& reserve) {
  const std::size_t n = std::min(pixel_count, rgb.size() / 3);
  if (n == 0) return {};
  reserve.wait_ready();
  detail::Scratch scratch(detail::scratch_bytes(n), std::exchange(reserve.block_, nullptr),
                          detail::block_size(reserve.bytes_));
  const auto pixels_rgb = rgb.first(n * 3);
  // Wu's boxes on the helper, from the pixels, while this thread gathers
  // the distinct colours; each in its own part of the scratch.
  std::vector<std::uint32_t> lent_starting;
  const bool lent = reserve.lend(
      [&] { lent_starting = starting_colours(pixels_rgb, n, scratch.side_memory()); });
  // However this call ends, the helper is done with the scratch first (or
  // never begins what it was lent).
  struct Settle {
    Reserve& reserve;
    ~Settle() { (void)reserve.take_back(); }
  } settle{reserve};
  // Then the k-means may lend it half of each step. What the helper
  // has not begun by the time it is needed runs here: the k-means' share
  // then finds its colours already taken by this thread.
  auto finished = [&reserve] {
    if (auto task = reserve.take_back()) task();
    if (reserve.helper_->error) std::rethrow_exception(reserve.helper_->error);
  };
  const Assist assist{[&reserve](std::function<void()> work) { return reserve.lend(std::move(work)); }, finished};
  const auto starting = [&] {
    if (!lent) return starting_colours(pixels_rgb, n, scratch.side_memory());
    finished();
    return std::move(lent_starting);
  };
  return run(pixels_rgb, n, scratch, starting, &assist);
}

}  // namespace accel::quantize
