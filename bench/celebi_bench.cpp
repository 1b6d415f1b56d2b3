// The colour quantizer and seed score: the worst case the generation meets
// (128 x 128 pixels, every one a different colour), the sample photograph
// as the generation scales it, and a flat image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "accel/palette/pixels/pixels.h"
#include "accel/palette/quantize/celebi.h"
#include "accel/palette/quantize/score.h"

namespace {

namespace q = accel::quantize;
namespace px = accel::pixels;

std::vector<std::uint8_t> noise() {
  std::mt19937 gen(2024);
  std::set<std::uint32_t> seen;
  std::vector<std::uint8_t> rgb;
  while (seen.size() < 16384) {
    std::uint32_t w = gen() & 0xffffff;
    if (!seen.insert(w).second) continue;
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                           static_cast<std::uint8_t>(w)});
  }
  return rgb;
}

// The sample photograph's pixels at the default size 128 (beside this
// source in the tree); empty without it.
std::vector<std::uint8_t> photograph() {
  const auto file =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures/wallpapers/ladybird.jpg";
  auto load = px::open(file.string());
  if (!load) return {};
  auto [w, h] = px::optimal_size(load->width, load->height, 128);
  px::Load small = px::resize(*load, w, h);
  return small.data;
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& rgb) {
  if (rgb.empty()) {
    state.SkipWithError("no pixels");
    return;
  }
  for (auto _ : state) {
    auto colours = q::quantize_celebi(rgb, rgb.size() / 3);
    benchmark::DoNotOptimize(q::score_first(colours));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rgb.size() / 3));
}

void BM_CelebiNoise128(benchmark::State& state) { run(state, noise()); }
BENCHMARK(BM_CelebiNoise128)->Unit(benchmark::kMillisecond);

void BM_CelebiPhotograph(benchmark::State& state) { run(state, photograph()); }
BENCHMARK(BM_CelebiPhotograph)->Unit(benchmark::kMillisecond);

void BM_CelebiFlat(benchmark::State& state) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 16384; ++i) rgb.insert(rgb.end(), {40, 90, 160});
  run(state, rgb);
}
BENCHMARK(BM_CelebiFlat)->Unit(benchmark::kMillisecond);

}  // namespace
