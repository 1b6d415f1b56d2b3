// JPEG decoded band by band into the resize, through libjpeg's scanline
// interface with the settings of the TurboJPEG route (accurate DCT, fancy
// upsampling, block smoothing: the library's defaults; RGB or grey out).
// The header too is read here, with the linked library: the shared
// TurboJPEG one is only opened for a file decoded whole.
// As there, any warning fails the decode, so a damaged file leaves this
// route whole instead of with some of its rows.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jpegint.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/shrink.h"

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

// Flat fields and gentle shading leave most blocks of an artwork file
// with their mean alone. The library's accurate transform gives every
// sample of such a block the same value: the dequantised mean d, times 4,
// plus 16, shifted down by 5, plus the centre 128, clamped to 0..255. Its
// table form and its vector forms agree on that clamp while the shifted
// value stays within -512..511, as it does for any d a valid 8-bit file
// holds; so these blocks are filled without the transform, and every
// other block still goes through it.
// The type of the accurate transform's multipliers in dct_table, by the
// library's own rule: 16 bits where it was built with its vector forms.
#if defined(WITH_SIMD)
using Multiplier = short;
#else
using Multiplier = int;
#endif

struct Transforms {
  inverse_DCT_method_ptr full[MAX_COMPONENTS] = {};
};

bool only_mean(const JCOEF* c) {
#if defined(__SSE2__)
  auto at = [c](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)); };
  __m128i any = _mm_and_si128(at(0), _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 8; i < DCTSIZE2; i += 8) any = _mm_or_si128(any, at(i));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
#else
  for (int i = 1; i < DCTSIZE2; ++i)
    if (c[i] != 0) return false;
  return true;
#endif
}

extern "C" void on_band_block(j_decompress_ptr cinfo, jpeg_component_info* comp, JCOEFPTR coef,
                              JSAMPARRAY out, JDIMENSION col) {
  const auto* transforms = static_cast<const Transforms*>(cinfo->client_data);
  const int mean = coef[0] * static_cast<const Multiplier*>(comp->dct_table)[0];
  if (mean < -2048 || mean > 2047 || !only_mean(coef)) {
    transforms->full[comp->component_index](cinfo, comp, coef, out, col);
    return;
  }
  const auto sample = static_cast<JSAMPLE>(std::clamp(((mean * 4 + 16) >> 5) + CENTERJSAMPLE, 0, MAXJSAMPLE));
  for (int r = 0; r < DCTSIZE; ++r) std::memset(out[r] + col, sample, DCTSIZE);
}

// After the library has chosen its transforms for the output pass: the
// accurate one at full size is wrapped, any other is left alone.
void wrap_transforms(jpeg_decompress_struct& cinfo, Transforms& transforms) {
  if (cinfo.dct_method != JDCT_ISLOW || !cinfo.idct) return;
  cinfo.client_data = &transforms;
  for (int ci = 0; ci < cinfo.num_components && ci < MAX_COMPONENTS; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    if (comp.DCT_scaled_size != DCTSIZE || !cinfo.idct->inverse_DCT[ci]) continue;
    transforms.full[ci] = cinfo.idct->inverse_DCT[ci];
    cinfo.idct->inverse_DCT[ci] = on_band_block;
  }
}

// The route applied and the file failed it.
BandRoute failed() { return {true, std::nullopt}; }

// Everything that must outlive a jump out of libjpeg lives in the
// caller's frame; this function only fills it.
BandRoute read_bands(jpeg_decompress_struct& cinfo, ErrorManager& err, Transforms& transforms,
                     std::unique_ptr<Shrink>& shrink, Bytes file, std::int64_t size,
                     std::pmr::memory_resource* work) {
  if (setjmp(err.jump)) return failed();
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB) return failed();
  const std::uint32_t width = cinfo.image_width, height = cinfo.image_height;
  if (!within_limit(width, height)) return failed();
  const auto [new_width, new_height] = optimal_size(width, height, size);
  if (new_width >= width) return {};
  // Colour comes out four bytes a pixel where the shrink takes it so: the
  // library's conversion writes those with fewer steps.
  if (!grey) shrink = Shrink::make(width, height, 3, new_width, new_height, true, work);
  if (!shrink) shrink = Shrink::make(width, height, 3, new_width, new_height, false, work);
  if (!shrink) return {};
  const bool four = shrink->four_byte_pixels();
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : four ? JCS_EXT_RGBX : JCS_EXT_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != width || cinfo.output_height != height ||
      cinfo.output_components != (grey ? 1 : four ? 4 : 3))
    return failed();
  wrap_transforms(cinfo, transforms);
  const std::uint32_t band = std::min<std::uint32_t>(shrink->band_rows(), 64);
  while (cinfo.output_scanline < height) {
    std::uint32_t first = cinfo.output_scanline;
    std::uint32_t rows = std::min(band, height - first);
    JSAMPROW targets[64];
    for (std::uint32_t r = 0; r < rows; ++r) targets[r] = shrink->row(r);
    for (std::uint32_t done = 0; done < rows;) {
      JDIMENSION got = jpeg_read_scanlines(&cinfo, targets + done, rows - done);
      if (got == 0) return failed();
      done += got;
    }
    if (grey)
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* d = targets[r];
        for (std::size_t i = width; i-- > 0;) d[i * 3] = d[i * 3 + 1] = d[i * 3 + 2] = d[i];
      }
    shrink->push(rows);
  }
  jpeg_finish_decompress(&cinfo);
  return {true, shrink->finish()};
}

}  // namespace

BandRoute jpeg_bands(Bytes file, std::int64_t size, std::pmr::memory_resource* work) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_band_error;
  err.pub.emit_message = on_band_message;
  err.pub.output_message = on_band_output;
  Transforms transforms;
  std::unique_ptr<Shrink> shrink;
  BandRoute out = read_bands(cinfo, err, transforms, shrink, file, size, work);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace accel::pixels::detail
