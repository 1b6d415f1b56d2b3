// The image operations of selective search: OpenCV's 8-bit HSV and Lab
// conversions, its Gaussian kernel and separable blur, the Scharr
// derivative, the bilinear affine warp with its 45-degree set-up and the
// texture planes. Their integer widths, roundings and order of float
// operations are what the proposals depend on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "accel/vision/region/mat.h"

namespace accel::findregions {

using region::Mat;

// A float image, rows one after another, `channels` samples a pixel.
struct FloatImage {
  std::vector<float> data;
  std::int64_t width = 0;
  std::int64_t height = 0;
  int channels = 1;
};

// 8-bit blue-green-red in, 8-bit hue (0 to 180), saturation, value out.
Mat bgr_to_hsv(const Mat& bgr);
// 8-bit blue-green-red in, 8-bit L, a, b out.
Mat bgr_to_lab(const Mat& bgr);

// round(sigma * 8 + 1), made odd: the taps of a sigma's kernel; none for
// a sigma whose count is undefined or past the largest int.
std::optional<int> kernel_taps(float sigma);
// The kernel size of a sigma for an axis of `length` samples.
int kernel_size(float sigma, std::int64_t length);
std::vector<float> gaussian_kernel(int n, double sigma);
// Both axes with the kernel of `sigma`, borders mirrored without
// repeating the edge sample.
FloatImage gaussian_blur(const FloatImage& src, float sigma);

enum class Axis { x, y };
// The 3-10-3 derivative of an 8-bit plane.
std::vector<float> scharr(const std::vector<std::uint8_t>& plane, std::int64_t width, std::int64_t height,
                          Axis axis);

using Affine = std::array<std::array<double, 3>, 2>;
// Bilinear warp of a float plane by the forward mapping `m` into a
// width x height plane; samples from outside the source read 0.
std::vector<float> warp_affine(const std::vector<float>& src, std::int64_t width, std::int64_t height,
                               const Affine& m, std::int64_t out_width, std::int64_t out_height);

struct Box {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The box a width x height plane rotated by 45 degrees about (cx, cy) needs.
Box rotated_box(std::int64_t width, std::int64_t height, float cx, float cy);
// The +45 degree matrix of a plane and the box it lands in.
Affine rotate_forward(std::int64_t width, std::int64_t height, Box* out);
// The -45 degree matrix back for the rotated plane, and its box.
Affine rotate_backward(std::int64_t width, std::int64_t height, Box* out);

// Appends the positive and then the negative part of a gradient plane.
void texture_planes(const std::vector<float>& gradient, std::vector<std::vector<float>>& out);

// The 24 normalised 8-bit gradient planes of a 3-channel image; none when
// the crop window of the rotated planes does not fit (planes of about 2^25
// pixels a side).
std::optional<std::vector<std::vector<std::uint8_t>>> image_texture_planes(const Mat& image);

// A plane stretched to 0..255 between its smallest and largest value; a
// constant plane gives zeros.
std::vector<std::uint8_t> normalise(const std::vector<float>& plane);

// Round half to even clamped to 0..255; 0 for NaN and outside int32.
std::uint8_t saturate_u8(float v);

}  // namespace accel::findregions
