// HCT solver and dynamic scheme throughput, and the full sRGB round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/scheme/scheme.h"

namespace {

using accel::colour::Hct;
using accel::scheme::Scheme;
using accel::scheme::Variant;

struct Request {
  double hue, chroma, tone;
};

// Requests like the tone searches make: every hue, a spread of chromas (many
// out of gamut, which takes the bisection) and tones.
std::vector<Request> requests() {
  std::vector<Request> r;
  for (int i = 0; i < 4096; ++i) r.push_back({(i * 37) % 360 + 0.25, 4.0 + (i * 13) % 120, 2.0 + (i * 7) % 96});
  return r;
}

void BM_FromHct(benchmark::State& state) {
  const auto reqs = requests();
  std::size_t i = 0;
  for (auto _ : state) {
    const Request& q = reqs[i++ & 4095];
    benchmark::DoNotOptimize(Hct::from_hct(q.hue, q.chroma, q.tone));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromHct);

void BM_FromInt(benchmark::State& state) {
  std::uint32_t rgb = 0;
  for (auto _ : state) {
    rgb = (rgb + 0x9e3779u) & 0xffffffu;
    benchmark::DoNotOptimize(Hct::from_int(0xff000000u | rgb));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromInt);

// A new source colour every time: nothing of the last scheme helps.
void BM_SchemeNewSource(benchmark::State& state) {
  const auto variant = static_cast<Variant>(state.range(0));
  std::uint32_t rgb = 0x123456u;
  bool dark = false;
  for (auto _ : state) {
    rgb = (rgb * 1103515245u + 12345u) & 0xffffffu;
    dark = !dark;
    Scheme s = Scheme::create(Hct::from_int(0xff000000u | rgb), variant, dark);
    benchmark::DoNotOptimize(accel::scheme::all_colors(s));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchemeNewSource)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

// The same source again, as a wallpaper change builds several schemes of
// one colour.
void BM_SchemeSameSource(benchmark::State& state) {
  const auto variant = static_cast<Variant>(state.range(0));
  const Hct source = Hct::from_int(0xff4285f4u);
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    Scheme s = Scheme::create(source, variant, dark);
    benchmark::DoNotOptimize(accel::scheme::all_colors(s));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchemeSameSource)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

// Every sRGB colour to HCT and back; all must come back unchanged.
void BM_RoundTripAllColours(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t mismatches = 0;
    for (std::uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
      const std::uint32_t argb = 0xff000000u | rgb;
      const Hct h = Hct::from_int(argb);
      mismatches += Hct::from_hct(h.hue, h.chroma, h.tone).argb != argb;
    }
    if (mismatches != 0) state.SkipWithError("a colour did not round-trip");
    state.counters["mismatches"] = mismatches;
  }
  state.SetItemsProcessed(state.iterations() * (1 << 24));
}
BENCHMARK(BM_RoundTripAllColours)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
