// The whole quantizer on the inputs it meets at its edges: nothing, one
// colour, a few colours, and noise with more distinct colours than it may
// keep. Colour-for-colour parity with an independent implementation is
// checked by the whole-program test of `__material-probe celebi`.
#include "accel/palette/quantize/celebi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <set>
#include <thread>

namespace accel::quantize {
namespace {

std::uint64_t total(const ColourCounts& colours) {
  std::uint64_t n = 0;
  for (const auto& c : colours) n += c.count;
  return n;
}

bool ascending_and_unique(const ColourCounts& colours) {
  for (std::size_t i = 1; i < colours.size(); ++i)
    if (colours[i - 1].argb >= colours[i].argb) return false;
  return true;
}

// 128 x 128 pixels, every one a different colour.
std::vector<std::uint8_t> noise() {
  std::mt19937 gen(2024);
  std::vector<std::uint8_t> rgb;
  std::set<std::uint32_t> seen;
  while (seen.size() < 16384) {
    std::uint32_t w = gen() & 0xffffff;
    if (!seen.insert(w).second) continue;
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                           static_cast<std::uint8_t>(w)});
  }
  return rgb;
}

TEST(Celebi, NoPixels) {
  EXPECT_TRUE(quantize_celebi({}, 0).empty());
  const std::uint8_t partial[] = {1, 2};
  EXPECT_TRUE(quantize_celebi(partial, 1).empty());  // a partial triple is no pixel
}

TEST(Celebi, OneColourIsOneEntry) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 777; ++i) rgb.insert(rgb.end(), {18, 171, 12});
  const ColourCounts got = quantize_celebi(rgb, 777);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].count, 777u);
  // The centre is the colour's Lab times the count divided by it again.
  Lab lab = lab_from_int(0x12ab0c);
  lab = Lab{lab.l * 777.0 / 777.0, lab.a * 777.0 / 777.0, lab.b * 777.0 / 777.0};
  EXPECT_EQ(got[0].argb, int_from_lab(lab));
}

TEST(Celebi, FewColoursGiveAtMostThatMany) {
  const std::uint8_t palette[5][3] = {{10, 20, 30}, {200, 10, 10}, {10, 200, 10}, {12, 22, 33}, {250, 250, 250}};
  std::vector<std::uint8_t> rgb;
  std::mt19937 gen(9);
  for (int i = 0; i < 2000; ++i) {
    const auto& p = palette[gen() % 5];
    rgb.insert(rgb.end(), p, p + 3);
  }
  const ColourCounts got = quantize_celebi(rgb, 2000);
  EXPECT_LE(got.size(), 5u);
  EXPECT_GE(got.size(), 4u);
  EXPECT_EQ(total(got), 2000u);
  EXPECT_TRUE(ascending_and_unique(got));
  for (const auto& c : got) EXPECT_EQ(c.argb >> 24, 0xffu);
}

TEST(Celebi, NoiseKeepsAtMost128Colours) {
  const auto rgb = noise();
  const ColourCounts got = quantize_celebi(rgb, 16384);
  EXPECT_LE(got.size(), 128u);
  EXPECT_GT(got.size(), 100u);
  EXPECT_EQ(total(got), 16384u);
  EXPECT_TRUE(ascending_and_unique(got));
  for (const auto& c : got) EXPECT_GE(c.count, 1u);
  EXPECT_EQ(quantize_celebi(rgb, 16384), got);  // nothing carried between calls
}

// What a reserve makes ready on its helper changes nothing, whether its
// memory fits the pixels or not; its first work has run once it is ready,
// and a reserve is used up by its first call. One never used stops at
// once.
TEST(Celebi, AReserveGivesTheSameColours) {
  const auto rgb = noise();
  const ColourCounts want = quantize_celebi(rgb, 16384);
  for (std::size_t reserved_for : {std::size_t{16384}, std::size_t{16}, std::size_t{1} << 20}) {
    std::atomic<int> first_runs{0};
    Reserve reserve(reserved_for, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++first_runs;
    });
    reserve.wait_ready();
    EXPECT_EQ(first_runs, 1);
    EXPECT_EQ(quantize_celebi(rgb, 16384, reserve), want) << reserved_for;
    EXPECT_EQ(quantize_celebi(rgb, 16384, reserve), want) << reserved_for << ", used again";
  }
  Reserve small(600);
  EXPECT_EQ(quantize_celebi(rgb, 600, small), quantize_celebi(rgb, 600));
  // Few enough colours for one thread, which then lends the reserve's
  // helper half of the k-means' first step.
  Reserve lent(5000);
  EXPECT_EQ(quantize_celebi(rgb, 5000, lent), quantize_celebi(rgb, 5000));
  const auto before = std::chrono::steady_clock::now();
  { Reserve unused(16384); }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// The memory a caller borrows is its own until the call: whatever it
// leaves there, the colours are the same.
TEST(Celebi, ABorrowedReserveWrittenOverGivesTheSameColours) {
  const auto rgb = noise();
  const ColourCounts want = quantize_celebi(rgb, 16384);
  for (bool helped : {true, false}) {
    detail::hold_reserve_helpers(!helped);
    {
      Reserve reserve(16384);
      const std::span<std::byte> memory = reserve.borrow();
      ASSERT_FALSE(memory.empty());
      std::fill(memory.begin(), memory.end(), std::byte{0xa5});
      EXPECT_EQ(reserve.borrow().data(), memory.data());
      EXPECT_EQ(quantize_celebi(rgb, 16384, reserve), want) << helped;
      detail::hold_reserve_helpers(false);
    }
  }
  // A block made for many pixels, used for a few.
  {
    Reserve reserve(16384);
    const std::span<std::byte> memory = reserve.borrow();
    std::fill(memory.begin(), memory.end(), std::byte{0x5a});
    EXPECT_EQ(quantize_celebi(rgb, 600, reserve), quantize_celebi(rgb, 600));
  }
  // Too few pixels for a block of its own: nothing to lend.
  Reserve small(600);
  EXPECT_TRUE(small.borrow().empty());
  EXPECT_EQ(quantize_celebi(rgb, 600, small), quantize_celebi(rgb, 600));
}

// A helper the system does not get to run holds nothing up: its first
// work, its memory, Wu's boxes and the k-means' share are done by the
// caller, once each, with the same colours.
TEST(Celebi, AReserveWhoseHelperNeverRunsGivesTheSameColours) {
  const auto rgb = noise();
  for (std::size_t n : {std::size_t{16384}, std::size_t{5000}}) {
    detail::hold_reserve_helpers(true);
    int first_runs = 0;
    std::thread::id ran_on;
    {
      Reserve reserve(n, [&] {
        ++first_runs;
        ran_on = std::this_thread::get_id();
      });
      reserve.wait_ready();
      EXPECT_EQ(first_runs, 1);
      EXPECT_EQ(ran_on, std::this_thread::get_id());
      EXPECT_EQ(quantize_celebi(rgb, n, reserve), quantize_celebi(rgb, n)) << n;
      detail::hold_reserve_helpers(false);
    }
    EXPECT_EQ(first_runs, 1);
  }
}

TEST(Celebi, OnlyTheOrderOfFirstAppearanceMatters) {
  std::mt19937 gen(4);
  std::vector<std::uint8_t> first;
  for (int i = 0; i < 600; ++i) first.push_back(static_cast<std::uint8_t>(gen() % 64 * 4));
  // The same colours again, in another order: counts change, first
  // appearances do not.
  std::vector<std::size_t> order(200);
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::uint8_t> a = first, b = first;
  std::shuffle(order.begin(), order.end(), gen);
  for (std::size_t i = 0; i < 200; ++i) a.insert(a.end(), first.begin() + i * 3, first.begin() + i * 3 + 3);
  for (std::size_t i : order) b.insert(b.end(), first.begin() + i * 3, first.begin() + i * 3 + 3);
  EXPECT_EQ(quantize_celebi(a, 400), quantize_celebi(b, 400));
  // The pixel count limits what is read.
  EXPECT_EQ(quantize_celebi(a, 200), quantize_celebi(first, 200));
}

}  // namespace
}  // namespace accel::quantize
