// JPEG through libturbojpeg, opened once per process on first need. Its
// default (accurate) DCT and upsampling give the same pixels as the image
// package's libjpeg; CMYK and YCCK files, and every file when the library
// is missing, go to the general decoder.
#include <turbojpeg.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "accel/pixels/internal/decoders.h"
#include "accel/pixels/internal/dynlib.h"
#include "accel/pixels/internal/shrink.h"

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

std::optional<TurboImage> turbo_decode(std::span<const std::uint8_t> jpeg, int pixel_format,
                                       int bytes_per_pixel) {
  // A pixel size that disagrees with the format would let the library
  // write past the buffer.
  if (pixel_format < 0 || pixel_format >= TJ_NUMPF || tjPixelSize[pixel_format] != bytes_per_pixel)
    return std::nullopt;
  const TurboJpeg* api = turbo_api();
  if (!api) return std::nullopt;
  tjhandle handle = api->init_decompress();
  if (!handle) return std::nullopt;
  std::optional<TurboImage> out;
  if (std::optional<Header> h = read_header(*api, handle, jpeg);
      h && detail::within_limit(static_cast<std::uint64_t>(h->width), static_cast<std::uint64_t>(h->height))) {
    TurboImage img;
    img.width = static_cast<std::uint32_t>(h->width);
    img.height = static_cast<std::uint32_t>(h->height);
    img.data.assign(std::size_t{img.width} * img.height * static_cast<std::size_t>(bytes_per_pixel), 0);
    if (api->decompress2(handle, jpeg.data(), jpeg.size(), img.data.data(), h->width, 0, h->height,
                         pixel_format, 0) == 0)
      out = std::move(img);
  }
  api->destroy(handle);
  return out;
}

namespace detail {
namespace {

// With a size, a JPEG whose width shrinks streams its rows into the resize
// instead of into a full-size buffer; everything else decodes whole.
std::optional<Scaled> route(Bytes file, const std::int64_t* size) {
  const TurboJpeg* api = turbo_api();
  if (!api) return std::nullopt;
  tjhandle handle = api->init_decompress();
  if (!handle) return std::nullopt;
  std::optional<Scaled> out;
  if (std::optional<Header> h = read_header(*api, handle, file);
      h && within_limit(static_cast<std::uint64_t>(h->width), static_cast<std::uint64_t>(h->height))) {
    Load load;
    load.width = static_cast<std::uint32_t>(h->width);
    load.height = static_cast<std::uint32_t>(h->height);
    load.channels = 3;
    std::unique_ptr<Shrink> shrink;
    if (size) {
      auto [w, ht] = optimal_size(load.width, load.height, *size);
      if (w < load.width) shrink = Shrink::make(load.width, load.height, 3, w, ht);
    }
    if (shrink) {
      api->destroy(handle);
      if (!jpeg_bands(file, load.width, load.height, *shrink)) return std::nullopt;
      return Scaled{shrink->finish(), true};
    }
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
      out = Scaled{std::move(load), false};
    }
  }
  api->destroy(handle);
  return out;
}

}  // namespace

std::optional<Load> jpeg_route(Bytes file) {
  std::optional<Scaled> r = route(file, nullptr);
  if (!r) return std::nullopt;
  return std::move(r->load);
}

std::optional<Scaled> jpeg_route(Bytes file, std::int64_t size) { return route(file, &size); }

}  // namespace detail
}  // namespace accel::pixels
