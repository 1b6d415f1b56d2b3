#include "accel/decode/decode.h"

#include "accel/pixels/pixels.h"

namespace accel::decode {

// Stand-in until the OpenCV-exact image core: the colour generation's own
// decoder, its channels handed over in blue, green, red order (an alpha
// channel dropped), without the file's EXIF orientation and without the
// reduced decoding a size hint allows.
std::optional<Image> imread(const std::string& path, bool grey, std::optional<int> /*size_hint*/) {
  auto load = pixels::open(path);
  if (!load || load->width == 0 || load->height == 0) return std::nullopt;
  Image image;
  image.width = static_cast<int>(load->width);
  image.height = static_cast<int>(load->height);
  image.channels = grey ? 1 : 3;
  const std::size_t pixels = static_cast<std::size_t>(load->width) * load->height;
  image.data.resize(pixels * static_cast<std::size_t>(image.channels));
  const std::uint8_t* in = load->data.data();
  for (std::size_t i = 0; i < pixels; ++i, in += load->channels) {
    const std::uint8_t r = in[0], g = in[1], b = in[2];
    if (grey) {
      // The vision code's grey: 0.299 R + 0.587 G + 0.114 B in 14-bit fixed point.
      image.data[i] = static_cast<std::uint8_t>((r * 4899 + g * 9617 + b * 1868 + 8192) >> 14);
    } else {
      image.data[i * 3] = b;
      image.data[i * 3 + 1] = g;
      image.data[i * 3 + 2] = r;
    }
  }
  return image;
}

}  // namespace accel::decode
