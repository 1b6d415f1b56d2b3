// A wallpaper file as the 8-bit pixels the colour generation quantises:
// the same decoder choice per format, the same conversion to RGB or RGBA
// and the same bicubic down-scaling as the former script's image package,
// and the NumPy-exact statistics that choose the automatic scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::pixels {

// The image package's decompression-bomb bound: anything larger (in
// width x height) is refused before its pixels are allocated.
inline constexpr std::uint64_t kMaxPixels = 89'478'485;

// A decoded image: rows of `channels` bytes per pixel (R, G, B[, A]).
struct Load {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;  // 3 or 4
  // A palette PNG whose transparency is a per-entry table: the generation
  // prints the image package's warning about such images.
  bool palette_warning = false;
};

struct OpenError {
  enum class Kind { Read, Decode };
  Kind kind = Kind::Decode;
  int errnum = 0;  // the system error of a read failure, 0 otherwise
};

// Reads and decodes the file. Never prints.
std::expected<Load, OpenError> open(std::string_view path);
// The same for bytes already in memory (never a read failure).
std::expected<Load, OpenError> decode(std::span<const std::uint8_t> bytes);

// open() and decode(), then the generation's scaling: brought down to about
// size x size pixels by optimal_size and resize when a dimension shrinks
// (never up). The same pixels, without a full-size copy of a JPEG or PNG
// whose width shrinks: its rows stream into the resize as they decode.
// `work` is memory the caller lends for the decode's own buffers (the
// file's bytes, the resize's tables) while it runs; nothing of the result
// is left there, and what does not fit comes from the heap.
std::expected<Load, OpenError> open_scaled(std::string_view path, std::int64_t size,
                                           std::span<std::byte> work = {});
std::expected<Load, OpenError> decode_scaled(std::span<const std::uint8_t> bytes, std::int64_t size);

// Test seam: whether a PNG whose image data inflates in one piece is
// unfiltered here (the default) or read row by row through libpng; both
// give the same pixels. Returns the previous setting.
bool set_png_one_call(bool enabled);

// TurboJPEG decoding into a pixel format of the caller's choosing (a
// TJPF_* code whose pixel size is `bytes_per_pixel`). None for any problem,
// a missing libturbojpeg included; the caller picks another decoder.
struct TurboImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
};
std::optional<TurboImage> turbo_decode(std::span<const std::uint8_t> jpeg, int pixel_format,
                                       int bytes_per_pixel);
// The same into memory of the caller's: `buffer` is told the width and
// height and gives width x height x bytes_per_pixel bytes, or null to
// decline. False for any problem or a declined buffer.
bool turbo_decode_into(std::span<const std::uint8_t> jpeg, int pixel_format, int bytes_per_pixel,
                       const std::function<std::uint8_t*(std::uint32_t width, std::uint32_t height)>& buffer);

// The four functions of libturbojpeg's TurboJPEG interface that decoding
// uses (a handle is the library's tjhandle).
struct TurboJpeg {
  void* (*init_decompress)();
  int (*decompress_header3)(void* handle, const unsigned char* jpeg, unsigned long size, int* width,
                            int* height, int* subsampling, int* colourspace);
  int (*decompress2)(void* handle, const unsigned char* jpeg, unsigned long size, unsigned char* out,
                     int width, int pitch, int height, int pixel_format, int flags);
  int (*destroy)(void* handle);
};
// The process-wide cell, filled on first use from libturbojpeg.so.0: null
// when the library or any of the four functions is missing.
const TurboJpeg* turbojpeg();

// Test seam: the file name libturbojpeg is opened under. Takes effect only
// before the first JPEG of the process; false when that has happened.
bool set_turbojpeg_library(std::string name);

// The dimensions that bring width x height down to about size x size,
// keeping the aspect; never 0. The generation resizes only when a
// dimension shrinks.
std::pair<std::uint64_t, std::uint64_t> optimal_size(std::uint32_t width, std::uint32_t height,
                                                     std::int64_t size);

// The image package's bicubic resize, to the bit (RGBA premultiplied while
// resampling). New dimensions must be at least 1; the result is refused
// (std::length_error) beyond the pixel limit.
Load resize(const Load& load, std::uint64_t new_width, std::uint64_t new_height);

enum class Direction { Horizontal, Vertical };
// One resampling pass along `direction` to `new_length` samples.
std::vector<std::uint8_t> pass(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height, std::uint32_t channels,
                               std::uint32_t new_length, Direction direction);

// NumPy's pairwise summation of float64 (its inner loop), bit for bit.
double pairwise_sum(std::span<const double> values);
// np.sum of a float64 array: the pairwise sums of consecutive blocks of
// 8192 values (NumPy's buffer), added in order from 0.0.
double np_sum(std::span<const double> values);
// np.std (population) over np_sum means; NaN for no values.
double np_std(std::span<const double> values);

struct SchemeStats {
  double colourfulness = 0;
  double saturation = 0;   // mean, 0..255
  double hue_spread = 0;   // std of hue in half-degrees
};
SchemeStats scheme_stats(const Load& load);
// "scheme-monochrome", "scheme-neutral", "scheme-content", ...
std::string_view auto_scheme(const Load& load);
std::string_view auto_scheme(const SchemeStats& stats);

}  // namespace accel::pixels
