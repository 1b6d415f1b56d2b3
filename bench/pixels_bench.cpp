// Image loading and resizing of the colour generation on real files:
// NEXIL_PIXELS_BENCH_JPEG and NEXIL_PIXELS_BENCH_PNG name them
// (bench/pixels_bench.sh makes 3840 x 2160 ones).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "accel/palette/pixels/pixels.h"

namespace px = accel::pixels;

namespace {

// The file the variable names; none, with the benchmark skipped, without it.
const char* file_of(benchmark::State& state, const char* var) {
  const char* path = std::getenv(var);
  // Marks the benchmark as skipped but still returns null, so each caller has to return before it
  // uses the path.
  if (!path) state.SkipWithError("set NEXIL_PIXELS_BENCH_JPEG / NEXIL_PIXELS_BENCH_PNG");
  return path;
}

void decode(benchmark::State& state, const char* var) {
  const char* path = file_of(state, var);
  if (!path) return;
  for (auto _ : state) {
    auto l = px::open(path);
    if (!l) state.SkipWithError("cannot decode");
    benchmark::DoNotOptimize(l);
  }
}

// Times the whole chain from file to scheme: decode, pick a size, shrink, then choose the scheme
// from the small picture.
void decode_resize(benchmark::State& state, const char* var) {
  const char* path = file_of(state, var);
  if (!path) return;
  for (auto _ : state) {
    auto l = px::open(path);
    if (!l) {
      state.SkipWithError("cannot decode");
      // The loop must be left here, since the lines below dereference the picture that failed to
      // load.
      break;
    }
    auto [w, h] = px::optimal_size(l->width, l->height, 128);
    px::Load small = px::resize(*l, w, h);
    benchmark::DoNotOptimize(px::auto_scheme(small));
  }
}

// Decoding and the choice of size happen once before the loop, so the figure holds the resize
// alone and can be set against decode_resize.
void resize_only(benchmark::State& state, const char* var) {
  const char* path = file_of(state, var);
  if (!path) return;
  auto l = px::open(path);
  if (!l) {
    state.SkipWithError("cannot decode");
    return;
  }
  auto [w, h] = px::optimal_size(l->width, l->height, 128);
  for (auto _ : state) benchmark::DoNotOptimize(px::resize(*l, w, h));
}

}  // namespace

// The second argument becomes part of the reported name, as in decode/jpeg, and the third is
// passed on as the variable to look up.
BENCHMARK_CAPTURE(decode, jpeg, "NEXIL_PIXELS_BENCH_JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, png, "NEXIL_PIXELS_BENCH_PNG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize_only, jpeg, "NEXIL_PIXELS_BENCH_JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_resize, jpeg, "NEXIL_PIXELS_BENCH_JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_resize, png, "NEXIL_PIXELS_BENCH_PNG")->Unit(benchmark::kMillisecond);
