// The 8-bit image every part of the wallpaper vision passes around.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

namespace accel::region {

// Pixel memory from calloc, whose new elements are left as that memory
// holds them instead of being written again: a large buffer's pages cost
// nothing until a row is written into them, so a decoder that gives up
// early has paid only for the rows it filled. Growing a buffer again after
// it shrank keeps the old bytes; an image's data is sized once.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // calloc has made the objects already, holding zero.
  template <class U>
  void construct(U*) noexcept {
    static_assert(std::is_trivial_v<U>);
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

using Pixels = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// Pixel bytes row by row without gaps, the samples of a pixel interleaved;
// three channels are blue, green, red.
struct Mat {
  Pixels data;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t channels = 0;

  std::uint64_t row_bytes() const { return width * channels; }
};

// OpenCV's bounds on a decoded image: 1 to 2^20 a side, at most 2^30 pixels.
inline bool within_size_limits(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= (1u << 20) && height <= (1u << 20) &&
         width * height <= (1ull << 30);
}

}  // namespace accel::region
