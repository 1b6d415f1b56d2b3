// The C library's random() after srandom(42688): the quantiser of the
// former script drew from it, so its colours depend on this exact sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace accel::quantize {

class GlibcRand {
 public:
  // Seeded with 42688 and advanced past the 310 discarded words, as
  // glibc's TYPE_3 generator (degree 31, separation 3) is.
  GlibcRand();

  // Appends the next 32-bit word and returns it; random() is that word
  // shifted right by one.
  std::uint32_t next_raw();

 private:
  std::vector<std::uint32_t> r_;
};

}  // namespace accel::quantize
