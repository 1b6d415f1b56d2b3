// ICO: a directory of images, each a PNG file or a headerless BMP (a DIB
// whose height counts the colour rows and the 1-bit AND mask below them).
// The largest image is taken, the first among equal sizes; a DIB without
// alpha of its own takes it from the AND mask.
#include <cstring>
#include <limits>

#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/ico.h"

namespace accel::pixels::detail {
namespace {

// Neither reader checks bounds, so a caller must first know that the bytes from at onward exist:
// two for u16, four for u32. Both are little-endian; PNG fields go through be32 instead.
std::uint32_t u16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8; }
std::uint32_t u32(Bytes b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(Bytes entry) { return entry.size() >= 8 && std::memcmp(entry.data(), kPngSignature, 8) == 0; }

std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Dib {
  std::int64_t width = 0;
  // Half the stored height, and positive even for a top-down image, whose direction is kept in
  // top_down.
  std::int64_t height = 0;  // of the colour rows
  bool top_down = false;
  std::uint32_t header = 0;
  std::uint32_t bpp = 0;
  // Palette entries of four bytes each; zero above 8 bits per pixel.
  std::uint32_t colours = 0;
};

// Accepts only uncompressed data at the listed depths. The 40-byte check comes first because the
// fixed reads below reach byte 35.
std::optional<Dib> dib_header(Bytes entry) {
  if (entry.size() < 40) return std::nullopt;
  Dib d;
  d.header = u32(entry, 0);
  if (d.header < 40 || d.header > entry.size()) return std::nullopt;
  d.width = static_cast<std::int32_t>(u32(entry, 4));
  // Widened to 64 bits before the sign is dropped, so that even the lowest 32-bit value can be
  // negated.
  std::int64_t h = static_cast<std::int32_t>(u32(entry, 8));
  d.top_down = h < 0;
  if (h < 0) h = -h;
  // A stored height of 64 gives 32 colour rows, the other 32 being the mask.
  d.height = h / 2;
  d.bpp = u16(entry, 14);
  std::uint32_t compression = u32(entry, 16);
  d.colours = u32(entry, 32);
  if (d.width <= 0 || d.height <= 0 || compression != 0) return std::nullopt;
  if (d.bpp != 1 && d.bpp != 4 && d.bpp != 8 && d.bpp != 24 && d.bpp != 32) return std::nullopt;
  // Zero or an oversized count means the full table: at 4 bits, both 0 and 20 become 16.
  if (d.bpp <= 8 && (d.colours == 0 || d.colours > (1u << d.bpp))) d.colours = 1u << d.bpp;
  if (d.bpp > 8) d.colours = 0;
  return d;
}

// The entry's width and height as its own data declares them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> entry_size(Bytes entry) {
  if (is_png(entry)) {
    // The two size fields end at byte 24.
    if (entry.size() < 24) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{be32(entry, 16), be32(entry, 20)};
  }
  auto d = dib_header(entry);
  if (!d) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(d->width),
                                                 static_cast<std::uint64_t>(d->height)};
}

std::optional<Load> dib_decode(Bytes entry) {
  auto d = dib_header(entry);
  if (!d || !within_limit(static_cast<std::uint64_t>(d->width), static_cast<std::uint64_t>(d->height)))
    return std::nullopt;
  const std::size_t w = static_cast<std::size_t>(d->width), h = static_cast<std::size_t>(d->height);
  const std::size_t palette_at = d->header;
  const std::size_t pixels_at = palette_at + std::size_t{d->colours} * 4;
  // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, so 32 bytes; the mask row
  // for the same width takes 4.
  const std::size_t stride = (w * d->bpp + 31) / 32 * 4;
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  const std::size_t mask_at = pixels_at + stride * h;
  // The first test keeps the subtraction from wrapping. It also covers the palette, which ends at
  // pixels_at.
  if (pixels_at > entry.size() || stride * h > entry.size() - pixels_at) return std::nullopt;
  // A missing or cut mask doesn't fail the image; it only leaves every pixel opaque further down.
  const bool have_mask = mask_at <= entry.size() && mask_stride * h <= entry.size() - mask_at;

  Load load;
  load.width = static_cast<std::uint32_t>(w);
  load.height = static_cast<std::uint32_t>(h);
  load.channels = 4;
  load.data.assign(w * h * 4, 0);
  bool any_alpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up unless top_down is set: with 32 rows, output row 0 reads stored
    // row 31.
    std::size_t src_row = d->top_down ? y : h - 1 - y;
    const std::uint8_t* row = entry.data() + pixels_at + src_row * stride;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* o = &load.data[(y * w + x) * 4];
      if (d->bpp <= 8) {
        std::size_t bit = x * d->bpp;
        // The leftmost pixel sits in the high bits: at 4 bits, x = 2 gives bit 8 and takes the
        // upper half of byte 1, x = 3 gives bit 12 and takes the lower half.
        unsigned index = (row[bit / 8] >> (8 - d->bpp - bit % 8)) & ((1u << d->bpp) - 1);
        // The table may be shorter than the depth allows, so an index beyond it falls back to
        // entry 0 instead of reading pixel data as colour.
        if (index >= d->colours) index = 0;
        const std::uint8_t* c = entry.data() + palette_at + std::size_t{index} * 4;
        // Stored blue first, written red first.
        o[0] = c[2];
        o[1] = c[1];
        o[2] = c[0];
        o[3] = 255;
      } else {
        const std::uint8_t* c = row + x * (d->bpp / 8);
        o[0] = c[2];
        o[1] = c[1];
        o[2] = c[0];
        o[3] = d->bpp == 32 ? c[3] : 255;
        if (d->bpp == 32 && c[3] != 0) any_alpha = true;
      }
    }
  }
  // A 32-bit image whose alpha bytes are all zero counts as having none, or it would come out
  // wholly invisible.
  if (d->bpp == 32 && any_alpha) return load;
  // No alpha of its own: the AND mask says which pixels are transparent.
  for (std::size_t y = 0; y < h; ++y) {
    std::size_t src_row = d->top_down ? y : h - 1 - y;
    for (std::size_t x = 0; x < w; ++x) {
      // have_mask must be tested first, since it guards the read. For x = 10 the bit is in byte 1,
      // shifted down by 5.
      bool clear = have_mask && (entry[mask_at + src_row * mask_stride + x / 8] >> (7 - x % 8) & 1);
      load.data[(y * w + x) * 4 + 3] = clear ? 0 : 255;
    }
  }
  return load;
}

}  // namespace

// Judges images by their headers alone; whether the pixel data is complete is left to decoding.
// The returned entry is a view into file, not a copy.
std::optional<IcoChoice> ico_choose(Bytes file) {
  if (file.size() < 6 || u16(file, 0) != 0 || u16(file, 2) != 1) return std::nullopt;
  std::size_t count = u16(file, 4);
  if (count == 0 || file.size() < 6 + count * 16) return std::nullopt;
  std::optional<IcoChoice> best;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 6 + i * 16;
    std::uint64_t size = u32(file, at + 8), offset = u32(file, at + 12);
    // An unusable entry is skipped without failing the file. Testing offset first keeps the
    // subtraction from wrapping.
    if (size == 0 || offset > file.size() || size > file.size() - offset) continue;
    Bytes entry = file.subspan(offset, size);
    // The size comes from the image itself; the directory's own size fields are not consulted.
    auto dims = entry_size(entry);
    if (!dims || dims->first == 0 || dims->second == 0) continue;
    // The strict comparison is what keeps the first of equal sizes.
    if (!best || dims->first * dims->second > best->width * best->height) {
      best = IcoChoice{entry, dims->first, dims->second};
    }
  }
  return best;
}

std::optional<Load> ico_decode(Bytes file) {
  auto choice = ico_choose(file);
  if (!choice) return std::nullopt;
  if (is_png(choice->entry)) {
    // The general decoder gets the PNG only when png_route returns nothing.
    if (auto png = png_route(choice->entry)) return png;
    return stb_decode(choice->entry);
  }
  return dib_decode(choice->entry);
}

}  // namespace accel::pixels::detail
