// Checks made before a decoder runs, where the decoders themselves would
// accept what the image package refuses.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "accel/palette/pixels/internal/decoders.h"

namespace accel::pixels::detail {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8; }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

using Size = unsigned __int128;  // no header's numbers overflow it

// The bytes an uncompressed BMP needs: its pixel data offset, then rows
// padded to four bytes, except that the last row's padding may be missing
// (the image package reads no further than the last pixel). None where
// the size is not known in advance (run-length and embedded JPEG or PNG
// data) or the header is unreadable.
std::optional<Size> bmp_promised(Bytes b) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  std::uint64_t offset = le32(b, 10);
  std::uint32_t header = le32(b, 14);
  std::uint64_t width = 0, height = 0, bpp = 0, compression = 0;
  if (header == 12) {
    width = le16(b, 18);
    height = le16(b, 20);
    bpp = le16(b, 24);
  } else if (header >= 40 && b.size() >= 34) {
    auto w = static_cast<std::int32_t>(le32(b, 18));
    auto h = static_cast<std::int32_t>(le32(b, 22));
    // A negative height stores the rows top-down.
    width = static_cast<std::uint64_t>(w < 0 ? -std::int64_t{w} : w);
    height = static_cast<std::uint64_t>(h < 0 ? -std::int64_t{h} : h);
    bpp = le16(b, 28);
    compression = le32(b, 30);
  } else {
    return std::nullopt;
  }
  // stb_image reads the compression as a signed number, so a code with the
  // top bit set passes its checks and the rows are read uncompressed.
  if (compression != 0 && compression != 3 && compression != 6 && compression < 0x80000000u) return std::nullopt;
  if (width == 0 || height == 0) return std::nullopt;
  Size stride = (Size{width} * bpp + 31) / 32 * 4;
  Size last = (Size{width} * bpp + 7) / 8;
  return Size{std::max<std::uint64_t>(offset, 14 + std::uint64_t{header})} + stride * (height - 1) + last;
}

bool pnm_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The numbers of a binary PGM (P5) or PPM (P6) header, read the way the
// general decoder reads them: blanks and # comments between them, digits
// until the first other byte. `end` is where the maximum value ends.
// `bounded` is false when one of them grows past the dimension cap: the
// decoder's own int would have overflowed reading a longer one.
struct PnmHeader {
  std::uint64_t width = 0, height = 0, maxval = 0;
  std::size_t end = 0;
  bool bounded = true;
};

std::optional<PnmHeader> pnm_header(Bytes b) {
  if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return std::nullopt;
  PnmHeader h;
  std::size_t pos = 2;
  auto skip = [&] {
    for (;;) {
      while (pos < b.size() && pnm_space(b[pos])) ++pos;
      if (pos >= b.size() || b[pos] != '#') return;
      while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') ++pos;
    }
  };
  // Digits past the cap are left unread: the header is refused anyway.
  auto number = [&] {
    std::uint64_t v = 0;
    while (h.bounded && pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
      v = v * 10 + (b[pos++] - '0');
      if (v > kMaxPixels) h.bounded = false;
    }
    return v;
  };
  skip();
  h.width = number();
  skip();
  h.height = number();
  skip();
  h.maxval = number();
  h.end = pos;
  return h;
}

// The bytes a binary PGM or PPM needs: its header, one byte after the
// maximum value, and then width x height samples of one byte, or two where
// the maximum value is above 255.
std::optional<Size> pnm_promised(Bytes b) {
  const std::optional<PnmHeader> h = pnm_header(b);
  if (!h) return std::nullopt;
  std::uint64_t samples = (b[1] == '6' ? 3 : 1) * (h->maxval > 255 ? 2 : 1);
  return Size{h->end} + 1 + Size{h->width} * h->height * samples;
}

// The bytes a PNG needs: every chunk whole up to IEND's header, where the
// general decoder stops reading. It refuses a file that ends sooner, but
// only after reserving what the lengths of its IDAT chunks claim.
std::optional<Size> png_promised(Bytes b) {
  if (b.size() < 8 || std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  Size pos = 8;
  while (pos + 8 <= b.size()) {
    const std::uint8_t* chunk = b.data() + static_cast<std::size_t>(pos);
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
    pos += 12 + Size{be32(chunk)};
  }
  return pos + 8;
}

}  // namespace

bool shorter_than_promised(Bytes file) {
  std::optional<Size> need = bmp_promised(file);
  if (!need) need = pnm_promised(file);
  if (!need) need = png_promised(file);
  return need && file.size() < *need;
}

bool pnm_header_bounded(Bytes file) {
  const std::optional<PnmHeader> h = pnm_header(file);
  return !h || h->bounded;
}

bool png_checksums_hold(Bytes file) {
  std::uint64_t pos = 8;
  while (pos + 8 <= file.size()) {
    std::uint64_t length = be32(&file[pos]);
    const std::uint8_t* type = &file[pos + 4];
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return true;
    std::uint64_t end = pos + 8 + length;
    // A chunk cut short is the decoders' to judge.
    if (end + 4 > file.size()) return true;
    uLong crc = ::crc32(0, type, 4);
    crc = ::crc32(crc, file.data() + pos + 8, static_cast<uInt>(length));
    if (crc != be32(&file[end])) return false;
    pos = end + 4;
  }
  return true;
}

}  // namespace accel::pixels::detail
