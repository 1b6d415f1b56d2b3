// JPEG through libturbojpeg, opened once per process on first need. Its
// default (accurate) DCT and upsampling give the same pixels as the image
// package's libjpeg; CMYK and YCCK files, and every file decoded whole
// when the library is missing, go to the general decoder. A file that
// shrinks as it is decoded never needs the library (jpeg_bands).
#include <turbojpeg.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/dynlib.h"

namespace accel::pixels {
namespace {

static_assert(std::is_same_v<decltype(TurboJpeg::init_decompress), decltype(&::tjInitDecompress)> &&
              std::is_same_v<decltype(TurboJpeg::decompress_header3), decltype(&::tjDecompressHeader3)> &&
              std::is_same_v<decltype(TurboJpeg::decompress2), decltype(&::tjDecompress2)> &&
              std::is_same_v<decltype(TurboJpeg::destroy), decltype(&::tjDestroy)>);

std::mutex name_mutex;
std::string library_name = "libturbojpeg.so.0";
bool cell_filled = false;  // under name_mutex

const TurboJpeg* turbo_api() {
  static const TurboJpeg* api = []() -> const TurboJpeg* {
    std::lock_guard lock(name_mutex);
    cell_filled = true;
    void* lib = detail::open_library(library_name.c_str());
    if (!lib) return nullptr;
    static TurboJpeg a;
    bool ok = detail::resolve(lib, a.init_decompress, "tjInitDecompress") &&
              detail::resolve(lib, a.decompress_header3, "tjDecompressHeader3") &&
              detail::resolve(lib, a.decompress2, "tjDecompress2") &&
              detail::resolve(lib, a.destroy, "tjDestroy");
    return ok ? &a : nullptr;
  }();
  return api;
}

struct Header {
  int width = 0;
  int height = 0;
  int colourspace = 0;
};

std::optional<Header> read_header(const TurboJpeg& api, tjhandle handle, detail::Bytes jpeg) {
  Header h;
  int subsampling = 0;
  if (api.decompress_header3(handle, jpeg.data(), jpeg.size(), &h.width, &h.height, &subsampling,
                             &h.colourspace) != 0)
    return std::nullopt;
  if (h.width <= 0 || h.height <= 0 || h.colourspace == TJCS_CMYK || h.colourspace == TJCS_YCCK)
    return std::nullopt;
  return h;
}

}  // namespace

const TurboJpeg* turbojpeg() { return turbo_api(); }

bool set_turbojpeg_library(std::string name) {
  std::lock_guard lock(name_mutex);
  if (cell_filled) return false;
  library_name = std::move(name);
  return true;
}

bool turbo_decode_into(std::span<const std::uint8_t> jpeg, int pixel_format, int bytes_per_pixel,
                       const std::function<std::uint8_t*(std::uint32_t width, std::uint32_t height)>& buffer) {
  // A pixel size that disagrees with the format would let the library
  // write past the buffer.
  if (pixel_format < 0 || pixel_format >= TJ_NUMPF || tjPixelSize[pixel_format] != bytes_per_pixel) return false;
  const TurboJpeg* api = turbo_api();
  if (!api) return false;
  tjhandle handle = api->init_decompress();
  if (!handle) return false;
  bool ok = false;
  if (std::optional<Header> h = read_header(*api, handle, jpeg);
      h && detail::within_limit(static_cast<std::uint64_t>(h->width), static_cast<std::uint64_t>(h->height))) {
    if (std::uint8_t* out = buffer(static_cast<std::uint32_t>(h->width), static_cast<std::uint32_t>(h->height)))
      ok = api->decompress2(handle, jpeg.data(), jpeg.size(), out, h->width, 0, h->height, pixel_format, 0) == 0;
  }
  api->destroy(handle);
  return ok;
}

std::optional<TurboImage> turbo_decode(std::span<const std::uint8_t> jpeg, int pixel_format,
                                       int bytes_per_pixel) {
  TurboImage img;
  const bool ok = turbo_decode_into(jpeg, pixel_format, bytes_per_pixel, [&](std::uint32_t w, std::uint32_t h) {
    img.width = w;
    img.height = h;
    img.data.assign(std::size_t{w} * h * static_cast<std::size_t>(bytes_per_pixel), 0);
    return img.data.data();
  });
  if (!ok) return std::nullopt;
  return img;
}

namespace detail {
namespace {

std::optional<Load> whole(Bytes file) {
  const TurboJpeg* api = turbo_api();
  if (!api) return std::nullopt;
  tjhandle handle = api->init_decompress();
  if (!handle) return std::nullopt;
  std::optional<Load> out;
  if (std::optional<Header> h = read_header(*api, handle, file);
      h && within_limit(static_cast<std::uint64_t>(h->width), static_cast<std::uint64_t>(h->height))) {
    Load load;
    load.width = static_cast<std::uint32_t>(h->width);
    load.height = static_cast<std::uint32_t>(h->height);
    load.channels = 3;
    std::size_t pixels = std::size_t{load.width} * load.height;
    bool grey = h->colourspace == TJCS_GRAY;
    // Grey is decoded into the front of the RGB buffer and widened in place
    // from the back, so no second buffer is needed.
    load.data.resize(pixels * 3);
    if (api->decompress2(handle, file.data(), file.size(), load.data.data(), h->width, 0, h->height,
                         grey ? TJPF_GRAY : TJPF_RGB, 0) == 0) {
      if (grey) {
        std::uint8_t* d = load.data.data();
        for (std::size_t i = pixels; i-- > 0;) d[i * 3] = d[i * 3 + 1] = d[i * 3 + 2] = d[i];
      }
      out = std::move(load);
    }
  }
  api->destroy(handle);
  return out;
}

}  // namespace

std::optional<Load> jpeg_route(Bytes file) { return whole(file); }

// With a size, a JPEG whose width shrinks streams its rows into the resize
// instead of into a full-size buffer; everything else decodes whole.
std::optional<Scaled> jpeg_route(Bytes file, std::int64_t size, std::pmr::memory_resource* work) {
  BandRoute bands = jpeg_bands(file, size, work);
  if (bands.applies) {
    if (!bands.load) return std::nullopt;
    return Scaled{std::move(*bands.load), true};
  }
  std::optional<Load> load = whole(file);
  if (!load) return std::nullopt;
  return Scaled{std::move(*load), false};
}

}  // namespace detail
}  // namespace accel::pixels
