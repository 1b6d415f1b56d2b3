// JPEG decoded band by band into the resize, through libjpeg's scanline
// interface with the settings of the TurboJPEG route (accurate DCT, fancy
// upsampling, block smoothing: the library's defaults; RGB or grey out).
// As there, any warning fails the decode, so a damaged file leaves this
// route whole instead of with some of its rows.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>

#include <csetjmp>
#include <algorithm>

#include "accel/pixels/internal/decoders.h"
#include "accel/pixels/internal/shrink.h"

namespace accel::pixels::detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void on_band_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

extern "C" void on_band_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_band_error(cinfo);
}

extern "C" void on_band_output(j_common_ptr) {}

// Everything that must outlive a jump out of libjpeg lives in the
// caller's frame; this function only fills it.
bool read_bands(jpeg_decompress_struct& cinfo, ErrorManager& err, Bytes file, std::uint32_t width,
                std::uint32_t height, Shrink& shrink) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB) return false;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != width || cinfo.output_height != height ||
      cinfo.output_components != (grey ? 1 : 3))
    return false;
  const std::uint32_t band = std::min<std::uint32_t>(shrink.band_rows(), 64);
  while (cinfo.output_scanline < height) {
    std::uint32_t first = cinfo.output_scanline;
    std::uint32_t rows = std::min(band, height - first);
    JSAMPROW targets[64];
    for (std::uint32_t r = 0; r < rows; ++r) targets[r] = shrink.row(r);
    for (std::uint32_t done = 0; done < rows;) {
      JDIMENSION got = jpeg_read_scanlines(&cinfo, targets + done, rows - done);
      if (got == 0) return false;
      done += got;
    }
    if (grey)
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* d = targets[r];
        for (std::size_t i = width; i-- > 0;) d[i * 3] = d[i * 3 + 1] = d[i * 3 + 2] = d[i];
      }
    shrink.push(rows);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

bool jpeg_bands(Bytes file, std::uint32_t width, std::uint32_t height, Shrink& shrink) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_band_error;
  err.pub.emit_message = on_band_message;
  err.pub.output_message = on_band_output;
  bool ok = read_bands(cinfo, err, file, width, height, shrink);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace accel::pixels::detail
