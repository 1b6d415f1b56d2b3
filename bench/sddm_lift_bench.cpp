// The login theme's brightness lift of one picture: decode, grey, both
// bicubic passes and the mean (sddm::lift), on the files bench/sddm_lift.sh
// makes, given as arguments (SDDM_LIFT_IMAGES, colon-separated).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accel/palette/decode/decode.h"
#include "accel/theming/sddm/pictures.h"
#include "accel/theming/sddm/pillow_bicubic.h"

namespace {

// Empty pieces are dropped, so "a::b:" gives a and b; an unset variable gives an empty list.
std::vector<std::string> images() {
  std::vector<std::string> out;
  const char* list = std::getenv("SDDM_LIFT_IMAGES");
  std::string s = list ? list : "";
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t colon = s.find(':', start);
    // The last path has no colon after it, so it ends at the end of the text.
    if (colon == std::string::npos) colon = s.size();
    if (colon > start) out.push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

void BM_Lift(benchmark::State& state, std::string path) {
  // This decode serves only the check and the counters; the timed call starts again from the path.
  auto image = accel::decode::imread(path, false);
  if (!image) {
    state.SkipWithError("cannot decode");
    return;
  }
  auto v = accel::sddm::pillow_bicubic::coeffs(static_cast<std::size_t>(image->height), 27);
  // The span from the first row the first output needs to the end of the last output's weights:
  // starts of 0 and 90 with 10 last weights give 100 rows.
  state.counters["rows_read"] = static_cast<double>(v.back().start + v.back().weights.size() - v.front().start);
  state.counters["height"] = image->height;
  for (auto _ : state) benchmark::DoNotOptimize(accel::sddm::lift(path));
}

// The paths are known only at run time, so registration happens in this initializer, before main.
// A path without a slash keeps its full name, because npos + 1 wraps to 0.
const bool registered = [] {
  for (const std::string& p : images()) benchmark::RegisterBenchmark(("lift/" + p.substr(p.find_last_of('/') + 1)).c_str(), BM_Lift, p)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
