// A large buffer in huge pages where the kernel offers them: a whole
// image's rows, a wallpaper file or the narrow image of a resize would
// otherwise take hundreds or thousands of page faults. Uninitialised.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <span>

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

// Memory a caller lends for the length of one decode, as a resource:
// allocations are cut from it in order while they fit, and the rest come
// from the heap. Freeing one cut from it does nothing; the caller has the
// whole of it back once the decode is over. A wallpaper's file, its
// resize's tables and band then land in pages the caller has faulted in
// already (the quantizer's, which it only needs after the decode), where
// each would otherwise fault in pages of its own.
class Lent final : public std::pmr::memory_resource {
 public:
  explicit Lent(std::span<std::byte> memory) : memory_(memory) {}

  // Whether `bytes` at `align` would still be cut from the lent memory.
  bool fits(std::size_t bytes, std::size_t align) const { return cut(bytes, align) != nullptr; }

 private:
  std::byte* cut(std::size_t bytes, std::size_t align) const {
    const auto base = reinterpret_cast<std::uintptr_t>(memory_.data());
    const std::uintptr_t at = (base + used_ + align - 1) & ~(std::uintptr_t{align} - 1);
    if (at - base > memory_.size() || memory_.size() - (at - base) < bytes) return nullptr;
    return memory_.data() + (at - base);
  }
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    // Even an empty allocation takes a byte, so that every pointer cut
    // from the lent memory lies inside it.
    bytes = std::max<std::size_t>(bytes, 1);
    std::byte* p = cut(bytes, align);
    if (!p) return std::pmr::new_delete_resource()->allocate(bytes, align);
    used_ = static_cast<std::size_t>(p - memory_.data()) + bytes;
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    const auto* b = static_cast<const std::byte*>(p);
    if (b >= memory_.data() && b < memory_.data() + memory_.size()) return;
    std::pmr::new_delete_resource()->deallocate(p, std::max<std::size_t>(bytes, 1), align);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::span<std::byte> memory_;
  std::size_t used_ = 0;
};

}  // namespace accel::pixels::detail
