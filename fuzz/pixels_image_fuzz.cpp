// Decoding by format on arbitrary bytes (the first byte picks the format,
// the ICO reader among them): a decode ends in none or in a consistent
// image, which then resamples and encodes as PNG.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "accel/palette/pixels/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace px = accel::pixels;
  if (size == 0) return 0;
  static constexpr px::Format kFormats[] = {px::Format::Jpeg, px::Format::Png, px::Format::Gif, px::Format::Webp,
                                            px::Format::Tiff, px::Format::Bmp, px::Format::Ico, px::Format::None};
  px::Format format = kFormats[data[0] % 8];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  (void)px::format_from_content(bytes);
  (void)px::jpeg_size(bytes);
  auto image = px::decode_image(bytes, format, std::uint64_t{64} << 20);
  if (!image) return 0;
  if (image->channels < 1 || image->channels > 4 || image->width == 0 || image->height == 0) std::abort();
  if (image->data.size() < std::size_t{image->width} * image->height * image->channels) std::abort();
  if (std::uint64_t{image->width} * image->height * 4 > (std::uint64_t{64} << 20)) std::abort();
  px::Image small = px::resize_triangle(*image, 7, 5);
  if (small.width != 7 || small.height != 5 || small.data.size() != 7u * 5 * image->channels) std::abort();
  (void)px::encode_png(px::to_rgba(small), {{"k", "v"}});
  return 0;
}
