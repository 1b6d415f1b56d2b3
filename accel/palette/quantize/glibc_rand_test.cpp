// The sequence against the C library itself.
#include "accel/palette/quantize/glibc_rand.h"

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
  // The library's state is process-wide, so the earlier one goes back before the local buffer goes
  // out of scope.
  setstate(old);

  // Drawn in turn, the two would diverge if they shared any state.
  GlibcRand a, b;
  // Construction leaves 344 words, so the first compaction falls on draw 3754, then one every 4033
  // draws: five in all.
  for (int i = 0; i < kDraws; ++i) {
    std::uint32_t raw = a.next_raw();
    ASSERT_EQ(static_cast<long>(raw >> 1), want[static_cast<size_t>(i)]) << "draw " << i;
    ASSERT_EQ(b.next_raw(), raw) << "draw " << i;
  }
}

TEST(GlibcRand, TheDefaultSeedAgainstRandomR) {
  GlibcRand g(1);
  const std::uint32_t first[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793};
  for (std::uint32_t want : first) EXPECT_EQ(g.next_raw() >> 1, want);

  // initstate_r reads the old state pointer in data, which must therefore start as null.
  random_data data{};
  char state[128] = {};
  ASSERT_EQ(initstate_r(1, state, sizeof state, &data), 0);
  GlibcRand h(1);
  for (int i = 0; i < 10005; ++i) {
    std::int32_t want = 0;
    random_r(&data, &want);
    ASSERT_EQ(static_cast<std::int32_t>(h.next_raw() >> 1), want) << "draw " << i;
  }
}

}  // namespace
}  // namespace accel::quantize
