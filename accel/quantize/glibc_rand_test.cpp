// The sequence against the C library itself.
#include "accel/quantize/glibc_rand.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace accel::quantize {
namespace {

TEST(GlibcRand, EqualsSrandomRandom) {
  // Long enough to pass the compaction point several times.
  constexpr int kDraws = 20000;
  std::vector<long> want;
  char state[128];
  char* old = initstate(42688, state, sizeof state);  // TYPE_3, a private state
  for (int i = 0; i < kDraws; ++i) want.push_back(random());
  setstate(old);

  GlibcRand a, b;
  for (int i = 0; i < kDraws; ++i) {
    std::uint32_t raw = a.next_raw();
    ASSERT_EQ(static_cast<long>(raw >> 1), want[static_cast<size_t>(i)]) << "draw " << i;
    ASSERT_EQ(b.next_raw(), raw) << "draw " << i;
  }
}

}  // namespace
}  // namespace accel::quantize
