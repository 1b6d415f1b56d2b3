#include "accel/quantize/internal/scratch.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "accel/quantize/wsmeans.h"
#include "accel/quantize/wu.h"

namespace accel::quantize::detail {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// Beyond this the tables are left to the heap: an image that large is
// rare, and a block of its size would only be reserved, not used.
constexpr std::size_t kMostBytes = std::size_t{64} << 20;

void* huge_block(std::size_t size) {
  void* p = std::aligned_alloc(kHuge, size);
  if (p) ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

std::size_t rounded(std::size_t bytes) { return (std::min(bytes, kMostBytes) + kHuge - 1) / kHuge * kHuge; }

}  // namespace

Scratch::Scratch(std::size_t bytes)
    : block_(huge_block(rounded(bytes))),
      size_(block_ ? rounded(bytes) : 0),
      arena_(block_, size_, std::pmr::new_delete_resource()) {}

Scratch::~Scratch() {
  arena_.release();
  std::free(block_);
}

std::size_t scratch_bytes(std::size_t pixels) {
  constexpr std::size_t kMaxCentres = 128;
  const std::size_t cells = std::size_t{kHistogramCells} * 5 * 8;
  // The pixels as words; distinct words: the hash table of up to twice as many slots (words
  // and indices), the words and their counts, Lab values, clusters and
  // the two bounds; then the centre-to-centre table.
  std::size_t slots = 64;
  while (slots < pixels * 2 && slots < (std::size_t{1} << 16)) slots <<= 1;
  const std::size_t distinct = std::min(pixels, slots / 2);
  const std::size_t per_colour = sizeof(std::uint32_t) + sizeof(std::int64_t) + sizeof(Lab) +
                                 sizeof(std::uint32_t) + 2 * sizeof(double);
  // A little for alignment and the small tables.
  return cells + pixels * sizeof(std::uint32_t) + slots * 8 + distinct * per_colour + kMaxCentres * kMaxCentres * sizeof(double) + (64 << 10);
}

}  // namespace accel::quantize::detail
