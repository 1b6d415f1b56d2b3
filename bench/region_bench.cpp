// The wallpaper vision's kernels: exact reading of a 3840 x 2160 JPEG and
// PNG, both resizes from 4K to 1920 x 1080, the luma grid, the dominant
// colour of a 300 x 200 region and a cache hit. The image files come from
// bench/region_bench.sh (REGION_BENCH_DIR).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accel/palette/decode/decode.h"
#include "accel/vision/region/measures.h"
#include "accel/vision/region/resize.h"
#include "accel/vision/region/screen.h"

namespace {

using accel::region::Mat;

// Without the variable the name is looked up in the current directory.
std::string input(const char* name) {
  const char* dir = std::getenv("REGION_BENCH_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

// Computes a repeatable picture, so the kernels need no image file. Rows are packed with three
// interleaved bytes per pixel, and the mask wraps each sum to a byte: at x = 2, y = 1 the channels
// are 2+3+2 = 7, 4+2+2 = 8 and 6+1+2 = 9.
Mat picture(std::uint64_t w, std::uint64_t h) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = 3;
  m.data.resize(w * h * 3);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        m.data[(y * w + x) * 3 + c] = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c) + (x * y) % 13) & 255);
  return m;
}

void Imread(benchmark::State& state, const char* name) {
  const std::string path = input(name);
  // A trial read before timing turns a missing or unreadable file into a skip instead of a figure
  // for failed reads.
  if (!accel::decode::imread(path, false, std::nullopt)) {
    state.SkipWithError("run through bench/region_bench.sh");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(accel::decode::imread(path, false, std::nullopt));
}
BENCHMARK_CAPTURE(Imread, jpeg_4k, "4k.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Imread, png_4k, "4k.png")->Unit(benchmark::kMillisecond);

// The source is exactly twice the target on both axes. The benchmark argument, 0 or 1, goes
// straight to the resize as its last parameter and is reported under the name lanczos.
void Resize(benchmark::State& state) {
  const Mat src = picture(3840, 2160);
  for (auto _ : state) benchmark::DoNotOptimize(accel::region::resize::resize(src, 1920, 1080, static_cast<int>(state.range(0))));
}
BENCHMARK(Resize)->Arg(0)->Arg(1)->ArgNames({"lanczos"})->Unit(benchmark::kMillisecond);

void LumaGrid(benchmark::State& state) {
  const Mat src = picture(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(accel::region::script::luma_grid(src, 24));
}
BENCHMARK(LumaGrid)->Unit(benchmark::kMillisecond);

void DominantColour(benchmark::State& state) {
  const Mat src = picture(300, 200);
  // Widens the 300 x 200 x 3 = 180,000 bytes to floats ahead of the loop, so the conversion is not
  // timed.
  std::vector<float> samples(src.data.begin(), src.data.end());
  for (auto _ : state) benchmark::DoNotOptimize(accel::region::script::colour_of_samples(samples));
}
BENCHMARK(DominantColour)->Unit(benchmark::kMillisecond);

void CacheHit(benchmark::State& state) {
  const std::string path = input("4k.jpg");
  // This first call fills the cache as well as checking the file. The loop must repeat the same
  // arguments, or it would ask for a different picture and no longer time a hit.
  if (!accel::region::script::load_screen_image(path, 1920, 1080, "fill", false, std::nullopt)) {
    state.SkipWithError("run through bench/region_bench.sh");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(accel::region::script::load_screen_image(path, 1920, 1080, "fill", false, std::nullopt));
}
BENCHMARK(CacheHit)->Unit(benchmark::kMillisecond);

}  // namespace
