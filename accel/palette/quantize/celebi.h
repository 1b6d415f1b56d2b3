// The Celebi quantizer: Wu's box cutting proposes up to 128 colours and a
// weighted k-means in CIELAB refines them. The result, colour for colour
// and count for count, is the former script's quantizer's, so the seed a
// wallpaper gives is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "accel/palette/quantize/wsmeans.h"

namespace accel::quantize {

inline constexpr int kMaxColours = 128;

// `rgb` holds packed R, G, B triples; the first `pixel_count` of them are
// quantised (never more than the bytes hold). No pixels, no colours.
ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count);

// What a later call over about `pixels` pixels needs, made ready while
// the caller does other work (decoding the image to quantise), on a
// helper thread that this starts: first the caller's own `first`, then
// the call's memory, whose huge pages clear on their first touch (half a
// millisecond on a wallpaper). The thread then waits for the call and
// makes its starting colours while the call itself gathers the distinct
// colours, and then half of each of the k-means' steps. What of this the
// helper has not begun by the time it is needed, the caller does itself,
// so a helper the system is slow to run never holds the caller up.
// Without a thread, `first` runs at once and the call does all.
class Reserve {
 public:
  explicit Reserve(std::size_t pixels, std::function<void()> first = {});
  // Stops the helper, after any work it has begun.
  ~Reserve();
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;

  // Until `first` has run and the memory is ready: here, where the helper
  // has not begun them.
  void wait_ready();

  // The call's memory now (made here where the helper has not begun it),
  // for the caller to use as its own until the call, which overwrites
  // what it uses of it: the image's decode can then take its buffers from
  // pages the call faults in anyway. Empty where the call would keep to
  // the heap.
  std::span<std::byte> borrow();

 private:
  friend ColourCounts quantize_celebi(std::span<const std::uint8_t>, std::size_t, Reserve&);
  struct Helper;
  // Hands `task` to the helper: false where there is none (any longer).
  bool lend(std::function<void()> task);
  // Once the helper is done with what it was lent: the task itself where
  // it had not begun it (and now never will), empty otherwise.
  std::function<void()> take_back();
  // The call's memory, by whichever thread took it on.
  void make_block(Helper& h);
  std::size_t bytes_ = 0;
  void* block_ = nullptr;
  std::unique_ptr<Helper> helper_;
};

// The same result, with what `reserve` made ready where it fits; the
// memory and the helper are used up either way.
ColourCounts quantize_celebi(std::span<const std::uint8_t> rgb, std::size_t pixel_count, Reserve& reserve);

namespace detail {
// Test seam: while held, a reserve's helper takes none of its work, as on
// a machine too busy to run it.
void hold_reserve_helpers(bool hold);
}  // namespace detail

}  // namespace accel::quantize
