// The C library's random() after srandom(seed), in a state of its own: the
// quantiser of the former script drew from it after srandom(42688), and
// the selective search ranks its regions with the sequence of the default
// seed 1, so their results depend on this exact sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace accel::quantize {

class GlibcRand {
 public:
  // Seeded (0 counts as 1) and advanced past the 310 discarded words, as
  // glibc's TYPE_3 generator (degree 31, separation 3) is.
  GlibcRand() : GlibcRand(42688) {}
  explicit GlibcRand(std::int32_t seed);

  // Appends the next 32-bit word and returns it; random() is that word
  // shifted right by one.
  std::uint32_t next_raw();

 private:
  std::vector<std::uint32_t> r_;
};

}  // namespace accel::quantize
