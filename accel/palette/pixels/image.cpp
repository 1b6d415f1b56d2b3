/*
 * Recognises image formats, reads the declared dimensions from the header, and decodes to 8-bit
 * samples with a limit on size. decode_image takes the dimensions from declared_size, tests them
 * with fits before any decoder runs, lets decode_load pick the decoder for the format, and tests
 * the decoded result again. decode_jpeg_scaled is a separate path that decodes a JPEG straight to
 * a reduced size. Failures come back as an empty optional. to_rgba widens a decoded image to four
 * channels.
 */
#include "accel/palette/pixels/image.h"

#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/ico.h"
#include "accel/palette/pixels/pixels.h"
#include "base/utf8.h"

namespace accel::pixels {
namespace {

using detail::Bytes;

bool starts_with(Bytes b, std::string_view prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// These four readers do no range check; the caller must already know that the two or four bytes at
// the offset exist. Bytes 34 12 give 0x1234 with le16 and 0x3412 with be16.
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8; }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

using Size = std::pair<std::uint64_t, std::uint64_t>;

// The first image's width and height from a TIFF's first directory.
std::optional<Size> tiff_size(Bytes b) {
  if (b.size() < 8) return std::nullopt;
  bool little = b[0] == 'I';
  auto r16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  auto r32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  if (r16(2) != 42) return std::nullopt;  // BigTIFF (43) is left to libtiff's own checks
  std::size_t ifd = r32(4);
  // The offset comes from the input, so it is compared with the size first; the subtraction then
  // cannot wrap.
  if (ifd > b.size() || b.size() - ifd < 2) return std::nullopt;
  std::size_t count = r16(ifd);
  // Each directory entry takes 12 bytes after the 2-byte count. With 34 bytes and the directory at
  // 8, (34 - 8 - 2) / 12 = 2 entries fit, and a larger count is rejected before the loop reads
  // any.
  if ((b.size() - ifd - 2) / 12 < count) return std::nullopt;
  std::optional<std::uint64_t> width, height;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t e = ifd + 2 + i * 12;
    std::uint32_t tag = r16(e), type = r16(e + 2);
    // A 16-bit value (type 3) sits in the first two bytes of the 4-byte value field. Read as 32
    // bits in a big-endian file, a width of 640 would come out as 640 * 65536.
    std::uint64_t value = type == 3 ? r16(e + 8) : type == 4 ? r32(e + 8) : 0;
    if (type != 3 && type != 4) continue;
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

std::optional<Size> declared_size(Bytes b, Format format) {
  switch (format) {
    case Format::Jpeg:
      if (auto s = jpeg_size(b)) return Size{s->first, s->second};
      return std::nullopt;
    case Format::Png:
      // IHDR has to be the first chunk: 8 signature bytes and 4 length bytes put its name at 12,
      // the width at 16 and the height at 20.
      if (b.size() < 24 || !starts_with(b, "\x89PNG\r\n\x1a\n") || !starts_with(b, "IHDR", 12)) return std::nullopt;
      return Size{be32(b, 16), be32(b, 20)};
    case Format::Gif:
      if (b.size() < 10) return std::nullopt;
      return Size{le16(b, 6), le16(b, 8)};
    case Format::Webp: {
      int w = 0, h = 0;
      if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return std::nullopt;
      return Size{static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
    }
    case Format::Tiff:
      return tiff_size(b);
    case Format::Bmp: {
      if (b.size() < 26 || !starts_with(b, "BM")) return std::nullopt;
      std::uint32_t header = le32(b, 14);
      // The 12-byte header stores 16-bit dimensions; the other headers are read as signed 32-bit
      // ones.
      if (header == 12) return Size{le16(b, 18), le16(b, 20)};
      std::int64_t w = static_cast<std::int32_t>(le32(b, 18)), h = static_cast<std::int32_t>(le32(b, 22));
      // A negative height marks rows stored top-down, so the magnitude is what counts. The values
      // are already 64-bit, so negating the lowest 32-bit number does not overflow.
      return Size{static_cast<std::uint64_t>(w < 0 ? -w : w), static_cast<std::uint64_t>(h < 0 ? -h : h)};
    }
    case Format::Ico:
      if (auto choice = detail::ico_choose(b)) return Size{choice->width, choice->height};
      return std::nullopt;
    case Format::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// The limit is in bytes at four per pixel, whatever the real channel count: a limit of 400 admits
// 100 pixels. Bounding both sides to 32 bits keeps the product within 64 bits.
bool fits(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
  if (width == 0 || height == 0 || width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return false;
  return width * height <= limit / 4;
}

Image from_load(Load&& load) {
  Image image;
  image.width = load.width;
  image.height = load.height;
  image.channels = load.channels;
  image.data = std::move(load.data);
  return image;
}

// JPEG, PNG and WebP each have a second decoder that runs only when the first gives nothing. The
// result is not checked here; decode_image does that.
std::optional<Load> decode_load(Bytes b, Format format) {
  switch (format) {
    case Format::Jpeg:
      if (auto t = turbo_decode(b, TJPF_RGB, 3)) {
        Load load;
        load.width = t->width;
        load.height = t->height;
        load.channels = 3;
        load.data = std::move(t->data);
        return load;
      }
      return detail::libjpeg_decode(b);
    case Format::Png:
      if (auto load = detail::png_route(b)) return load;
      return detail::stb_decode(b);
    case Format::Gif:
      return detail::gif_decode(b, true);
    case Format::Webp:
      if (auto load = detail::webp_route(b)) return load;
      return detail::webp_anim_decode(b);
    case Format::Tiff:
      return detail::tiff_decode(b);
    case Format::Bmp:
      return detail::stb_decode(b);
    case Format::Ico:
      return detail::ico_decode(b);
    case Format::None:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> image_size(std::span<const std::uint8_t> bytes, Format format) {
  return declared_size(bytes, format);
}

Format format_from_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".png" gives None. In ".." the last
  // dot is at index 1, hence the separate test.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return Format::None;
  std::string_view ext = name.substr(dot + 1);
  // The longest known extensions have four bytes, so anything longer is turned away before
  // lowercasing.
  if (!base::utf8::valid(ext) || ext.size() > 4) return Format::None;
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "jpg" || lower == "jpeg") return Format::Jpeg;
  if (lower == "png") return Format::Png;
  if (lower == "gif") return Format::Gif;
  if (lower == "webp") return Format::Webp;
  if (lower == "tif" || lower == "tiff") return Format::Tiff;
  if (lower == "bmp") return Format::Bmp;
  if (lower == "ico") return Format::Ico;
  return Format::None;
}

Format format_from_content(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return Format::Jpeg;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::Gif;
  // RIFF is a container shared with other kinds of file, so the form type at offset 8 must match
  // too.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return Format::Webp;
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4))) return Format::Tiff;
  if (starts_with(b, "BM")) return Format::Bmp;
  // The explicit length matters: without it the view would end at the first NUL, be empty, and
  // match every input.
  if (starts_with(b, std::string_view("\0\0\1\0", 4))) return Format::Ico;
  return Format::None;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xff || b[1] != 0xd8) return std::nullopt;
  std::size_t at = 2;
  // Walks the segments from just after the start marker; four bytes are needed for a marker and
  // its length.
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return std::nullopt;
    std::uint8_t marker = b[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
      at += 2;
      continue;
    }
    std::size_t length = be16(b, at + 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the frame range but do not start a frame, so they are skipped like
    // other segments.
    bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      // Height is stored before width; the byte at + 4 between the length and the height is the
      // sample precision.
      std::uint32_t height = be16(b, at + 5), width = be16(b, at + 7);
      if (width == 0 || height == 0) return std::nullopt;
      return std::pair{width, height};
    }
    // Once scan data or the end of the image is reached, no frame header has been seen and the
    // walk gives up.
    if (marker == 0xda || marker == 0xd9) return std::nullopt;
    // The length counts its own two bytes but not the marker's. A segment at 2 with length 16 puts
    // the next one at 20; a length running past the end simply ends the loop.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<Image> decode_jpeg_scaled(std::span<const std::uint8_t> b, int eighths, std::uint64_t byte_limit) {
  if (eighths != 1 && eighths != 2 && eighths != 4 && eighths != 8) return std::nullopt;
  const TurboJpeg* api = turbojpeg();
  if (!api) return std::nullopt;
  void* handle = api->init_decompress();
  if (!handle) return std::nullopt;
  // From here on, every return releases the decompressor through this guard.
  std::unique_ptr<void, int (*)(void*)> guard(handle, api->destroy);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (api->decompress_header3(handle, b.data(), b.size(), &width, &height, &subsampling, &colourspace) != 0)
    return std::nullopt;
  // Four-ink JPEGs are refused, since the output below is only grey or RGB.
  if (width <= 0 || height <= 0 || colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) return std::nullopt;
  const bool grey = colourspace == TJCS_GRAY;
  Image image;
  image.channels = grey ? 1 : 3;
  // Rounds up, as the library does for scaled sizes: a width of 1001 at one eighth gives (1001 +
  // 7) / 8 = 126. Rounding down would ask for a size too small for that factor.
  image.width = static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) * eighths + 7) / 8);
  image.height = static_cast<std::uint32_t>((static_cast<std::uint64_t>(height) * eighths + 7) / 8);
  // The limit applies to the reduced size, so a JPEG too large for decode_image can still pass
  // here at a smaller scale.
  if (!fits(image.width, image.height, byte_limit)) return std::nullopt;
  std::size_t need = std::size_t{image.width} * image.height * image.channels;
  image.data.resize(need);
  // A pitch of 0 means rows are packed without padding, which is what the buffer size above
  // assumes.
  if (api->decompress2(handle, b.data(), b.size(), image.data.data(), static_cast<int>(image.width), 0,
                       static_cast<int>(image.height), grey ? TJPF_GRAY : TJPF_RGB, 0) != 0)
    return std::nullopt;
  if (image.data.size() < need) return std::nullopt;
  return image;
}

std::optional<Image> decode_image(std::span<const std::uint8_t> bytes, Format format, std::uint64_t byte_limit) {
  auto size = declared_size(bytes, format);
  // Testing the declared size first keeps an oversized image from being decoded at all.
  if (!size || !fits(size->first, size->second, byte_limit)) return std::nullopt;
  auto load = decode_load(bytes, format);
  // The decoder's own dimensions may differ from the declared ones, so they are tested again, and
  // the buffer must hold every pixel that the dimensions promise.
  if (!load || load->width == 0 || load->height == 0 || !fits(load->width, load->height, byte_limit) ||
      load->data.size() < std::size_t{load->width} * load->height * load->channels)
    return std::nullopt;
  return from_load(std::move(*load));
}

// Expects data to hold width * height * channels bytes. One channel is grey, two are grey and
// alpha, and other counts are read as three colour bytes; where there is no alpha, the pixel
// becomes opaque.
Image to_rgba(const Image& image) {
  if (image.channels == 4) return image;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.channels = 4;
  std::size_t pixels = std::size_t{image.width} * image.height;
  out.data.resize(pixels * 4);
  const std::uint8_t* s = image.data.data();
  std::uint8_t* o = out.data.data();
  for (std::size_t i = 0; i < pixels; ++i, o += 4) {
    switch (image.channels) {
      case 1:
        o[0] = o[1] = o[2] = s[i];
        o[3] = 255;
        break;
      case 2:
        o[0] = o[1] = o[2] = s[i * 2];
        o[3] = s[i * 2 + 1];
        break;
      default:
        std::memcpy(o, s + i * 3, 3);
        o[3] = 255;
        break;
    }
  }
  return out;
}

}  // namespace accel::pixels
