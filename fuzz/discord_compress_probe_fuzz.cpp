// compress-discord's reading of ffprobe's JSON answer on arbitrary bytes:
// a reading with a positive duration and size, or one of its failures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accel/media/discord_compress/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::discord_compress;
  try {
    Probe p = read_probe(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!(p.duration > 0) || p.width <= 0 || p.height <= 0) std::abort();
  } catch (const Exit& e) {
    if (e.code != 1 || e.message.empty()) std::abort();
  }
  return 0;
}
