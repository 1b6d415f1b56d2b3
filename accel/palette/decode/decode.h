// Image files read into the pixels the shell's scripts got from OpenCV's
// imread: libpng with OpenCV's transformations, TurboJPEG, OpenCV's size
// limits, its fixed-point grey and its EXIF orientation. The wallpaper
// vision and the login theme's brightness read wallpapers through it.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "accel/vision/region/mat.h"

namespace accel::decode {

using region::Mat;
// The decoded image as the login theme names it.
using Image = region::Mat;

// Reads the file; `grey` gives one channel, else blue, green, red.
// `site_packages` (the venv's, holding cv2) chooses the libpng copy the
// first time a PNG is read in this process. None for every failure.
std::optional<Mat> imread(const std::string& path, bool grey,
                          const std::optional<std::string>& site_packages = std::nullopt);
// The same for a file the caller has opened (without blocking); the
// descriptor stays open.
std::optional<Mat> imread_fd(int fd, bool grey, const std::optional<std::string>& site_packages = std::nullopt);
// The same for file bytes already in memory.
std::optional<Mat> imread_bytes(std::span<const std::uint8_t> file, bool grey,
                                const std::optional<std::string>& site_packages);

Mat flip(const Mat& m, bool horizontal, bool vertical);
Mat transpose(const Mat& m);

// What an EXIF reader found: the first orientation tag seen wins.
struct Exif {
  bool found = false;
  std::uint16_t orientation = 0;
  // One TIFF-structured block, from its byte-order mark.
  void parse(std::span<const std::uint8_t> block);
};

// The orientation in the Exif APP1 segments of a JPEG file.
Exif jpeg_orientation(std::span<const std::uint8_t> file);

// OpenCV's table: 2 to 8 flip and transpose, anything else nothing.
Mat apply_orientation(Mat m, const Exif& exif);

// libpng's long-jump function: leaves the library for the decoder's
// setjmp.
[[noreturn]] void png_abort(std::jmp_buf env, int value);

}  // namespace accel::decode
