/*
 * Decodes a non-interlaced PNG, its header already parsed, by inflating all its image data in one
 * libdeflate call, then undoing the row filters and widening each row to 8-bit RGB or RGBA. The
 * IDAT chunks are gathered and checked, the inflated size must be exact and each row's filter type
 * valid before the first row is delivered. A false return therefore leaves both destinations
 * untouched, and the caller can still decode another way. Rows go into the caller's Load, or band
 * by band into a Shrink when one is given.
 */
#include "accel/palette/pixels/internal/png_whole.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "accel/palette/pixels/internal/block.h"
#include "accel/palette/pixels/internal/shrink.h"

namespace accel::pixels::detail {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Frees the decompressor on each way out of png_one_call, which checks `d` for null after the
// allocation.
struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(d); }
};

// The arithmetic is in int, as p can leave the byte range: a = 0, b = 0, c = 200 gives -200.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The three filters that need the pixel before, one pixel at a time in
// 16-bit lanes: each pixel waits on the one before it, but its bytes go
// together. `out` has room for 4 bytes past the row, `in` too.
template <int Bpp>
void unfilter_pixels(int filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                     std::size_t n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // For 3-byte pixels this takes 4 bytes and for 6-byte ones 8. The surplus lanes belong to the
  // next pixel and never mix with the others; what store writes from them is overwritten by the
  // next step, or falls into the spare room after the last.
  auto load = [&](const std::uint8_t* p) {
    if constexpr (Bpp <= 4) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    } else {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    }
  };
  auto store = [&](std::uint8_t* p, __m128i v) {
    if constexpr (Bpp <= 4) {
      std::uint32_t w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
      std::memcpy(p, &w, 4);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
  };
  // SSE2 has no 16-bit absolute value, so the larger of v and -v is taken.
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // Masking to the low byte makes the additions wrap as PNG demands: 200 + 100 = 300 becomes 44.
  // It also keeps the saturating pack in store from clipping.
  const __m128i bytes = _mm_set1_epi16(0xff);
  // The pixels left of the row and above-left of it count as zero.
  __m128i a = zero, c = zero;
  if (filter == 1) {
    for (std::size_t i = 0; i < n; i += Bpp) {
      a = _mm_and_si128(_mm_add_epi16(load(in + i), a), bytes);
      store(out + i, a);
    }
  } else if (filter == 3) {
    for (std::size_t i = 0; i < n; i += Bpp) {
      __m128i b = load(prev + i);
      // The 16-bit lanes keep the carry of a + b: 255 + 254 halves to 254, which a byte-wide sum
      // would lose.
      a = _mm_and_si128(_mm_add_epi16(load(in + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)), bytes);
      store(out + i, a);
    }
  } else {
    for (std::size_t i = 0; i < n; i += Bpp) {
      __m128i b = load(prev + i);
      __m128i x = load(in + i);
      // |b - c| needs nothing of this row; the rest waits on a.
      __m128i bc = _mm_sub_epi16(b, c);
      // With p = a + b - c, p - a is b - c, p - b is a - c and p - c is the sum of the two, so p
      // itself is never formed.
      __m128i pa = abs16(bc);
      __m128i ac = _mm_sub_epi16(a, c);
      __m128i pb = abs16(ac);
      __m128i pc = abs16(_mm_add_epi16(bc, ac));
      __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
      // On a tie both masks may be set; use_a is applied last and wins, then use_b, the same order
      // as in paeth.
      __m128i use_a = _mm_cmpeq_epi16(pa, smallest), use_b = _mm_cmpeq_epi16(pb, smallest);
      __m128i b_or_c = _mm_or_si128(_mm_and_si128(use_b, b), _mm_andnot_si128(use_b, c));
      __m128i pred = _mm_or_si128(_mm_and_si128(use_a, a), _mm_andnot_si128(use_a, b_or_c));
      a = _mm_and_si128(_mm_add_epi16(x, pred), bytes);
      store(out + i, a);
      // The pixel above this one is above-left of the next.
      c = b;
    }
  }
#else
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t a = i >= Bpp ? out[i - Bpp] : 0;
    if (filter == 1) out[i] = static_cast<std::uint8_t>(in[i] + a);
    else if (filter == 3) out[i] = static_cast<std::uint8_t>(in[i] + ((a + prev[i]) >> 1));
    else out[i] = static_cast<std::uint8_t>(in[i] + paeth(a, prev[i], i >= Bpp ? prev[i - Bpp] : 0));
  }
#endif
}

// `prev` is the unfiltered row above, zeros for the first. Filters 0 and 2 do not depend on the
// pixel before and are finished here. Any value other than 0 to 3 would be treated as Paeth, so
// png_one_call rejects types above 4 beforehand.
void unfilter(int filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t n,
              std::size_t bpp) {
  switch (filter) {
    case 0: std::memcpy(out, in, n); return;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
      return;
    default: break;
  }
  // RGB and RGBA at 8 and 16 bits have these sizes. Grey and palette rows have a step of 1 and
  // take the byte loop below.
  switch (bpp) {
    case 3: return unfilter_pixels<3>(filter, in, out, prev, n);
    case 4: return unfilter_pixels<4>(filter, in, out, prev, n);
    case 6: return unfilter_pixels<6>(filter, in, out, prev, n);
    case 8: return unfilter_pixels<8>(filter, in, out, prev, n);
    default: break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t a = i >= bpp ? out[i - bpp] : 0;
    if (filter == 1) out[i] = static_cast<std::uint8_t>(in[i] + a);
    else if (filter == 3) out[i] = static_cast<std::uint8_t>(in[i] + ((a + prev[i]) >> 1));
    else out[i] = static_cast<std::uint8_t>(in[i] + paeth(a, prev[i], i >= bpp ? prev[i - bpp] : 0));
  }
}

// One unfiltered row to the route's 8-bit pixels.
void convert(const PngFormat& f, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint32_t w = f.width;
  const int d = f.bit_depth;
  // The leftmost sample sits in the highest bits. At depth 2, x = 5 is in byte 1 with a shift of 8
  // - 2 * 2 = 4, so bits 5 and 4 are read.
  auto sample = [&](std::uint32_t x) -> unsigned {  // a packed sample of fewer than 8 bits
    unsigned per = 8u / static_cast<unsigned>(d);
    unsigned shift = 8u - static_cast<unsigned>(d) * (x % per + 1);
    return (in[x / per] >> shift) & ((1u << d) - 1);
  };
  switch (f.colour_type) {
    case 0:
      // A 4-bit 9 becomes 9 * 0x11 = 153 and a 2-bit 2 becomes 2 * 0x55 = 170; the largest value
      // reaches 255 at either depth.
      for (std::uint32_t x = 0; x < w; ++x, out += 3) {
        // libpng widens low depths by repeating their bits.
        unsigned v = d == 8 ? in[x] : d == 4 ? sample(x) * 0x11 : sample(x) * 0x55;
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(v);
      }
      return;
    case 2:
      if (d == 8) {
        std::memcpy(out, in, std::size_t{w} * 3);
      } else {
        // 16-bit samples are stored high byte first, so the even bytes are the high ones, the same
        // choice as libpng's strip_16.
        for (std::size_t i = 0; i < std::size_t{w} * 3; ++i) out[i] = in[i * 2];
      }
      return;
    case 3:
      for (std::uint32_t x = 0; x < w; ++x, out += 3) {
        const std::uint8_t* p = f.palette[d == 8 ? in[x] : sample(x)];
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
      }
      return;
    default:  // 6
      if (d == 8) {
        std::memcpy(out, in, std::size_t{w} * 4);
      } else {
        for (std::size_t i = 0; i < std::size_t{w} * 4; ++i) out[i] = in[i * 2];
      }
      return;
  }
}

}  // namespace

bool png_one_call(Bytes file, std::size_t idat, const PngFormat& f, Shrink* shrink, Load* whole) {
  // The consecutive IDAT chunks, each CRC checked as libpng checks it.
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // data offset, length
  std::size_t total = 0;
  std::size_t pos = idat;
  // 12 bytes are the length, type and CRC of an empty chunk. The first chunk of another type ends
  // the run.
  while (pos + 12 <= file.size() && std::memcmp(&file[pos + 4], "IDAT", 4) == 0) {
    std::size_t length = be32(&file[pos]);
    // The loop condition keeps this subtraction from wrapping.
    if (length > file.size() - pos - 12) return false;
    std::uint32_t crc = libdeflate_crc32(0, &file[pos + 4], length + 4);
    if (crc != be32(&file[pos + 8 + length])) return false;
    parts.emplace_back(pos + 8, length);
    total += length;
    pos += length + 12;
  }
  if (parts.empty()) return false;

  // Samples per pixel as stored: a palette index is one, though it yields three bytes later.
  const unsigned channels = f.colour_type == 0 || f.colour_type == 3 ? 1 : f.colour_type == 2 ? 3 : 4;
  const std::size_t bits = std::size_t{f.width} * channels * static_cast<unsigned>(f.bit_depth);
  // Rows are padded to whole bytes: 5 grey pixels at 2 bits are 10 bits, so 2 bytes. The filter
  // step for them would be 0 and is raised to 1.
  const std::size_t row_bytes = (bits + 7) / 8;
  const std::size_t bpp = std::max<std::size_t>(1, channels * static_cast<unsigned>(f.bit_depth) / 8);
  // Each row has its filter type byte in front.
  const std::size_t expected = (row_bytes + 1) * f.height;

  std::optional<Block> joined;
  const std::uint8_t* in = file.data() + parts[0].first;
  // libdeflate wants its input in one piece. A single chunk is read where it lies; only several
  // are copied together.
  if (parts.size() > 1) {
    joined.emplace(total);
    if (!joined->data()) return false;
    std::size_t at = 0;
    for (auto [offset, length] : parts) {
      std::memcpy(joined->data() + at, file.data() + offset, length);
      at += length;
    }
    in = joined->data();
  }
  // Uninitialised: every byte is written by the inflation or not used
  // (the last row's unfiltering reads a few bytes past it).
  Block rows(expected + 8);
  if (!rows.data()) return false;
  Decompressor dec;
  if (!dec.d) return false;
  std::size_t in_used = 0, out_used = 0;
  // Because out_used is requested, a stream that ends short still counts as success, so the sizes
  // are compared as well. Unused input after the stream is refused too.
  if (libdeflate_zlib_decompress_ex(dec.d, in, total, rows.data(), expected, &in_used, &out_used) !=
          LIBDEFLATE_SUCCESS ||
      in_used != total || out_used != expected)
    return false;
  // The joined compressed copy is no longer needed, so its memory goes back before the rows are
  // made.
  joined.reset();
  // Looked at for all rows in advance, as rows pushed into `shrink` cannot be taken back.
  for (std::uint32_t y = 0; y < f.height; ++y)
    if (rows.data()[(row_bytes + 1) * y] > 4) return false;

  const std::uint32_t out_channels = f.colour_type == 6 ? 4 : 3;
  const std::size_t out_row = std::size_t{f.width} * out_channels;
  if (!shrink) {
    whole->width = f.width;
    whole->height = f.height;
    whole->channels = out_channels;
    whole->data.resize(out_row * f.height);
  }
  // Unfiltered rows in turn: the one being made and the one above it.
  std::vector<std::uint8_t> line[2] = {std::vector<std::uint8_t>(row_bytes + 8, 0),
                                       std::vector<std::uint8_t>(row_bytes + 8, 0)};
  std::uint32_t band_row = 0;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    const std::uint8_t* filtered = rows.data() + (row_bytes + 1) * y;
    // Odd and even rows alternate between the two buffers. Both start as zeros, so row 0 finds the
    // zero row above it that the filters expect, and 8 spare bytes take the wide stores.
    std::uint8_t* row = line[y & 1].data();
    unfilter(filtered[0], filtered + 1, row, line[(y & 1) ^ 1].data(), row_bytes, bpp);
    if (shrink) {
      convert(f, row, shrink->row(band_row));
      if (++band_row == shrink->band_rows()) {
        shrink->push(band_row);
        band_row = 0;
      }
    } else {
      convert(f, row, whole->data.data() + out_row * y);
    }
  }
  // The last band is seldom full; when the height is a multiple of the band, band_row is 0 and
  // nothing is left to push.
  if (shrink && band_row) shrink->push(band_row);
  return true;
}

}  // namespace accel::pixels::detail
