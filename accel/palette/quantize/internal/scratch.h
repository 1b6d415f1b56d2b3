// The working memory of one quantizer call as one block, in huge pages
// where the kernel offers them: its histogram and k-means tables come to
// a few megabytes touched once, which in small pages would cost hundreds
// of page faults, more than the k-means itself takes on a small image.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>

namespace accel::quantize::detail {

class Scratch {
 public:
  // Room for `bytes`; what does not fit comes from the heap, as does
  // everything when `bytes` is well under one huge page.
  explicit Scratch(std::size_t bytes);
  // The same, in `prepared` (from prepare_block) where that is large
  // enough, however small `bytes` is; it is freed either way.
  Scratch(std::size_t bytes, void* prepared, std::size_t prepared_size);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::pmr::memory_resource* memory();
  // The histogram's, apart: one thread may make it while another takes
  // the rest from memory().
  std::pmr::memory_resource* side_memory();

 private:
  void* block_ = nullptr;
  std::optional<std::pmr::monotonic_buffer_resource> arena_, side_;
};

// What a call over `pixels` pixels takes: the histogram, and the k-means
// tables for at most that many distinct colours; 0 for inputs too large
// to keep in one block.
std::size_t scratch_bytes(std::size_t pixels);

// A block for a Scratch of `bytes` with its pages faulted in, or null
// where that Scratch stays on the heap; block_size(bytes) long.
void* prepare_block(std::size_t bytes);
std::size_t block_size(std::size_t bytes);

}  // namespace accel::quantize::detail
