// Image files read by their format into plain 8-bit pixels of one to four
// channels, JPEG at a reduced DCT scale, a triangle resample and a PNG
// writer with text chunks: what thumbnails, favicons and other cached
// images need, with one set of decoders for the whole accelerator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::pixels {

enum class Format { None, Jpeg, Png, Gif, Webp, Tiff, Bmp, Ico };

// By the name's extension (after the last '.', never for a name that only
// begins with one, ASCII case ignored); None for anything else or for an
// extension that is not UTF-8.
Format format_from_extension(std::string_view path);
// By the file's first bytes.
Format format_from_content(std::span<const std::uint8_t> bytes);

// 8-bit samples row by row without gaps: grey (1), grey and alpha (2),
// RGB (3) or RGBA (4).
struct Image {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
};

// Decodes bytes of the given format: 16-bit samples reduced, palettes
// expanded, the first frame of an animation or the first image of a file.
// None when the bytes do not decode or when width x height x 4 would pass
// `byte_limit` (checked on the declared size, before any pixel buffer).
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes, Format format, std::uint64_t byte_limit);

// A JPEG's declared width and height (CMYK and YCCK files included).
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::span<const std::uint8_t> bytes);
// TurboJPEG's scaled decompression at eighths/8 of full size (eighths 1, 2,
// 4 or 8): grey JPEGs give grey, the rest RGB. None for CMYK or YCCK, a
// failed header or decode, a missing libturbojpeg, or a result beyond
// `byte_limit`.
std::optional<Image> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, int eighths, std::uint64_t byte_limit);

// Separable triangle (linear) resampling of any channel count; when
// shrinking the support widens by the scale factor. Sides at least 1.
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height);
// The same with a three-lobe Lanczos filter: float sums of normalised
// weights, edge samples repeated, results rounded and clipped (a flat
// image stays flat).
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);
// The width and height a file of that format declares, before any pixel
// is decoded.
std::optional<std::pair<std::uint64_t, std::uint64_t>> image_size(std::span<const std::uint8_t> bytes, Format format);

// Any channel count as RGBA (opaque where the image had no alpha).
Image to_rgba(const Image& image);

// PNG bytes of an 8-bit image: IHDR, the tEXt chunks in list order
// (keyword and value as given, ISO 8859-1), IDAT, IEND; zlib level 6 and
// per-row adaptive filtering among Sub, Up, Average and Paeth.
using TextChunks = std::vector<std::pair<std::string, std::string>>;
std::string encode_png(const Image& image, const TextChunks& texts);

}  // namespace accel::pixels
