// A large buffer in huge pages where the kernel offers them: a whole
// image's rows, a wallpaper file or the narrow image of a resize would
// otherwise take hundreds or thousands of page faults. Uninitialised.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace accel::pixels::detail {

// Faults in the whole pages of a fresh buffer at once, before its first
// use: one call costs about half of what a fault per page does. Where the
// kernel cannot (before Linux 5.14), the pages come one by one as before.
inline void populate(void* p, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kPage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)size;
#endif
}

class Block {
 public:
  Block() = default;
  explicit Block(std::size_t size) {
    const std::size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
    data_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded)));
    if (data_) ::madvise(data_.get(), rounded, MADV_HUGEPAGE);
  }
  std::uint8_t* data() const { return data_.get(); }

 private:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
};

}  // namespace accel::pixels::detail
