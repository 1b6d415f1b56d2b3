#include "accel/palette/quantize/internal/scratch.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accel/palette/quantize/wsmeans.h"
#include "accel/palette/quantize/wu.h"

namespace accel::quantize::detail {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// Larger inputs leave their tables to the heap: the generation scales
// images to far fewer pixels, and a monotonic block would keep every
// table a growing hash of many distinct colours ever outgrew.
constexpr std::size_t kMostPixels = std::size_t{1} << 18;

// The histogram in 32-bit cells but for its squares (kMostPixels is far
// below kNarrowPixels).
static_assert(kMostPixels < kNarrowPixels);
constexpr std::size_t histogram_bytes() {
  return std::size_t{kHistogramCells} * (4 * sizeof(std::uint32_t) + sizeof(double));
}

void* huge_block(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = std::aligned_alloc(kHuge, size);
  if (p) ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

// A need well under one huge page stays on the heap: the first touch of
// a huge page clears all of it. Otherwise the block is the whole huge
// pages the need fills, and the rest (if any) comes from the heap: the
// need counts every pixel a distinct colour, which a wallpaper's pixels
// seldom are, and a huge page the tables never reach would be cleared
// for nothing.
std::size_t rounded(std::size_t bytes) {
  if (bytes < kHuge / 2) return 0;
  return std::max<std::size_t>(1, bytes / kHuge) * kHuge;
}

}  // namespace

Scratch::Scratch(std::size_t bytes) : Scratch(bytes, nullptr, 0) {}

Scratch::Scratch(std::size_t bytes, void* prepared, std::size_t prepared_size) {
  const std::size_t size = rounded(bytes);
  // A prepared block has its pages already: even a need that would keep
  // to the heap takes it, rather than fault in pages of its own.
  if (prepared && prepared_size >= std::max(size, bytes)) {
    block_ = prepared;
  } else {
    std::free(prepared);
    block_ = huge_block(size);
    prepared_size = size;
  }
  if (!block_) return;
  // The histogram's cells first, with room for their alignment; its
  // arena and the other one each fall back to the heap on their own.
  const std::size_t side = std::min(prepared_size / 2, histogram_bytes() + 4096);
  auto* at = static_cast<std::byte*>(block_);
  side_.emplace(at, side, std::pmr::new_delete_resource());
  arena_.emplace(at + side, prepared_size - side, std::pmr::new_delete_resource());
}

std::size_t block_size(std::size_t bytes) { return rounded(bytes); }

void* prepare_block(std::size_t bytes) {
  void* p = huge_block(rounded(bytes));
#if defined(MADV_POPULATE_WRITE)
  // Where the kernel cannot, the pages come at their first use as before.
  if (p) (void)::madvise(p, rounded(bytes), MADV_POPULATE_WRITE);
#endif
  return p;
}

Scratch::~Scratch() {
  arena_.reset();
  side_.reset();
  std::free(block_);
}

std::pmr::memory_resource* Scratch::memory() {
  if (arena_) return &*arena_;
  return std::pmr::new_delete_resource();
}

std::pmr::memory_resource* Scratch::side_memory() {
  if (side_) return &*side_;
  return std::pmr::new_delete_resource();
}

std::size_t scratch_bytes(std::size_t pixels) {
  if (pixels > kMostPixels) return 0;
  const std::size_t cells = histogram_bytes();
  // The pixels as words; for the distinct words, a hash table of twice as
  // many slots (words and indices), the words and their counts, Lab
  // values, clusters and the two bounds.
  std::size_t slots = 64;
  while (slots < pixels * 2 && slots < (std::size_t{1} << 16)) slots <<= 1;
  const std::size_t distinct = std::min(pixels, slots / 2);
  const std::size_t per_colour = sizeof(std::uint32_t) + sizeof(std::int64_t) + sizeof(Lab) +
                                 sizeof(std::uint32_t) + 2 * sizeof(double);
  // A little for alignment and the small tables.
  return cells + pixels * sizeof(std::uint32_t) + slots * 8 + distinct * per_colour + (64 << 10);
}

}  // namespace accel::quantize::detail
