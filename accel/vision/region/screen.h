// The wallpaper as the desktop draws it on a screen of W x H in one of the
// five modes, and the on-disk cache of these screen images that every
// process shares (NumPy .npy files, eight entries at most).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "accel/vision/region/mat.h"

namespace accel::region::script {

// "tile", "center", "stretch", "fit"; any other mode is "fill".
Mat screen_image(const Mat& m, std::uint64_t width, std::uint64_t height, const std::string& mode);
Mat center_crop(const Mat& m, std::uint64_t width, std::uint64_t height);
Mat center_on_black(const Mat& m, std::uint64_t width, std::uint64_t height);
// A rectangle inside the image.
Mat crop(const Mat& m, std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height);

// Decoded and brought to the screen, through the cache; none when the
// image cannot be read.
std::optional<Mat> load_screen_image(const std::string& path, std::int64_t width, std::int64_t height,
                                     const std::string& mode, bool grey,
                                     const std::optional<std::string>& site_packages);

// The screen parameters of one command run.
struct Loader {
  std::string path;
  std::int64_t screen_width = 0;
  std::int64_t screen_height = 0;
  std::string mode;
  std::optional<std::string> site_packages;

  std::optional<Mat> load(bool grey) const;
};

// "<cache>/nexil/region-sampling".
std::string cache_dir();

namespace detail {
// The cache key of a file whose metadata reads; none otherwise.
std::optional<std::string> cache_key(const std::string& path, std::int64_t width, std::int64_t height,
                                     const std::string& mode, bool grey);
// Test seams: the temporary names' generator seed (none: the process id
// and the clock), and how long the entry lock is waited for.
void set_temp_seed(std::optional<std::uint64_t> seed);
void set_lock_wait_ms(int ms);
}  // namespace detail

}  // namespace accel::region::script
