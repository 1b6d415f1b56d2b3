// JPEG through libjpeg with the image package's settings: the library's
// defaults, grey widened to RGB, and four-component files read as inverted
// (Adobe) CMYK and flattened the way the image package converts CMYK to
// RGB. A file that ends early is a failure, as it is there.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <vector>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool truncated = false;
};

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

extern "C" void on_jpeg_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && err->pub.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

extern "C" void on_jpeg_output(j_common_ptr) {}

std::uint8_t muldiv255(unsigned a, unsigned b) {
  unsigned t = a * b + 128;
  return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

bool read_jpeg(jpeg_decompress_struct& cinfo, ErrorManager& err, Bytes file, Load& load,
               std::vector<std::uint8_t>& row) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (!within_limit(cinfo.image_width, cinfo.image_height)) return false;
  bool cmyk = cinfo.num_components == 4;
  if (cmyk) cinfo.out_color_space = JCS_CMYK;
  else if (cinfo.num_components == 1) cinfo.out_color_space = JCS_GRAYSCALE;
  else cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::uint32_t width = cinfo.output_width;
  std::uint32_t height = cinfo.output_height;
  unsigned comps = static_cast<unsigned>(cinfo.output_components);
  if (!within_limit(width, height) || (comps != 1 && comps != 3 && comps != 4)) return false;
  load.width = width;
  load.height = height;
  load.channels = 3;
  std::size_t out_row = std::size_t{width} * 3;
  load.data.resize(out_row * height);
  row.resize(std::size_t{width} * comps);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = load.data.data() + out_row * y;
    JSAMPROW target = comps == 3 ? out : row.data();
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) return false;
    const std::uint8_t* in = row.data();
    if (comps == 1) {
      for (std::uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    } else if (comps == 4) {
      for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        // Stored inverted: the image package reads 255 - value, then
        // R = (255 - K) - C x (255 - K) / 255 with its rounding division.
        unsigned nk = in[3];
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(nk - muldiv255(255u - in[c], nk));
      }
    }
  }
  if (err.truncated) return false;
  jpeg_finish_decompress(&cinfo);
  return !err.truncated;
}

}  // namespace

std::optional<Load> libjpeg_decode(Bytes file) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_jpeg_error;
  err.pub.emit_message = on_jpeg_message;
  err.pub.output_message = on_jpeg_output;
  Load load;
  std::vector<std::uint8_t> row;
  bool ok = read_jpeg(cinfo, err, file, load, row);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return std::nullopt;
  return load;
}

}  // namespace accel::pixels::detail
