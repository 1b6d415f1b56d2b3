// stb_image, for PNG, BMP and the rarer formats the dedicated routes leave.
// Its implementation is in this file alone, which the sanitizer build
// compiles without one check (see CMakeLists.txt).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_GIF   // the GIF route composites frames itself
#define STBI_NO_JPEG  // libjpeg serves JPEG
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {

namespace {

// A 32-bit BMP without bit fields stores a padding byte, not alpha, and
// the image package reads it as RGB; stb_image would take it as alpha.
bool bmp_padding_byte(Bytes file) {
  if (file.size() < 34 || file[0] != 'B' || file[1] != 'M') return false;
  auto u16 = [&](std::size_t at) { return unsigned(file[at]) | unsigned(file[at + 1]) << 8; };
  std::uint32_t header = u16(14) | std::uint32_t(u16(16)) << 16;
  std::uint32_t compression = u16(30) | std::uint32_t(u16(32)) << 16;
  return header >= 40 && u16(28) == 32 && compression == 0;
}

}  // namespace

std::optional<Load> stb_decode(Bytes file) {
  if (file.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int len = static_cast<int>(file.size());
  int w = 0, h = 0, comp = 0;
  if (!pnm_header_bounded(file)) return std::nullopt;
  // The header first: a bomb is refused before anything is allocated.
  if (!stbi_info_from_memory(file.data(), len, &w, &h, &comp)) return std::nullopt;
  if (w <= 0 || h <= 0 || !within_limit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) ||
      shorter_than_promised(file))
    return std::nullopt;
  std::uint8_t* px = stbi_load_from_memory(file.data(), len, &w, &h, &comp, 0);
  if (!px) return std::nullopt;
  std::unique_ptr<std::uint8_t, decltype(&stbi_image_free)> guard(px, stbi_image_free);
  if (w <= 0 || h <= 0 || comp < 1 || comp > 4 ||
      !within_limit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)))
    return std::nullopt;
  std::size_t n = std::size_t(w) * std::size_t(h) * std::size_t(comp);
  if (comp == 4 && bmp_padding_byte(file)) {
    std::size_t pixels = std::size_t(w) * std::size_t(h);
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], px + i * 4, 3);
    return to_rgb_or_rgba(std::move(rgb), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3);
  }
  return to_rgb_or_rgba(std::vector<std::uint8_t>(px, px + n), static_cast<std::uint32_t>(w),
                        static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(comp));
}

}  // namespace accel::pixels::detail
