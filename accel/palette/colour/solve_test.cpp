/*
 * Compares solve() with Hct::from_hct field by field and without tolerance, on one thread and then
 * on four at once, so that a wrongly matched table entry shows up as a mismatch.
 */
#include "accel/palette/colour/solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace accel::colour {
namespace {

bool same(const Hct& a, const Hct& b) {
  return a.argb == b.argb && a.hue == b.hue && a.chroma == b.chroma && a.tone == b.tone;
}

// Far more keys than the table holds, twice over: evicted and kept entries
// alike must answer exactly as the solver does.
TEST(SolveMemo, AnswersAsTheSolver) {
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 12000; ++i) {
      double hue = (i * 7) % 360, chroma = 5 + (i % 13) * 9, tone = (i / 7) % 101;
      ASSERT_TRUE(same(solve(hue, chroma, tone), Hct::from_hct(hue, chroma, tone))) << i;
    }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // same() is false for a NaN field, so this also requires ordinary numbers back for a NaN hue.
  EXPECT_TRUE(same(solve(nan, 20, 50), Hct::from_hct(nan, 20, 50)));
  // -0.0 equals 0.0 but differs in its bits; both must give one answer.
  EXPECT_TRUE(same(solve(-0.0, 20, 50), Hct::from_hct(0.0, 20, 50)));
}

TEST(SolveMemo, ThreadsKeepTheirOwnTables) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        double hue = (i * 11 + t) % 360, chroma = 40, tone = i % 101;
        // Each thread writes only its own element, and the counts are read after the joins, so no
        // lock is needed.
        if (!same(solve(hue, chroma, tone), Hct::from_hct(hue, chroma, tone))) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace accel::colour
