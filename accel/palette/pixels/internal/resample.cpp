// The image package's bicubic resampling, to the bit: its coefficient
// arithmetic in double precision, 22-bit fixed-point weights, 32-bit
// integer accumulation from a half, and a horizontal pass before the
// vertical one. Integer sums do not depend on the order of their terms, so
// the passes are free to walk memory in whatever order is fastest.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "accel/palette/pixels/internal/block.h"
#include "accel/palette/pixels/internal/coefficients.h"
#include "accel/palette/pixels/internal/decoders.h"
#include "accel/palette/pixels/internal/shrink.h"

namespace accel::pixels {
namespace {

constexpr int kPrecisionBits = 22;
constexpr std::int32_t kHalf = 1 << (kPrecisionBits - 1);
// Weights beyond this many per chunk are not kept all at once: a long thin
// image squeezed hard would otherwise need gigabytes of them.
constexpr std::size_t kWeightBudget = std::size_t{1} << 22;
// Input samples a chunk of outputs may span: the eight-row lanes hold
// this many pixels of eight rows as 32-bit values.
constexpr std::uint32_t kSpanBudget = std::uint32_t{1} << 17;

double bicubic(double x) {
  constexpr double a = -0.5;
  if (x < 0.0) x = -x;
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
  if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
  return 0.0;
}

std::int32_t fixed_point(double w) {
  double v = w < 0 ? w * (1 << kPrecisionBits) - 0.5 : w * (1 << kPrecisionBits) + 0.5;
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint8_t clip8(std::int64_t v) {
  if (v >= (std::int64_t{1} << (kPrecisionBits + 8))) return 255;
  if (v <= 0) return 0;
  return static_cast<std::uint8_t>(v >> kPrecisionBits);
}

// The window and weights of each output position along one dimension.
class Filter {
 public:
  Filter(std::uint32_t in, std::uint32_t out) : in_(in) {
    // The image package takes the box edges as single-precision floats.
    scale_ = static_cast<double>(static_cast<float>(in)) / out;
    double filterscale = scale_ < 1.0 ? 1.0 : scale_;
    support_ = 2.0 * filterscale;
    ss_ = 1.0 / filterscale;
  }

  struct Window {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  Window window(std::uint32_t i) const {
    double center = (i + 0.5) * scale_;
    std::int64_t first = static_cast<std::int64_t>(center - support_ + 0.5);
    std::int64_t end = static_cast<std::int64_t>(center + support_ + 0.5);
    first = std::max<std::int64_t>(first, 0);
    end = std::min<std::int64_t>(end, in_);
    Window w;
    w.first = static_cast<std::uint32_t>(first);
    w.count = end > first ? static_cast<std::uint32_t>(end - first) : 0;
    return w;
  }

  // The normalised weight of tap j of output i, given the window sum.
  double raw(std::uint32_t i, const Window& w, std::uint32_t j) const {
    double center = (i + 0.5) * scale_;
    return bicubic((static_cast<double>(static_cast<std::int64_t>(j) + w.first) - center + 0.5) * ss_);
  }
  double total(std::uint32_t i, const Window& w) const {
    double sum = 0.0;
    for (std::uint32_t j = 0; j < w.count; ++j) sum += raw(i, w, j);
    return sum;
  }
  std::int32_t weight(std::uint32_t i, const Window& w, std::uint32_t j, double sum) const {
    double k = raw(i, w, j);
    if (sum != 0.0) k /= sum;
    return fixed_point(k);
  }

  // Fills `out` with the fixed-point weights of output i; true when a
  // 32-bit sum of 8-bit samples times them cannot overflow.
  // Each tap's filter value is taken once, as the image package takes it.
  bool weights(std::uint32_t i, const Window& w, std::int32_t* out) const {
    thread_local std::vector<double> taps;
    taps.resize(w.count);
    double sum = 0.0;
    for (std::uint32_t j = 0; j < w.count; ++j) sum += taps[j] = raw(i, w, j);
    std::int64_t magnitude = 0;
    for (std::uint32_t j = 0; j < w.count; ++j) {
      out[j] = fixed_point(sum != 0.0 ? taps[j] / sum : taps[j]);
      magnitude += out[j] < 0 ? -std::int64_t{out[j]} : std::int64_t{out[j]};
    }
    return magnitude * 255 + kHalf <= std::numeric_limits<std::int32_t>::max();
  }

 private:
  std::uint32_t in_;
  double scale_;
  double support_;
  double ss_;
};

template <class Acc, int C>
void dot_row(const std::uint8_t* in, const std::int32_t* k, std::uint32_t count, std::uint8_t* out) {
  Acc s[C];
  for (int c = 0; c < C; ++c) s[c] = kHalf;
  for (std::uint32_t j = 0; j < count; ++j, in += C) {
    Acc w = k[j];
    for (int c = 0; c < C; ++c) s[c] += static_cast<Acc>(in[c]) * w;
  }
  for (int c = 0; c < C; ++c) out[c] = clip8(s[c]);
}

void dot(const std::uint8_t* in, const std::int32_t* k, std::uint32_t count, std::uint32_t channels,
         bool narrow, std::uint8_t* out) {
  if (channels == 3) {
    narrow ? dot_row<std::int32_t, 3>(in, k, count, out) : dot_row<std::int64_t, 3>(in, k, count, out);
  } else if (channels == 4) {
    narrow ? dot_row<std::int32_t, 4>(in, k, count, out) : dot_row<std::int64_t, 4>(in, k, count, out);
  } else {
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::int64_t s = kHalf;
      for (std::uint32_t j = 0; j < count; ++j) s += std::int64_t{in[j * channels + c]} * k[j];
      out[c] = clip8(s);
    }
  }
}

// Rows are produced on demand so that a premultiplied copy of a large
// image never has to exist.
using RowSource = const std::uint8_t* (*)(const void* ctx, std::uint32_t y, std::uint8_t* scratch);

struct Plain {
  const std::uint8_t* data;
  std::size_t stride;
};
const std::uint8_t* plain_row(const void* ctx, std::uint32_t y, std::uint8_t*) {
  auto* p = static_cast<const Plain*>(ctx);
  return p->data + p->stride * y;
}

std::uint8_t muldiv255(unsigned a, unsigned b) {
  unsigned t = a * b + 128;
  return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

void premultiply_row(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
    unsigned a = in[3];
    out[0] = muldiv255(in[0], a);
    out[1] = muldiv255(in[1], a);
    out[2] = muldiv255(in[2], a);
    out[3] = in[3];
  }
}
const std::uint8_t* premultiplied_row(const void* ctx, std::uint32_t y, std::uint8_t* scratch) {
  auto* p = static_cast<const Plain*>(ctx);
  premultiply_row(p->data + p->stride * y, scratch, static_cast<std::uint32_t>(p->stride / 4));
  return scratch;
}

// Eight rows side by side: the same weights apply to every row, so one
// vector lane per row turns each tap into a single multiply-add per
// channel. `lanes` holds sample i of row r at i * kLanes + r.
constexpr std::uint32_t kLanes = 8;
using Lanes = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
void transpose(const std::uint8_t* const* rows, std::uint32_t block, std::size_t from, std::size_t span,
               std::int32_t* lanes) {
  if (block == kLanes) {
    const std::uint8_t* r0 = rows[0] + from;
    const std::uint8_t* r1 = rows[1] + from;
    const std::uint8_t* r2 = rows[2] + from;
    const std::uint8_t* r3 = rows[3] + from;
    const std::uint8_t* r4 = rows[4] + from;
    const std::uint8_t* r5 = rows[5] + from;
    const std::uint8_t* r6 = rows[6] + from;
    const std::uint8_t* r7 = rows[7] + from;
    for (std::size_t i = 0; i < span; ++i, lanes += kLanes) {
      lanes[0] = r0[i];
      lanes[1] = r1[i];
      lanes[2] = r2[i];
      lanes[3] = r3[i];
      lanes[4] = r4[i];
      lanes[5] = r5[i];
      lanes[6] = r6[i];
      lanes[7] = r7[i];
    }
    return;
  }
  for (std::size_t i = 0; i < span; ++i, lanes += kLanes)
    for (std::uint32_t r = 0; r < kLanes; ++r) lanes[r] = r < block ? rows[r][from + i] : 0;
}

// Built for AVX2 where the processor has it, chosen when the program loads.
[[gnu::target_clones("avx2", "default")]]
void taps_block(const std::int32_t* lanes, const std::int32_t* k, std::uint32_t count, std::uint32_t channels,
                std::int32_t (*acc)[kLanes]) {
  Lanes a[4];
  for (auto& v : a)
    for (std::uint32_t r = 0; r < kLanes; ++r) v[r] = kHalf;
  for (std::uint32_t j = 0; j < count; ++j) {
    std::int32_t w = k[j];
    const std::int32_t* p = lanes + std::size_t{j} * channels * kLanes;
    for (std::uint32_t c = 0; c < channels; ++c) {
      Lanes v;
      std::memcpy(&v, p + c * kLanes, sizeof v);
      a[c] += v * w;
    }
  }
  for (std::uint32_t c = 0; c < channels; ++c) std::memcpy(acc[c], &a[c], sizeof a[c]);
}

[[gnu::target_clones("avx2", "default")]]
void mac_row(std::int32_t* acc, const std::uint8_t* row, std::size_t n, std::int32_t w) {
  for (std::size_t i = 0; i < n; ++i) acc[i] += row[i] * w;
}

std::vector<std::uint8_t> horizontal(RowSource source, const void* ctx, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t channels,
                                     std::uint32_t new_width) {
  Filter f(width, new_width);
  std::size_t out_stride = std::size_t{new_width} * channels;
  std::vector<std::uint8_t> out(out_stride * height);
  std::vector<std::uint8_t> scratch(std::size_t{width} * channels);
  std::vector<std::int32_t> k;
  std::vector<Filter::Window> windows;
  std::vector<std::size_t> offsets;
  std::vector<char> narrow;

  // Outputs over huge windows (a hard squeeze of a long, thin image) keep
  // no weights: every row is fetched once and its weights are made tap
  // by tap, so the work stays a small multiple of the pixel count.
  std::vector<std::uint32_t> huge;
  std::vector<double> huge_sums;
  for (std::uint32_t x = 0; x < new_width; ++x) {
    Filter::Window w = f.window(x);
    if (w.count > kSpanBudget) {
      huge.push_back(x);
      huge_sums.push_back(f.total(x, w));
    }
  }
  if (!huge.empty()) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = source(ctx, y, scratch.data());
      for (std::size_t n = 0; n < huge.size(); ++n) {
        std::uint32_t x = huge[n];
        Filter::Window w = f.window(x);
        std::int64_t acc[4] = {kHalf, kHalf, kHalf, kHalf};
        std::vector<std::int64_t> wide;
        std::int64_t* a = acc;
        if (channels > 4) {
          wide.assign(channels, kHalf);
          a = wide.data();
        }
        const std::uint8_t* in = row + std::size_t{w.first} * channels;
        for (std::uint32_t j = 0; j < w.count; ++j, in += channels) {
          std::int64_t kj = f.weight(x, w, j, huge_sums[n]);
          if (kj == 0) continue;
          for (std::uint32_t c = 0; c < channels; ++c) a[c] += in[c] * kj;
        }
        for (std::uint32_t c = 0; c < channels; ++c) out[out_stride * y + std::size_t{x} * channels + c] = clip8(a[c]);
      }
    }
  }

  std::uint32_t x0 = 0;
  while (x0 < new_width) {
    if (f.window(x0).count > kSpanBudget) {
      ++x0;
      continue;
    }
    // As many outputs as the weight budget holds, over every row.
    windows.clear();
    offsets.clear();
    narrow.clear();
    std::size_t used = 0;
    std::uint32_t x1 = x0;
    while (x1 < new_width) {
      Filter::Window w = f.window(x1);
      if (w.count > kSpanBudget ||
          (x1 > x0 && (used + w.count > kWeightBudget || w.first + w.count - windows.front().first > kSpanBudget)))
        break;
      windows.push_back(w);
      offsets.push_back(used);
      used += w.count;
      ++x1;
    }
    k.resize(used);
    for (std::uint32_t x = x0; x < x1; ++x)
      narrow.push_back(f.weights(x, windows[x - x0], k.data() + offsets[x - x0]) ? 1 : 0);
    if (channels == 3 || channels == 4) {
      std::uint32_t lo = windows.front().first;
      std::uint32_t hi = lo;
      for (const Filter::Window& w : windows) hi = std::max(hi, w.first + w.count);
      std::size_t span = std::size_t{hi - lo} * channels;
      std::vector<std::int32_t> lanes(span * kLanes);
      std::vector<std::uint8_t> rows(std::size_t{width} * channels * kLanes);
      for (std::uint32_t y0 = 0; y0 < height; y0 += kLanes) {
        std::uint32_t block = std::min<std::uint32_t>(kLanes, height - y0);
        const std::uint8_t* src[kLanes];
        for (std::uint32_t r = 0; r < block; ++r)
          src[r] = source(ctx, y0 + r, rows.data() + std::size_t{width} * channels * r);
        transpose(src, block, std::size_t{lo} * channels, span, lanes.data());
        for (std::uint32_t x = x0; x < x1; ++x) {
          const Filter::Window& w = windows[x - x0];
          const std::int32_t* kx = k.data() + offsets[x - x0];
          if (narrow[x - x0]) {
            std::int32_t acc[4][kLanes];
            taps_block(lanes.data() + std::size_t{w.first - lo} * channels * kLanes, kx, w.count, channels, acc);
            for (std::uint32_t r = 0; r < block; ++r)
              for (std::uint32_t c = 0; c < channels; ++c)
                out[out_stride * (y0 + r) + std::size_t{x} * channels + c] = clip8(acc[c][r]);
          } else {
            for (std::uint32_t r = 0; r < block; ++r)
              dot(src[r] + std::size_t{w.first} * channels, kx, w.count, channels, false,
                  out.data() + out_stride * (y0 + r) + std::size_t{x} * channels);
          }
        }
      }
      x0 = x1;
      continue;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = source(ctx, y, scratch.data());
      std::uint8_t* o = out.data() + out_stride * y;
      for (std::uint32_t x = x0; x < x1; ++x) {
        const Filter::Window& w = windows[x - x0];
        dot(row + std::size_t{w.first} * channels, k.data() + offsets[x - x0], w.count, channels,
            narrow[x - x0] != 0, o + std::size_t{x} * channels);
      }
    }
    x0 = x1;
  }
  return out;
}

std::vector<std::uint8_t> vertical(RowSource source, const void* ctx, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t channels,
                                   std::uint32_t new_height) {
  Filter f(height, new_height);
  std::size_t stride = std::size_t{width} * channels;
  std::vector<std::uint8_t> out(stride * new_height);
  std::vector<std::uint8_t> scratch(stride);
  std::vector<std::int64_t> acc(stride);
  std::vector<std::int32_t> acc32(stride);
  std::vector<std::int32_t> k;
  for (std::uint32_t y = 0; y < new_height; ++y) {
    Filter::Window w = f.window(y);
    std::uint8_t* o = out.data() + stride * y;
    if (w.count <= kWeightBudget) {
      k.resize(w.count);
      if (f.weights(y, w, k.data())) {
        std::fill(acc32.begin(), acc32.end(), kHalf);
        for (std::uint32_t j = 0; j < w.count; ++j)
          if (k[j] != 0) mac_row(acc32.data(), source(ctx, w.first + j, scratch.data()), stride, k[j]);
        for (std::size_t i = 0; i < stride; ++i) o[i] = clip8(acc32[i]);
        continue;
      }
    }
    // A window too long to keep, or weights whose sums could leave 32
    // bits: weight by weight, in 64 bits.
    double sum = f.total(y, w);
    std::fill(acc.begin(), acc.end(), kHalf);
    for (std::uint32_t j = 0; j < w.count; ++j) {
      std::int64_t kj = f.weight(y, w, j, sum);
      if (kj == 0) continue;
      const std::uint8_t* row = source(ctx, w.first + j, scratch.data());
      for (std::size_t i = 0; i < stride; ++i) acc[i] += row[i] * kj;
    }
    for (std::size_t i = 0; i < stride; ++i) o[i] = clip8(acc[i]);
  }
  return out;
}

void unpremultiply(std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
    unsigned a = data[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) data[i + c] = static_cast<std::uint8_t>(std::min(255u, data[i + c] * 255u / a));
  }
}

// A break is a byte of one of the rows that differs from the byte `step`
// further on: pixels first to last of a row are all alike exactly where
// bytes step x first to step x last (not included) hold no break.
// Artwork is mostly flat fields, and a window over a field needs no
// multiply-add: its sum is the colour times the sum of the weights.
//
// A break in bytes [from, to) of the rows, or `to` where there is none;
// `clean` is where the bytes known to hold none end.
std::size_t scan_breaks_plain(const std::uint8_t* const* rows, std::uint32_t nrows, std::uint32_t step,
                              std::size_t from, std::size_t to, std::size_t* clean) {
  for (std::size_t i = from; i < to; ++i)
    for (std::uint32_t r = 0; r < nrows; ++r)
      if (rows[r][i] != rows[r][i + step]) {
        *clean = i;
        return i;
      }
  *clean = to;
  return to;
}

// The outputs of a window that is one colour in each of the rows: that
// colour times the window's sum of weights, from a half, clipped. (The
// same as clip8: a shift of a sum from 2^30 up is at least 256, of one not
// above 0 at most 0.)
template <int C>
void flat_put_rows(const std::uint8_t* const* src, std::uint32_t rows, std::size_t at, std::int32_t sum,
                   std::uint8_t* out, std::size_t stride) {
  for (std::uint32_t r = 0; r < rows; ++r, out += stride)
    for (int c = 0; c < C; ++c)
      out[c] = static_cast<std::uint8_t>(std::clamp((src[r][at + c] * sum + kHalf) >> kPrecisionBits, 0, 255));
}

using FlatPut = void (*)(const std::uint8_t* const*, std::uint32_t, std::size_t, std::int32_t, std::uint8_t*,
                         std::size_t);
FlatPut flat_puts(std::uint32_t channels) { return channels == 3 ? flat_put_rows<3> : flat_put_rows<4>; }

#if defined(__x86_64__)
// Which processors run the AVX2 forms, asked once.
bool avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// As scan_breaks_plain, 32 bytes at a time: the first row alone, as in a
// block that is not flat it mostly shows a break at once, then the
// differences of the other rows together.
// `n` is how many bytes from the first have a byte `step` further on.
[[gnu::target("avx2")]] std::size_t scan_breaks_avx2(const std::uint8_t* const* rows, std::uint32_t nrows,
                                                     std::size_t n, std::uint32_t step, std::size_t from,
                                                     std::size_t to, std::size_t* clean) {
  std::size_t c = from;
  for (; c < to && c + 32 <= n; c += 32) {
    const std::uint32_t keep = to - c >= 32 ? ~0u : (1u << (to - c)) - 1;
    __m256i d = _mm256_xor_si256(load32(rows[0] + c), load32(rows[0] + c + step));
    std::uint32_t m = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, _mm256_setzero_si256())));
    if (!(m & keep) && nrows > 1) {
      for (std::uint32_t r = 1; r < nrows; ++r)
        d = _mm256_or_si256(d, _mm256_xor_si256(load32(rows[r] + c), load32(rows[r] + c + step)));
      m = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, _mm256_setzero_si256())));
    }
    m &= keep;
    if (m) {
      *clean = c;
      return c + static_cast<std::size_t>(__builtin_ctz(m));
    }
  }
  if (c >= to) {
    *clean = to;
    return to;
  }
  return scan_breaks_plain(rows, nrows, step, c, to, clean);
}
#endif

// Whether the block's rows hold no break in bytes [from, to), asked window
// by window from left to right: what one answer scanned is kept (the bytes
// found clean, and the break found), so that overlapping windows scan each
// byte of a field once and a window over an edge stops at the edge.
class Breaks {
 public:
  Breaks(const std::uint8_t* const* rows, std::uint32_t nrows, std::size_t n, std::uint32_t step, bool wide)
      : rows_(rows), nrows_(nrows), n_(n), step_(step), wide_(wide) {}

  bool none(std::size_t from, std::size_t to) {
    if (from >= to) return true;
    if (found_ >= from && found_ < to) return false;
    // Where the last window had a break the image is busy, and a break
    // near this window's right end also answers the next few windows,
    // which overlap it there: those bytes are looked at first.
    if (busy_ && to - from > kProbe) {
      std::size_t ignored = 0;
      const std::size_t b = scan(to - kProbe, to, &ignored);
      if (b != to) {
        found_ = b;
        return false;
      }
    }
    std::size_t at = from;
    if (from >= clean_from_ && from <= clean_to_) at = clean_to_;
    else clean_from_ = from;
    if (at >= to) return true;
    std::size_t clean = to;
    const std::size_t b = scan(at, to, &clean);
    clean_to_ = clean;
    busy_ = b != to;
    if (b == to) return true;
    found_ = b;
    return false;
  }

 private:
  const std::uint8_t* const* rows_;
  std::uint32_t nrows_;
  std::size_t n_;
  std::uint32_t step_;
  bool wide_;
  static constexpr std::size_t kProbe = 32;

  std::size_t scan(std::size_t from, std::size_t to, std::size_t* clean) const {
#if defined(__x86_64__)
    return wide_ ? scan_breaks_avx2(rows_, nrows_, n_, step_, from, to, clean)
                 : scan_breaks_plain(rows_, nrows_, step_, from, to, clean);
#else
    return scan_breaks_plain(rows_, nrows_, step_, from, to, clean);
#endif
  }

  // Bytes [clean_from_, clean_to_) hold no break; byte found_ is one.
  std::size_t clean_from_ = 0, clean_to_ = 0;
  std::size_t found_ = std::numeric_limits<std::size_t>::max();
  // The last full scan found a break.
  bool busy_ = false;
};

#if defined(__x86_64__)
// Sixteen samples of the eight rows at a time: rows r and r + 4 share a
// register (one per 128-bit half), so each unpack does the work of two,
// and one permutation joins a sample's rows 0-3 and 4-7.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i two_rows(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

[[gnu::target("avx2")]] std::size_t transpose_bytes_avx2(const std::uint8_t* const* rows, std::size_t span,
                                                         std::uint8_t* lanes) {
  std::size_t i = 0;
  const __m256i join = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (; i + 16 <= span; i += 16, lanes += 16 * kLanes) {
    const __m256i y0 = two_rows(rows[0] + i, rows[4] + i), y1 = two_rows(rows[1] + i, rows[5] + i);
    const __m256i y2 = two_rows(rows[2] + i, rows[6] + i), y3 = two_rows(rows[3] + i, rows[7] + i);
    const __m256i a0 = _mm256_unpacklo_epi8(y0, y1), a1 = _mm256_unpackhi_epi8(y0, y1);
    const __m256i a2 = _mm256_unpacklo_epi8(y2, y3), a3 = _mm256_unpackhi_epi8(y2, y3);
    const __m256i q[4] = {_mm256_unpacklo_epi16(a0, a2), _mm256_unpackhi_epi16(a0, a2),
                          _mm256_unpacklo_epi16(a1, a3), _mm256_unpackhi_epi16(a1, a3)};
    for (int n = 0; n < 4; ++n)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + n * 32), _mm256_permutevar8x32_epi32(q[n], join));
  }
  return i;
}
#endif

// Eight rows of bytes side by side, sample i of row r at i * kLanes + r:
// a quarter of the memory of 32-bit lanes, widened only as each tap
// reads them.
void transpose_bytes(const std::uint8_t* const* rows, std::size_t span, std::uint8_t* lanes) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (avx2()) {
    i = transpose_bytes_avx2(rows, span, lanes);
    lanes += i * kLanes;
  }
#endif
#if defined(__SSE2__)
  for (; i + 8 <= span; i += 8, lanes += 8 * kLanes) {
    auto load = [&](int r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + i)); };
    const __m128i a0 = _mm_unpacklo_epi8(load(0), load(1)), a1 = _mm_unpacklo_epi8(load(2), load(3));
    const __m128i a2 = _mm_unpacklo_epi8(load(4), load(5)), a3 = _mm_unpacklo_epi8(load(6), load(7));
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_unpacklo_epi32(b0, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 16), _mm_unpackhi_epi32(b0, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 32), _mm_unpacklo_epi32(b1, b3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 48), _mm_unpackhi_epi32(b1, b3));
  }
#endif
  for (; i < span; ++i, lanes += kLanes)
    for (std::uint32_t r = 0; r < kLanes; ++r) lanes[r] = rows[r][i];
}

// Each tap widens its eight bytes per channel and adds them times its
// weight.
template <int C>
void byte_taps_plain(const std::uint8_t* lanes, const std::int32_t* k, std::uint32_t count,
                     std::int32_t (*acc)[kLanes]) {
  for (int c = 0; c < C; ++c)
    for (std::uint32_t r = 0; r < kLanes; ++r) acc[c][r] = kHalf;
  for (std::uint32_t j = 0; j < count; ++j, lanes += C * kLanes)
    for (int c = 0; c < C; ++c)
      for (std::uint32_t r = 0; r < kLanes; ++r) acc[c][r] += lanes[c * kLanes + r] * k[j];
}

#if defined(__x86_64__)
// Eight rows' sums of one output, still in their lanes, clipped and stored
// into their rows straight from the registers: shifted down (the low bits
// are the fraction), narrowed with saturation to 16 bits and then to
// 0..255, which is the clamp of put_clipped_rows. One row's channels end up
// side by side and go out in one store; where the row's next output is
// still to come, a four-byte store of three channels is safe, as that
// output overwrites the fourth byte.
template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline void put_sums_avx2(__m256i (&a)[C], std::uint32_t rows,
                                                                       std::uint8_t* out, std::size_t stride,
                                                                       bool more_in_row) {
  for (auto& v : a) v = _mm256_srai_epi32(v, kPrecisionBits);
  // Per 128-bit half (rows 0-3, rows 4-7): channel 0 of four rows, then
  // channels 1, 2 and 3 (for three channels, channel 2 twice).
  const __m256i low = _mm256_packs_epi32(a[0], a[1]);
  const __m256i high = _mm256_packs_epi32(a[2], a[C - 1]);
  const __m256i by_row = _mm256_shuffle_epi8(
      _mm256_packus_epi16(low, high),
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14,
                       3, 7, 11, 15));
  if (rows == kLanes && (C == 4 || more_in_row)) {
    // A whole block, as most are: each row's four bytes straight from the
    // register.
    const __m128i lo = _mm256_castsi256_si128(by_row), hi = _mm256_extracti128_si256(by_row, 1);
    const auto put = [](std::uint8_t* at, std::int32_t v) { std::memcpy(at, &v, 4); };
    put(out, _mm_cvtsi128_si32(lo));
    put(out + stride, _mm_extract_epi32(lo, 1));
    put(out + 2 * stride, _mm_extract_epi32(lo, 2));
    put(out + 3 * stride, _mm_extract_epi32(lo, 3));
    put(out + 4 * stride, _mm_cvtsi128_si32(hi));
    put(out + 5 * stride, _mm_extract_epi32(hi, 1));
    put(out + 6 * stride, _mm_extract_epi32(hi, 2));
    put(out + 7 * stride, _mm_extract_epi32(hi, 3));
    return;
  }
  alignas(32) std::uint8_t bytes[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), by_row);
  if (C == 4 || more_in_row) {
    for (std::uint32_t r = 0; r < rows; ++r, out += stride) std::memcpy(out, bytes + 4 * r, 4);
  } else {
    for (std::uint32_t r = 0; r < rows; ++r, out += stride) std::memcpy(out, bytes + 4 * r, 3);
  }
}

// Two taps at once, by multiply-add of 16-bit pairs: the pair lanes hold,
// per pixel pair and channel, the eight rows' two bytes side by side. A
// pair whose weights both fit 16 bits is one 16-bit weight pair, one
// multiply-add; any other weight k = hi * 2^15 + lo (lo in 0..32767) is
// two, one multiply-add each. The sums wrap as the 32-bit ones would, and
// a narrow window's total fits 32 bits, so hi * 2^15 + lo + half is its sum
// to the bit. A shrink's weights are wide only near the window's centre:
// the window is its `head` short pairs, then `mid` split ones (two weights
// each), then the short rest.
//
// The loop is what limits this pass, not the multiply-adds: short pairs go
// two at a time into two sets of sums, and each sum is a variable of its
// own, added to in place. Kept in an array, or added to by the intrinsic,
// the compiler gave every tap a register copy of its sum, and the copies
// took as long as the taps.
template <int C>
struct PairSums {
  __m256i s0, s1, s2, s3;

  // Each channel's pair bytes times the weight pair.
  [[gnu::target("avx2"), gnu::always_inline]] void add(const std::uint8_t* pairs, __m256i w) {
    into(s0, tap(pairs, 0, w));
    into(s1, tap(pairs, 1, w));
    into(s2, tap(pairs, 2, w));
    if constexpr (C == 4) into(s3, tap(pairs, 3, w));
  }
  [[gnu::target("avx2"), gnu::always_inline]] static void into(__m256i& sum, __m256i x) {
    asm("vpaddd %1, %0, %0" : "+x"(sum) : "x"(x));
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i tap(const std::uint8_t* pairs, int c, __m256i w) {
    return _mm256_madd_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + c * 2 * kLanes))), w);
  }
};

// `n` short pairs, two at a time into the two sets of sums.
template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline void short_pairs(const std::uint8_t*& pairs, const std::int32_t*& w,
                                                                     std::uint32_t n, PairSums<C>& a, PairSums<C>& b) {
  constexpr std::size_t kStep = std::size_t{C} * 2 * kLanes;
  for (; n >= 2; n -= 2, pairs += 2 * kStep, w += 2) {
    a.add(pairs, _mm256_set1_epi32(w[0]));
    b.add(pairs + kStep, _mm256_set1_epi32(w[1]));
  }
  if (n) {
    a.add(pairs, _mm256_set1_epi32(w[0]));
    pairs += kStep;
    ++w;
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pair_total(__m256i a, __m256i b, __m256i hi) {
  return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(hi, 15), _mm256_add_epi32(a, b)),
                          _mm256_set1_epi32(kHalf));
}

template <int C>
[[gnu::target("avx2")]] void pair_taps_put_avx2(const std::uint8_t* pairs, const std::int32_t* w, std::uint32_t head,
                                                std::uint32_t mid, std::uint32_t count, std::uint32_t rows,
                                                std::uint8_t* out, std::size_t stride, bool more_in_row) {
  constexpr std::size_t kStep = std::size_t{C} * 2 * kLanes;
  PairSums<C> a{}, b{}, hi{};
  short_pairs<C>(pairs, w, head, a, b);
  for (std::uint32_t j = 0; j < mid; ++j, pairs += kStep, w += 2) {
    b.add(pairs, _mm256_set1_epi32(w[0]));
    hi.add(pairs, _mm256_set1_epi32(w[1]));
  }
  short_pairs<C>(pairs, w, count - head - mid, a, b);
  __m256i sum[C];
  sum[0] = pair_total(a.s0, b.s0, hi.s0);
  sum[1] = pair_total(a.s1, b.s1, hi.s1);
  sum[2] = pair_total(a.s2, b.s2, hi.s2);
  if constexpr (C == 4) sum[3] = pair_total(a.s3, b.s3, hi.s3);
  put_sums_avx2<C>(sum, rows, out, stride, more_in_row);
}

// Pixel pairs from the lanes of transpose_bytes: for pair q and channel c,
// the rows' bytes of pixels 2q and 2q + 1 interleaved. `pixels` is even.
template <int C>
[[gnu::target("avx2")]] void pair_lanes_avx2(const std::uint8_t* lanes, std::size_t pixels, std::uint8_t* pairs) {
  constexpr std::size_t kStep = std::size_t{C} * kLanes;
  auto eight = [](const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  for (std::size_t x = 0; x < pixels; x += 2, lanes += 2 * kStep, pairs += 2 * kStep)
    for (int c = 0; c < C; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + c * 2 * kLanes),
                       _mm_unpacklo_epi8(eight(lanes + c * kLanes), eight(lanes + kStep + c * kLanes)));
}

void pair_lanes(const std::uint8_t* lanes, std::size_t pixels, std::uint32_t channels, std::uint8_t* pairs) {
  channels == 3 ? pair_lanes_avx2<3>(lanes, pixels, pairs) : pair_lanes_avx2<4>(lanes, pixels, pairs);
}

// The pair lanes of three-channel rows straight from the rows: within
// each row a shuffle puts the two pixels' bytes of each channel side by
// side as one 16-bit unit, and a transpose of 16-bit units (rows r and
// r + 4 sharing a register, one per half) gathers each unit's eight rows.
// Two pairs at a time; the tail, where a sixteen-byte load would leave the
// row, byte by byte, with a zero pixel after an odd width. Rows of four
// bytes a pixel (the fourth ignored) go the same way: a decoder's
// four-byte output takes it fewer steps to write, and a sixteen-byte load
// then holds four whole pixels.
template <int P>
[[gnu::target("avx2")]] void transpose_pairs3_avx2(const std::uint8_t* const* rows, std::uint32_t width,
                                                   std::uint8_t* pairs) {
  const __m256i units = _mm256_setr_epi8(0, P, 1, P + 1, 2, P + 2, 2 * P, 3 * P, 2 * P + 1, 3 * P + 1, 2 * P + 2,
                                         3 * P + 2, -1, -1, -1, -1, 0, P, 1, P + 1, 2, P + 2, 2 * P, 3 * P, 2 * P + 1,
                                         3 * P + 1, 2 * P + 2, 3 * P + 2, -1, -1, -1, -1);
  // The rows' addresses in registers: as far as the compiler knows, each
  // store into the pairs could change them.
  const std::uint8_t *const r0 = rows[0], *const r1 = rows[1], *const r2 = rows[2], *const r3 = rows[3];
  const std::uint8_t *const r4 = rows[4], *const r5 = rows[5], *const r6 = rows[6], *const r7 = rows[7];
  std::uint32_t x = 0;
  for (; std::size_t{x} * P + 16 <= std::size_t{width} * P; x += 4, pairs += 6 * 2 * kLanes) {
    const std::size_t at = std::size_t{x} * P;
    const __m256i y0 = _mm256_shuffle_epi8(two_rows(r0 + at, r4 + at), units);
    const __m256i y1 = _mm256_shuffle_epi8(two_rows(r1 + at, r5 + at), units);
    const __m256i y2 = _mm256_shuffle_epi8(two_rows(r2 + at, r6 + at), units);
    const __m256i y3 = _mm256_shuffle_epi8(two_rows(r3 + at, r7 + at), units);
    const __m256i t0 = _mm256_unpacklo_epi16(y0, y1), t1 = _mm256_unpackhi_epi16(y0, y1);
    const __m256i t2 = _mm256_unpacklo_epi16(y2, y3), t3 = _mm256_unpackhi_epi16(y2, y3);
    // Units 0 and 1, 2 and 3, 4 and 5 of rows 0-3 (low half) and 4-7.
    const __m256i s[3] = {_mm256_unpacklo_epi32(t0, t2), _mm256_unpackhi_epi32(t0, t2),
                          _mm256_unpacklo_epi32(t1, t3)};
    for (int u = 0; u < 3; ++u)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + u * 32), _mm256_permute4x64_epi64(s[u], 0xd8));
  }
  for (; x < width; x += 2, pairs += 3 * 2 * kLanes)
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t r = 0; r < kLanes; ++r) {
        pairs[(c * kLanes + r) * 2] = rows[r][std::size_t{x} * P + c];
        pairs[(c * kLanes + r) * 2 + 1] = x + 1 < width ? rows[r][std::size_t{x + 1} * P + c] : 0;
      }
}

// A flat window of four-byte pixels, as flat_put_rows: the eight rows'
// first pixels side by side, one lane a row, each channel times the sum
// of the weights and stored as the taps' sums are.
[[gnu::target("avx2")]] void flat_put3x_avx2(const std::uint8_t* const* src, std::size_t at, std::int32_t sum,
                                             std::uint32_t rows, std::uint8_t* out, std::size_t stride,
                                             bool more_in_row) {
  std::int32_t px[kLanes];
  for (std::uint32_t r = 0; r < kLanes; ++r) std::memcpy(&px[r], src[r] + at, 4);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
  const __m256i k = _mm256_set1_epi32(sum), half = _mm256_set1_epi32(kHalf), byte = _mm256_set1_epi32(0xff);
  __m256i a[3];
  for (int c = 0; c < 3; ++c)
    a[c] = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(v, 8 * c), byte), k), half);
  put_sums_avx2<3>(a, rows, out, stride, more_in_row);
}

using PairTapsPut = void (*)(const std::uint8_t*, const std::int32_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint8_t*, std::size_t, bool);

PairTapsPut pair_taps_put(std::uint32_t channels) {
  return channels == 3 ? pair_taps_put_avx2<3> : pair_taps_put_avx2<4>;
}
#endif

using ByteTaps = void (*)(const std::uint8_t*, const std::int32_t*, std::uint32_t, std::int32_t (*)[kLanes]);
ByteTaps byte_taps(std::uint32_t channels) {
  return channels == 3 ? byte_taps_plain<3> : byte_taps_plain<4>;
}

// Eight rows' sums of one output as bytes into their rows: for the
// channel count the compiler knows, without a branch per byte. Sums
// from 2^30 up give 255 and those not above 0 give 0, as in clip8.
template <int C>
void put_clipped_rows(const std::int32_t (*acc)[kLanes], std::uint32_t rows, std::uint8_t* out,
                      std::size_t stride) {
  std::uint8_t bytes[C][kLanes];
  for (int c = 0; c < C; ++c)
    for (std::uint32_t r = 0; r < kLanes; ++r)
      bytes[c][r] = static_cast<std::uint8_t>(std::clamp(acc[c][r] >> kPrecisionBits, 0, 255));
  for (std::uint32_t r = 0; r < rows; ++r, out += stride)
    for (int c = 0; c < C; ++c) out[c] = bytes[c][r];
}

using PutClipped = void (*)(const std::int32_t (*)[kLanes], std::uint32_t, std::uint8_t*, std::size_t);

PutClipped put_clipped(std::uint32_t channels) {
  return channels == 3 ? put_clipped_rows<3> : put_clipped_rows<4>;
}

void check_size(std::uint64_t w, std::uint64_t h) {
  if (!detail::within_limit(w, h)) throw std::length_error("resize: dimensions out of range");
}

}  // namespace

namespace detail {

std::vector<Coefficients> bicubic_coefficients(std::uint32_t in, std::uint32_t out) {
  Filter f(in, out);
  std::vector<Coefficients> entries(out);
  std::vector<std::int32_t> k;
  for (std::uint32_t i = 0; i < out; ++i) {
    Filter::Window w = f.window(i);
    k.assign(w.count, 0);
    (void)f.weights(i, w, k.data());
    entries[i].first = w.first;
    entries[i].weights = k;
  }
  return entries;
}

}  // namespace detail

std::vector<std::uint8_t> pass(std::span<const std::uint8_t> bytes, std::uint32_t width,
                               std::uint32_t height, std::uint32_t channels,
                               std::uint32_t new_length, Direction direction) {
  if (channels == 0 || bytes.size() < std::size_t{width} * height * channels)
    throw std::length_error("pass: fewer bytes than width x height x channels");
  if (direction == Direction::Horizontal) check_size(new_length, height);
  else check_size(width, new_length);
  Plain src{bytes.data(), std::size_t{width} * channels};
  return direction == Direction::Horizontal
             ? horizontal(plain_row, &src, width, height, channels, new_length)
             : vertical(plain_row, &src, width, height, channels, new_length);
}

Load resize(const Load& load, std::uint64_t new_width, std::uint64_t new_height) {
  check_size(new_width, new_height);
  if (load.data.size() < std::size_t{load.width} * load.height * load.channels || load.channels == 0)
    throw std::length_error("resize: fewer bytes than width x height x channels");
  Load out;
  out.channels = load.channels;
  out.palette_warning = load.palette_warning;
  out.width = static_cast<std::uint32_t>(new_width);
  out.height = static_cast<std::uint32_t>(new_height);
  // The same size is a copy, without the premultiplication round trip.
  if (new_width == load.width && new_height == load.height) {
    out.data = load.data;
    return out;
  }
  bool alpha = load.channels == 4;
  std::size_t stride = std::size_t{load.width} * load.channels;
  Plain src{load.data.data(), stride};
  std::vector<std::uint8_t> data;
  std::uint32_t w = load.width;
  if (new_width != load.width) {
    data = horizontal(alpha ? premultiplied_row : plain_row, &src, load.width, load.height, load.channels,
                      out.width);
    w = out.width;
    if (new_height != load.height) {
      Plain mid{data.data(), std::size_t{w} * load.channels};
      data = vertical(plain_row, &mid, w, load.height, load.channels, out.height);
    }
  } else {
    data = vertical(alpha ? premultiplied_row : plain_row, &src, load.width, load.height, load.channels,
                    out.height);
  }
  if (alpha) unpremultiply(data);
  out.data = std::move(data);
  return out;
}

namespace {

// acc[i] += a[i] * ka + b[i] * kb: two rows into one output row's sums.
// With AVX2 a pair of rows' bytes goes through one multiply-add of 16-bit
// pairs, each weight in its low 15 bits and the rest; the sums wrap as the
// row-by-row ones would not, but their totals are the same (the shrink
// keeps to weights whose every output sum fits 32 bits).
void mac_rows_plain(std::int32_t* acc, const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::int32_t ka,
                    std::int32_t kb) {
  for (std::size_t i = 0; i < n; ++i)
    acc[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc[i]) +
                                       static_cast<std::uint32_t>(a[i]) * static_cast<std::uint32_t>(ka) +
                                       static_cast<std::uint32_t>(b[i]) * static_cast<std::uint32_t>(kb));
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void mac_rows_avx2(std::int32_t* acc, const std::uint8_t* a, const std::uint8_t* b,
                                           std::size_t n, std::int32_t ka, std::int32_t kb) {
  // Each weight as (its low 15 bits, the rest), both rows' side by side.
  const auto both = [](std::int32_t x, std::int32_t y) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(x) & 0xffffu) | (static_cast<std::uint32_t>(y) << 16));
  };
  const __m256i low = _mm256_set1_epi32(both(ka & 0x7fff, kb & 0x7fff));
  const __m256i high = _mm256_set1_epi32(both(ka >> 15, kb >> 15));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m256i p0 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb));
    const __m256i p1 = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(va, vb));
    const __m256i s0 = _mm256_add_epi32(_mm256_madd_epi16(p0, low), _mm256_slli_epi32(_mm256_madd_epi16(p0, high), 15));
    const __m256i s1 = _mm256_add_epi32(_mm256_madd_epi16(p1, low), _mm256_slli_epi32(_mm256_madd_epi16(p1, high), 15));
    __m256i* at = reinterpret_cast<__m256i*>(acc + i);
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), s0));
    _mm256_storeu_si256(at + 1, _mm256_add_epi32(_mm256_loadu_si256(at + 1), s1));
  }
  mac_rows_plain(acc + i, a + i, b + i, n - i, ka, kb);
}
#endif

void mac_rows(std::int32_t* acc, const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::int32_t ka,
              std::int32_t kb) {
#if defined(__x86_64__)
  if (avx2()) {
    mac_rows_avx2(acc, a, b, n, ka, kb);
    return;
  }
#endif
  mac_rows_plain(acc, a, b, n, ka, kb);
}

}  // namespace

namespace detail {

struct Shrink::Impl {
  // Bands of two lane blocks, resampled on the decoding thread as soon as
  // they are decoded, while their rows are still in its cache. On a
  // thread of its own the pass finished sooner, but every row then had to
  // cross to another processor's cache and back, and both threads slept
  // and woke for every band: that cost more processor time than the pass
  // itself saved in waiting.
  static constexpr std::uint32_t kBandRows = 2 * kLanes;

  Impl(std::uint32_t w, std::uint32_t h, std::uint32_t c, std::uint32_t b, std::uint32_t nw, std::uint32_t nh,
       std::pmr::memory_resource* m)
      : width(w), height(h), channels(c), pixel(b), new_width(nw), new_height(nh), filter(w, nw), vfilter(h, nh),
        memory(m), windows(m), offsets(m), k(m), narrow(m), k_sum(m), vwindows(m), voffsets(m), vk(m), sums(m)
#if defined(__x86_64__)
        ,
        pair_k(m), pair_offsets(m), pair_counts(m), pair_heads(m), pair_mids(m)
#endif
  {
  }
  ~Impl() {
    if (storage) memory->deallocate(storage, storage_size, kStorageAlign);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // `pixel` bytes a pixel in the rows pushed: the channels, or four for
  // three channels and an ignored byte.
  std::uint32_t width, height, channels, pixel, new_width, new_height;
  Filter filter, vfilter;
  std::pmr::memory_resource* memory;
  std::pmr::vector<Filter::Window> windows;
  std::pmr::vector<std::size_t> offsets;
  std::pmr::vector<std::int32_t> k;
  std::pmr::vector<char> narrow;
  // Each output's sum of weights.
  std::pmr::vector<std::int32_t> k_sum;
  // The lanes, the band and the band's narrow rows in one allocation:
  // each is written before it is read. A few hundred kilobytes: in memory
  // lent for the decode where there is some, else in plain pages (a huge
  // page of its own would be cheaper to fault in only where the kernel has
  // one free, and where it has none, asking for one makes the fault wait
  // for reclaim and compaction).
  struct Area {
    std::uint8_t* p = nullptr;
    std::uint8_t* data() const { return p; }
  };
  static constexpr std::size_t kStorageAlign = 64;
  std::uint8_t* storage = nullptr;
  std::size_t storage_size = 0;
  Area lanes, mid, band;
  std::size_t stride = 0;
  std::uint32_t next_row = 0;
  // The vertical pass row by row as the narrow rows come: each output row
  // sums into its accumulators from its window's first row to its last,
  // in a ring of as many as are ever open at once. With the height kept,
  // the narrow rows are the output and go there straight.
  std::vector<std::uint8_t> image;
  std::pmr::vector<Filter::Window> vwindows;
  std::pmr::vector<std::size_t> voffsets;
  std::pmr::vector<std::int32_t> vk;
  std::pmr::vector<std::int32_t> sums;
  std::uint32_t ring = 0;
  // Blocks left before flat windows are looked for again.
  static constexpr std::uint32_t kSkippedLooks = 3, kMostSkipped = 15;
  std::uint32_t skip_looks = 0, next_skip = kSkippedLooks;
  std::uint32_t opened = 0, closed = 0;

  // The windows and weights of outputs 0 to n - 1 of f, one after another
  // in k; false where they pass the weight budget.
  static bool lay_out(const Filter& f, std::uint32_t n, std::pmr::vector<Filter::Window>& windows,
                      std::pmr::vector<std::size_t>& offsets, std::pmr::vector<std::int32_t>& k,
                      std::pmr::vector<char>& narrow) {
    windows.reserve(n);
    offsets.reserve(n);
    narrow.reserve(n);
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const Filter::Window w = f.window(i);
      windows.push_back(w);
      offsets.push_back(used);
      used += w.count;
      if (used > kWeightBudget) return false;
    }
    k.resize(used);
    for (std::uint32_t i = 0; i < n; ++i) narrow.push_back(f.weights(i, windows[i], k.data() + offsets[i]) ? 1 : 0);
    return true;
  }

  std::int32_t* sums_of(std::uint32_t y) { return sums.data() + std::size_t{y % ring} * new_width * channels; }

  // Rows r and r + 1 as vertical_row would take them one after the other:
  // each output row whose window holds either sums both at once (a weight
  // of 0 for the one it does not hold), so the ring has room for the
  // windows that open at r + 1 beside those that hold r.
  void vertical_rows(std::uint32_t r, const std::uint8_t* a, const std::uint8_t* b) {
    const std::size_t n = std::size_t{new_width} * channels;
    for (; opened < new_height && vwindows[opened].first <= r + 1; ++opened) std::fill_n(sums_of(opened), n, kHalf);
    for (std::uint32_t y = closed; y < opened; ++y) {
      const Filter::Window& w = vwindows[y];
      auto weight = [&](std::uint32_t row) {
        return row >= w.first && row - w.first < w.count ? vk[voffsets[y] + (row - w.first)] : 0;
      };
      const std::int32_t ka = weight(r), kb = weight(r + 1);
      if (ka != 0 || kb != 0) mac_rows(sums_of(y), a, b, n, ka, kb);
    }
    close_through(r + 1);
  }

  // The output rows whose windows end at or before row r, made bytes.
  void close_through(std::uint32_t r) {
    const std::size_t n = std::size_t{new_width} * channels;
    for (; closed < opened && vwindows[closed].first + vwindows[closed].count <= r + 1; ++closed) {
      const std::int32_t* acc = sums_of(closed);
      std::uint8_t* o = image.data() + n * closed;
      for (std::size_t i = 0; i < n; ++i) o[i] = clip8(acc[i]);
    }
  }

  void vertical_row(std::uint32_t r, const std::uint8_t* row) {
    const std::size_t n = std::size_t{new_width} * channels;
    for (; opened < new_height && vwindows[opened].first <= r; ++opened) std::fill_n(sums_of(opened), n, kHalf);
    for (std::uint32_t y = closed; y < opened; ++y) {
      const std::int32_t k = vk[voffsets[y] + (r - vwindows[y].first)];
      if (k != 0) mac_row(sums_of(y), row, n, k);
    }
    close_through(r);
  }
#if defined(__x86_64__)
  // With AVX2 the lanes hold pixel pairs, and each narrow output has its
  // window from an even pixel in pairs of weights (a zero at either end
  // where the window is odd there).
  static constexpr std::uint32_t kPairChunk = 96;
  std::pmr::vector<std::int32_t> pair_k;
  std::pmr::vector<std::size_t> pair_offsets;
  std::pmr::vector<std::uint32_t> pair_counts;
  // Per output: its short pairs before the split ones, and the split ones.
  std::pmr::vector<std::uint32_t> pair_heads, pair_mids;
  // The lanes of kPairChunk pixels (and a zero one) on their way to pairs.
  alignas(32) std::uint8_t pair_chunk[(kPairChunk + 1) * 4 * kLanes];

  void make_pairs() {
    // At most a pair of weights more than the window's own count, each of
    // them split.
    pair_k.reserve(k.size() + 2 * std::size_t{new_width});
    pair_offsets.resize(new_width);
    pair_counts.resize(new_width);
    pair_heads.resize(new_width);
    pair_mids.resize(new_width);
    for (std::uint32_t x = 0; x < new_width; ++x) {
      if (!narrow[x]) continue;
      const Filter::Window& w = windows[x];
      const std::int32_t* kx = k.data() + offsets[x];
      const std::uint32_t lead = w.first & 1u;
      const std::uint32_t count = (lead + w.count + 1) / 2;
      auto weight = [&](std::uint32_t j) { return j >= lead && j - lead < w.count ? kx[j - lead] : 0; };
      auto fits = [](std::int32_t v) { return v >= -32768 && v <= 32767; };
      // The split pairs run from the first pair with a wide weight to the
      // last one.
      std::uint32_t head = count, end = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (fits(weight(2 * i)) && fits(weight(2 * i + 1))) continue;
        head = std::min(head, i);
        end = i + 1;
      }
      pair_offsets[x] = pair_k.size();
      pair_counts[x] = count;
      pair_heads[x] = head;
      pair_mids[x] = end > head ? end - head : 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto w0 = static_cast<std::uint32_t>(weight(2 * i)), w1 = static_cast<std::uint32_t>(weight(2 * i + 1));
        if (i < head || i >= end) {
          pair_k.push_back(static_cast<std::int32_t>((w0 & 0xffffu) | (w1 & 0xffffu) << 16));
          continue;
        }
        pair_k.push_back(static_cast<std::int32_t>((w0 & 0x7fffu) | (w1 & 0x7fffu) << 16));
        pair_k.push_back(static_cast<std::int32_t>((w0 >> 15 & 0xffffu) | (w1 >> 15 & 0xffffu) << 16));
      }
    }
  }

  void transpose_pairs(const std::uint8_t* const* src) {
    if (channels == 3) {
      (pixel == 4 ? transpose_pairs3_avx2<4> : transpose_pairs3_avx2<3>)(src, width, lanes.data());
      return;
    }
    for (std::uint32_t x0 = 0; x0 < width; x0 += kPairChunk) {
      const std::uint32_t n = std::min(kPairChunk, width - x0);
      const std::uint8_t* at[kLanes];
      for (std::uint32_t r = 0; r < kLanes; ++r) at[r] = src[r] + std::size_t{x0} * channels;
      transpose_bytes(at, std::size_t{n} * channels, pair_chunk);
      std::uint32_t even = n;
      if (n & 1u) {
        std::memset(pair_chunk + std::size_t{n} * channels * kLanes, 0, std::size_t{channels} * kLanes);
        ++even;
      }
      pair_lanes(pair_chunk, even, channels, lanes.data() + std::size_t{x0} * channels * kLanes);
    }
  }
#endif

  void resample(std::uint8_t* band, std::uint32_t y0, std::uint32_t rows) {
    if (channels == 4)
      for (std::uint32_t r = 0; r < rows; ++r) premultiply_row(band + stride * r, band + stride * r, width);
    const std::size_t out_stride = std::size_t{new_width} * channels;
    const ByteTaps taps = byte_taps(channels);
    const PutClipped put = put_clipped(channels);
#if defined(__x86_64__)
    const bool paired = avx2();
    const PairTapsPut pairs_put = pair_taps_put(channels);
#endif
    for (std::uint32_t b0 = 0; b0 < rows; b0 += kLanes) {
      const std::uint32_t block = std::min(kLanes, rows - b0);
      const std::uint8_t* src[kLanes];
      for (std::uint32_t r = 0; r < kLanes; ++r) src[r] = band + stride * (b0 + std::min(r, block - 1));
      std::uint8_t* out = new_height == height ? image.data() + out_stride * (y0 + b0) : mid.data() + out_stride * b0;
#if defined(__x86_64__)
      Breaks breaks(src, block, stride - pixel, pixel, paired);
#else
      Breaks breaks(src, block, stride - pixel, pixel, false);
#endif
      const FlatPut flat_put = flat_puts(channels);
      // Flat windows are looked for in every block while some are found;
      // after a block without any (busy or shaded rows, as a photograph's
      // or a sky's are), the next look waits three blocks, and every look
      // after it that finds none doubles the wait, up to fifteen: the
      // blocks between take their sums as any window does, which gives a
      // flat one the same bytes.
      const bool look = skip_looks == 0;
      std::uint32_t flat = 0;
      // The lanes are made for the first window that needs them: a block
      // of flat fields needs none.
      bool transposed = false;
      auto transpose_once = [&] {
        if (transposed) return;
        transposed = true;
#if defined(__x86_64__)
        if (paired)
          transpose_pairs(src);
        else
#endif
          transpose_bytes(src, stride, lanes.data());
      };
      for (std::uint32_t x = 0; x < new_width; ++x) {
        const Filter::Window& w = windows[x];
        const std::int32_t* kx = k.data() + offsets[x];
        std::uint8_t* at = out + std::size_t{x} * channels;
        if (look && breaks.none(std::size_t{w.first} * pixel, std::size_t{w.first + w.count - 1} * pixel)) {
#if defined(__x86_64__)
          if (pixel == 4 && channels == 3)
            flat_put3x_avx2(src, std::size_t{w.first} * 4, k_sum[x], block, at, out_stride, x + 1 < new_width);
          else
#endif
            flat_put(src, block, std::size_t{w.first} * pixel, k_sum[x], at, out_stride);
          ++flat;
          continue;
        }
        if (!narrow[x]) {
          for (std::uint32_t r = 0; r < block; ++r)
            dot(src[r] + std::size_t{w.first} * channels, kx, w.count, channels, false, at + out_stride * r);
          continue;
        }
        transpose_once();
#if defined(__x86_64__)
        if (paired) {
          pairs_put(lanes.data() + std::size_t{w.first & ~1u} * channels * kLanes, pair_k.data() + pair_offsets[x],
                    pair_heads[x], pair_mids[x], pair_counts[x], block, at, out_stride, x + 1 < new_width);
          continue;
        }
#endif
        std::int32_t acc[4][kLanes];
        taps(lanes.data() + std::size_t{w.first} * channels * kLanes, kx, w.count, acc);
        put(acc, block, at, out_stride);
      }
      if (!look) {
        --skip_looks;
      } else if (flat == 0) {
        skip_looks = next_skip;
        next_skip = std::min(2 * next_skip + 1, kMostSkipped);
      } else {
        next_skip = kSkippedLooks;
      }
    }
  }
};

std::unique_ptr<Shrink> Shrink::make(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                                     std::uint64_t new_width, std::uint64_t new_height, bool four_byte_pixels,
                                     std::pmr::memory_resource* memory) {
  if ((channels != 3 && channels != 4) || width == 0 || height == 0 || new_width == 0 || new_height == 0 ||
      new_width >= width || new_height > height || width > kSpanBudget)
    return nullptr;
  // Four-byte pixels go by the pair lanes alone.
  const std::uint32_t pixel = four_byte_pixels ? 4 : channels;
  if (pixel != channels) {
#if defined(__x86_64__)
    if (channels != 3 || !avx2()) return nullptr;
#else
    return nullptr;
#endif
  }
  if (!memory) memory = std::pmr::new_delete_resource();
  auto impl = std::make_unique<Impl>(width, height, channels, pixel, static_cast<std::uint32_t>(new_width),
                                     static_cast<std::uint32_t>(new_height), memory);
  // The weights of every output at once, as the horizontal pass keeps
  // them for a row that fits its budgets.
  if (!impl->lay_out(impl->filter, impl->new_width, impl->windows, impl->offsets, impl->k, impl->narrow))
    return nullptr;
  if (pixel != channels && std::find(impl->narrow.begin(), impl->narrow.end(), 0) != impl->narrow.end())
    return nullptr;
  impl->k_sum.resize(impl->new_width);
  for (std::uint32_t x = 0; x < impl->new_width; ++x) {
    std::int32_t sum = 0;
    for (std::uint32_t j = 0; j < impl->windows[x].count; ++j) sum += impl->k[impl->offsets[x] + j];
    impl->k_sum[x] = sum;
  }
  impl->stride = std::size_t{width} * pixel;
  auto padded = [](std::size_t n) { return (n + 63) / 64 * 64; };
#if defined(__x86_64__)
  if (avx2()) impl->make_pairs();
#endif
  const std::size_t out_stride = std::size_t{impl->new_width} * channels;
  if (impl->new_height != height) {
    // The vertical weights as vertical() makes them; the ring needs windows
    // that start and end in order, and 32-bit sums.
    std::pmr::vector<char> narrow(memory);
    if (!impl->lay_out(impl->vfilter, impl->new_height, impl->vwindows, impl->voffsets, impl->vk, narrow))
      return nullptr;
    for (std::uint32_t y = 0; y < impl->new_height; ++y) {
      const Filter::Window& w = impl->vwindows[y];
      if (w.count == 0 || !narrow[y] ||
          (y > 0 && (w.first < impl->vwindows[y - 1].first ||
                     w.first + w.count < impl->vwindows[y - 1].first + impl->vwindows[y - 1].count)))
        return nullptr;
    }
    // The most windows any row lies in, and room for those that open at
    // the second row of a pair: the most that open at any one row.
    std::uint32_t opening = 0;
    for (std::uint32_t y = 0, open_from = 0, same_from = 0; y < impl->new_height; ++y) {
      while (impl->vwindows[open_from].first + impl->vwindows[open_from].count <= impl->vwindows[y].first) ++open_from;
      while (impl->vwindows[same_from].first < impl->vwindows[y].first) ++same_from;
      impl->ring = std::max(impl->ring, y - open_from + 1);
      opening = std::max(opening, y - same_from + 1);
    }
    impl->ring += opening;
    impl->sums.resize(std::size_t{impl->ring} * out_stride);
  }
  impl->image.resize(out_stride * impl->new_height);
  // Room for a zero pixel after an odd width's last, in pairs.
  const std::size_t lanes_size = padded((std::size_t{width} + 1) / 2 * 2 * channels * kLanes);
  const std::size_t band_size = padded(impl->stride * Impl::kBandRows);
  const std::size_t mid_size = padded(out_stride * Impl::kBandRows);
  impl->storage_size = lanes_size + band_size + mid_size;
  impl->storage = static_cast<std::uint8_t*>(memory->allocate(impl->storage_size, Impl::kStorageAlign));
  // Pages already there (in lent memory) cost the call next to nothing.
  populate(impl->storage, impl->storage_size);
  impl->lanes.p = impl->storage;
  impl->band.p = impl->lanes.p + lanes_size;
  impl->mid.p = impl->band.p + band_size;
  return std::unique_ptr<Shrink>(new Shrink(std::move(impl)));
}

Shrink::Shrink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shrink::~Shrink() = default;

std::uint32_t Shrink::band_rows() const { return Impl::kBandRows; }

bool Shrink::four_byte_pixels() const { return impl_->pixel != impl_->channels; }

std::uint8_t* Shrink::row(std::uint32_t r) { return impl_->band.data() + impl_->stride * r; }

void Shrink::push(std::uint32_t rows) {
  Impl& s = *impl_;
  rows = std::min({rows, Impl::kBandRows, s.height - s.next_row});
  if (rows == 0) return;
  s.resample(s.band.data(), s.next_row, rows);
  if (s.new_height != s.height) {
    const std::size_t n = std::size_t{s.new_width} * s.channels;
    std::uint32_t r = 0;
    for (; r + 1 < rows; r += 2) s.vertical_rows(s.next_row + r, s.mid.data() + n * r, s.mid.data() + n * (r + 1));
    if (r < rows) s.vertical_row(s.next_row + r, s.mid.data() + n * r);
  }
  s.next_row += rows;
}

Load Shrink::finish() {
  Impl& s = *impl_;
  if (s.next_row != s.height || (s.new_height != s.height && s.closed != s.new_height))
    throw std::logic_error("Shrink::finish: rows missing");
  Load out;
  out.channels = s.channels;
  out.width = s.new_width;
  out.height = s.new_height;
  out.data = std::move(s.image);
  if (s.channels == 4) unpremultiply(out.data);
  return out;
}

}  // namespace detail

}  // namespace accel::pixels
