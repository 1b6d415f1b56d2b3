// The playback preview's reading of ffprobe's csv line, and the plan made
// from it, on arbitrary bytes: the first 8 bytes choose the height and
// frame-rate limits. A line that reads gives sizes that are even and at
// least 2, and a plan without an encode never caps the rate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "accel/media/thumbgen/playback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::thumbgen;
  std::uint32_t limits[2] = {1080, 30};
  if (size >= 8) {
    std::memcpy(limits, data, 8);
    data += 8;
    size -= 8;
  }
  std::uint64_t max_height = limits[0] == 0 ? 1 : limits[0];
  auto line = parse_probe_line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!line) return 0;
  if (line->width == 0 || line->height == 0) std::abort();
  if (line->rate && line->rate->second == 0) std::abort();
  for (bool glyph : {false, true}) {
    PlaybackPlan p = plan_playback(*line, max_height, limits[1], glyph);
    if (p.height < 2 || p.height % 2 || p.width < 2 || p.width % 2) std::abort();
    if (!p.encode && !p.fps.empty()) std::abort();
  }
  return 0;
}
