// The general decoder: whatever the dedicated routes gave up on, chosen by
// content. JPEG goes to libjpeg (the image package's own decoder, so CMYK
// files and machines without libturbojpeg still see its pixels), WebP to
// the animation decoder, TIFF to libtiff opened at run time, GIF to its
// frame compositor, and the rest to stb_image.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/dynlib.h"

namespace accel::pixels::detail {
namespace {

// Recognises a file by its leading bytes in general_decode and hands all of it to one decoder,
// whose none is final here: no second decoder is tried. TIFF is decoded in place: tiff_api looks
// up libtiff once, and tiff_decode lets the library pull the bytes from memory through the on_tiff
// callbacks, which share one TiffInput. The raster then leaves as straight-alpha RGBA or packed
// RGB. to_rgb_or_rgba does the matching last step for pixels that may be grey.
bool starts_with(Bytes b, std::string_view prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// ---- TIFF ---------------------------------------------------------------

struct TiffApi {
  // Taking the types from the header keeps each pointer's signature in step with libtiff without
  // linking to it.
  decltype(&::TIFFClientOpen) client_open;
  decltype(&::TIFFClose) close;
  decltype(&::TIFFGetField) get_field;
  decltype(&::TIFFGetFieldDefaulted) get_field_defaulted;
  decltype(&::TIFFSetField) set_field;
  decltype(&::TIFFRGBAImageOK) rgba_ok;
  decltype(&::TIFFReadRGBAImageOriented) read_rgba_oriented;
};

const TiffApi* tiff_api() {
  // Runs once per process, and a null result is kept too: a missing library is not looked for
  // again.
  static const TiffApi* api = []() -> const TiffApi* {
    void* lib = open_library("libtiff.so.6");
    if (!lib) return nullptr;
    static TiffApi a;
    decltype(&::TIFFSetErrorHandler) set_error = nullptr;
    decltype(&::TIFFSetWarningHandler) set_warning = nullptr;
    // One missing symbol rejects the whole table, so callers need to test only the table's
    // pointer.
    bool ok = resolve(lib, a.client_open, "TIFFClientOpen") && resolve(lib, a.close, "TIFFClose") &&
              resolve(lib, a.get_field, "TIFFGetField") &&
              resolve(lib, a.get_field_defaulted, "TIFFGetFieldDefaulted") &&
              resolve(lib, a.set_field, "TIFFSetField") && resolve(lib, a.rgba_ok, "TIFFRGBAImageOK") &&
              resolve(lib, a.read_rgba_oriented, "TIFFReadRGBAImageOriented") &&
              resolve(lib, set_error, "TIFFSetErrorHandler") &&
              resolve(lib, set_warning, "TIFFSetWarningHandler");
    if (!ok) return nullptr;
    // Loading never prints.
    set_error(nullptr);
    set_warning(nullptr);
    return &a;
  }();
  return api;
}

struct TiffInput {
  Bytes file;
  std::uint64_t pos = 0;
};

extern "C" tmsize_t on_tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  // The position may lie past the end after a seek; testing it first keeps the subtraction below
  // from wrapping. With 100 bytes and position 90, a request for 20 copies 10 and the next one
  // returns 0.
  if (n <= 0 || in->pos >= in->file.size()) return 0;
  std::size_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), in->file.size() - in->pos);
  std::memcpy(buf, in->file.data() + in->pos, take);
  in->pos += take;
  return static_cast<tmsize_t>(take);
}
extern "C" tmsize_t on_tiff_write(thandle_t, void*, tmsize_t) { return 0; }
extern "C" toff_t on_tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  std::uint64_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->file.size() : 0;
  // The offset is unsigned, so a step backwards arrives as a huge number and works by wrapping: -8
  // from the end of 100 bytes gives 92.
  in->pos = base + off;
  return in->pos;
}
extern "C" int on_tiff_close(thandle_t) { return 0; }
extern "C" toff_t on_tiff_size(thandle_t h) { return static_cast<TiffInput*>(h)->file.size(); }
// Zero means no mapping is offered, which leaves libtiff to on_tiff_read.
extern "C" int on_tiff_map(thandle_t, void**, toff_t*) { return 0; }
extern "C" void on_tiff_unmap(thandle_t, void*, toff_t) {}

}  // namespace

std::optional<Load> tiff_decode(Bytes file) {
  const TiffApi* api = tiff_api();
  if (!api) return std::nullopt;
  // Declared before the guard, so it is destroyed after TIFFClose has run and the handle never
  // outlives its input.
  TiffInput input{file};
  TIFF* tif = api->client_open("image", "rm", &input, on_tiff_read, on_tiff_write, on_tiff_seek,
                               on_tiff_close, on_tiff_size, on_tiff_map, on_tiff_unmap);
  if (!tif) return std::nullopt;
  std::unique_ptr<TIFF, decltype(api->close)> guard(tif, api->close);
  std::uint32_t width = 0, height = 0;
  // The size is checked before the raster is allocated from it. get_field is variadic, so both
  // variables must be exactly 32 bits wide.
  if (!api->get_field(tif, TIFFTAG_IMAGEWIDTH, &width) || !api->get_field(tif, TIFFTAG_IMAGELENGTH, &height) ||
      !within_limit(width, height))
    return std::nullopt;
  // The image package keeps unassociated alpha as it is stored, turns
  // associated alpha back into straight alpha, and ignores an unspecified
  // extra sample. libtiff would premultiply unassociated alpha, so every
  // alpha is announced as associated and straightened below where needed.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  api->get_field_defaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  // Only the first extra sample counts; -1 stands for none and matches no libtiff constant. The
  // variable keeps the stored kind even after the tag is overridden below.
  int alpha = extra_count >= 1 && extra ? extra[0] : -1;
  if (alpha == EXTRASAMPLE_UNASSALPHA) {
    std::uint16_t assoc[1] = {EXTRASAMPLE_ASSOCALPHA};
    api->set_field(tif, TIFFTAG_EXTRASAMPLES, 1, assoc);
  }
  char message[1024];
  if (!api->rgba_ok(tif, message)) return std::nullopt;
  std::size_t pixels = std::size_t{width} * height;
  std::vector<std::uint8_t> raster(pixels * 4);
  // The final 1 makes libtiff stop at the first error, so a partly read image is a failure.
  if (!api->read_rgba_oriented(tif, width, height, reinterpret_cast<std::uint32_t*>(raster.data()),
                               ORIENTATION_TOPLEFT, 1))
    return std::nullopt;
  if constexpr (std::endian::native == std::endian::big) {
    // libtiff packs red into the lowest byte of each 32-bit pixel, which is R, G, B, A in memory
    // only on little-endian machines.
    for (std::size_t i = 0; i < pixels; ++i) std::reverse(&raster[i * 4], &raster[i * 4 + 4]);
  }
  Load load;
  load.width = width;
  load.height = height;
  if (alpha == EXTRASAMPLE_UNASSALPHA || alpha == EXTRASAMPLE_ASSOCALPHA) {
    if (alpha == EXTRASAMPLE_ASSOCALPHA) {
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = &raster[i * 4];
        unsigned a = p[3];
        // Alpha 0 would divide by zero and 255 changes nothing. Otherwise 64 at alpha 128 becomes
        // 127, and a colour above its alpha, such as 200 at 100, is capped at 255.
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, 255u * p[c] / a));
      }
    }
    load.channels = 4;
    load.data = std::move(raster);
    return load;
  }
  load.channels = 3;
  // Packs in place from the front: pixel i lands at 3i, before the next source at 4(i + 1). Source
  // and target can overlap, hence memmove.
  for (std::size_t i = 0; i < pixels; ++i) std::memmove(&raster[i * 3], &raster[i * 4], 3);
  raster.resize(pixels * 3);
  raster.shrink_to_fit();
  load.data = std::move(raster);
  return load;
}

Load to_rgb_or_rgba(std::vector<std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                    std::uint32_t in_channels) {
  Load load;
  load.width = width;
  load.height = height;
  std::size_t pixels = std::size_t{width} * height;
  // Colour pixels are moved through uncopied; only grey ones need a new buffer, with grey and
  // alpha becoming four channels and plain grey three.
  if (in_channels == 3 || in_channels == 4) {
    load.channels = in_channels;
    load.data = std::move(src);
    return load;
  }
  load.channels = in_channels == 2 ? 4 : 3;
  std::vector<std::uint8_t> out(pixels * load.channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t g = src[i * in_channels];
    std::uint8_t* o = &out[i * load.channels];
    o[0] = o[1] = o[2] = g;
    if (in_channels == 2) o[3] = src[i * 2 + 1];
  }
  load.data = std::move(out);
  return load;
}

std::optional<Load> general_decode(Bytes file) {
  if (starts_with(file, "GIF8")) return gif_decode(file);
  if (file.size() >= 3 && file[0] == 0xff && file[1] == 0xd8 && file[2] == 0xff) return libjpeg_decode(file);
  if (starts_with(file, "RIFF") && starts_with(file, "WEBP", 8)) return webp_anim_decode(file);
  // The explicit length 4 matters: built from the literal alone, the view would end at the first
  // NUL and "MM\0*" would match any file starting with MM. The + forms are BigTIFF.
  if (starts_with(file, std::string_view("II*\0", 4)) || starts_with(file, std::string_view("MM\0*", 4)) ||
      starts_with(file, std::string_view("II+\0", 4)) || starts_with(file, std::string_view("MM\0+", 4)))
    return tiff_decode(file);
  return stb_decode(file);
}

}  // namespace accel::pixels::detail
