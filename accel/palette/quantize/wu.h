// Wu's variance-minimising colour quantizer: a 5-bit-per-channel histogram
// of cumulative moments, cut into boxes along the axis that best separates
// the pixels. Its box averages are the starting colours of the weighted
// k-means (wsmeans.h). Integer moments are exact; the doubles follow the
// former quantizer's order of evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace accel::quantize {

inline constexpr int kHistogramSide = 33;  // 32 levels per channel plus a zero border
inline constexpr int kHistogramCells = kHistogramSide * kHistogramSide * kHistogramSide;

constexpr int cell_index(int r, int g, int b) { return r * 1089 + g * 33 + b; }

// Cumulative moments: after `of`, cell (r, g, b) holds the sum over every
// cell (r' <= r, g' <= g, b' <= b). Cells with a zero coordinate stay 0, so
// box sums need no bounds tests.
struct Moments {
  std::pmr::vector<std::uint64_t> weight;
  std::pmr::vector<std::int64_t> red, green, blue;
  std::pmr::vector<double> squares;  // R² + G² + B² per pixel

  // The histogram of packed RGB triples, made cumulative, its cells taken
  // from `memory`.
  static Moments of(std::span<const std::uint8_t> rgb,
                    std::pmr::memory_resource* memory = std::pmr::get_default_resource());
};

// The same moments in 32-bit cells, for fewer than kNarrowPixels pixels:
// 60% of the memory, and the same colours. Every cumulative sum stays
// below 2^32, and the box sums, which wrap in their middle terms, come
// out exact.
inline constexpr std::size_t kNarrowPixels = (std::size_t{1} << 32) / 255;
struct NarrowMoments {
  std::pmr::vector<std::uint32_t> weight, red, green, blue;
  std::pmr::vector<double> squares;

  static NarrowMoments of(std::span<const std::uint8_t> rgb,
                          std::pmr::memory_resource* memory = std::pmr::get_default_resource());
};

enum class Axis { Red, Green, Blue };

// Lower bounds exclusive, upper bounds inclusive, in histogram coordinates.
struct Box {
  int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0;
  int volume = 0;
};

// The moment's sum over the box. Unsigned weights wrap in the middle terms
// and come out exact.
std::int64_t vol(const Box& box, std::span<const std::int64_t> m);
std::uint64_t vol(const Box& box, std::span<const std::uint64_t> m);
double vol(const Box& box, std::span<const double> m);

// The two halves of a cut along `axis` at `position`: bottom + top(p) is
// the sum over the part of the box below and at p.
std::int64_t bottom(const Box& box, Axis axis, std::span<const std::int64_t> m);
std::uint64_t bottom(const Box& box, Axis axis, std::span<const std::uint64_t> m);
std::int64_t top(const Box& box, Axis axis, int position, std::span<const std::int64_t> m);
std::uint64_t top(const Box& box, Axis axis, int position, std::span<const std::uint64_t> m);

// The box's weighted variance: sum of squares minus |sum|² / weight.
double variance(const Moments& m, const Box& box);

struct Cut {
  double score = 0.0;
  int position = -1;  // -1: no cut leaves pixels on both sides
};
// The best cut along one axis between first (inclusive) and last
// (exclusive); the earliest of equal scores wins.
Cut maximize(const Moments& m, const Box& box, Axis axis, int first, int last, std::int64_t whole_r,
             std::int64_t whole_g, std::int64_t whole_b, std::uint64_t whole_w);

// Cuts the histogram into at most `max_colours` boxes and returns each
// non-empty box's truncated mean colour (opaque ARGB), in box order.
std::vector<std::uint32_t> wu_colours(const Moments& m, int max_colours);
std::vector<std::uint32_t> wu_colours(const NarrowMoments& m, int max_colours);

}  // namespace accel::quantize
