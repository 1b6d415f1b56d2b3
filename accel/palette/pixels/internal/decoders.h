// The per-format decoders behind pixels::open. A route that gives up
// answers none and the file goes on to the general decoder; only the
// general decoder's none is the decode failure (and a PNG refused by
// png_checksums_hold before any route).
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>

#include "accel/palette/pixels/pixels.h"

namespace accel::pixels::detail {

using Bytes = std::span<const std::uint8_t>;

inline bool within_limit(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
         width * height <= kMaxPixels;
}

// A route's result when asked for the image at about size x size: the
// image, and whether it has been scaled already (as pixels::optimal_size
// and pixels::resize would) while it was decoded.
struct Scaled {
  Load load;
  bool scaled = false;
};

// libpng, opened at run time. With a size, `work` (where given) holds the
// route's own buffers while it runs, as open_scaled's `work` does.
std::optional<Load> png_route(Bytes file);
std::optional<Scaled> png_route(Bytes file, std::int64_t size, std::pmr::memory_resource* work = nullptr);
// libturbojpeg, opened at run time; `work` as png_route's.
std::optional<Load> jpeg_route(Bytes file);
std::optional<Scaled> jpeg_route(Bytes file, std::int64_t size, std::pmr::memory_resource* work = nullptr);
// Still WebP.
std::optional<Load> webp_route(Bytes file);

// GIF: the second composited frame when there is one, else the first;
// with `first_only` the first frame, transparent pixels in an alpha
// channel.
std::optional<Load> gif_decode(Bytes file, bool first_only = false);
// libjpeg, CMYK and YCCK converted the way the image package does.
std::optional<Load> libjpeg_decode(Bytes file);
// The first composited frame of an animated (or any) WebP.
std::optional<Load> webp_anim_decode(Bytes file);
// TIFF through libtiff, opened at run time.
std::optional<Load> tiff_decode(Bytes file);
// PNG, BMP, PSD, TGA, HDR, PIC and PNM.
std::optional<Load> stb_decode(Bytes file);

// False when a chunk before the first IDAT fails its CRC, which the image
// package refuses (it never checks the image data's own).
bool png_checksums_hold(Bytes file);
// An uncompressed BMP or a binary PGM/PPM shorter than its header says:
// the general decoder would give zeros for the missing rows. Or a PNG
// that ends before its IEND chunk, which that decoder refuses only after
// reserving what its image data's chunks claim.
bool shorter_than_promised(Bytes file);
// False for a binary PGM/PPM header with a number past the dimension cap,
// which the general decoder must not read: its parse of the header
// numbers has no bound of its own.
bool pnm_header_bounded(Bytes file);
// The TurboJPEG route's decoding of a JPEG asked for at about size x
// size whose width shrinks, as bands of rows into the resize. `applies`
// is false where the width stays or the resize cannot take the rows as
// they come (the whole image is then decoded); the image is none for any
// other colour space and any error or warning of the library.
struct BandRoute {
  bool applies = false;
  std::optional<Load> load;
};
BandRoute jpeg_bands(Bytes file, std::int64_t size, std::pmr::memory_resource* work = nullptr);

// Everything else: chosen by content.
std::optional<Load> general_decode(Bytes file);

// Pixels with or without alpha to the final 3- or 4-channel form: `src`
// holds `in_channels` bytes per pixel (1 grey, 2 grey+alpha, 3, 4).
Load to_rgb_or_rgba(std::vector<std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                    std::uint32_t in_channels);

}  // namespace accel::pixels::detail
