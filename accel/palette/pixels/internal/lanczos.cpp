// The three-lobe Lanczos resampling of cover art: per output sample the
// weights of the input samples within the support (widened by the scale
// when reducing), normalised, summed in single precision, one pass along
// each axis that changes (horizontal first).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "accel/palette/pixels/image.h"

namespace accel::pixels {
namespace {

double sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// One output sample's input samples (edges repeated, so never decreasing)
// and their normalised weights.
struct Window {
  std::vector<std::uint32_t> index;
  std::vector<float> weight;
};

// Output sample `o`'s window, in `w`'s memory.
void fill_window(std::uint32_t in, std::uint32_t out, std::uint32_t o, Window& w) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(1.0, scale);
  const double support = 3 * filter_scale;
  const double centre = (o + 0.5) * scale;
  const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
  const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
  w.index.clear();
  w.weight.clear();
  w.index.reserve(static_cast<std::size_t>(hi - lo + 1));
  w.weight.reserve(static_cast<std::size_t>(hi - lo + 1));
  double sum = 0;
  for (std::int64_t x = lo; x <= hi; ++x) {
    const double v = lanczos3((x + 0.5 - centre) / filter_scale);
    if (v == 0) continue;
    w.index.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, in - 1)));
    w.weight.push_back(static_cast<float>(v));
    sum += v;
  }
  for (float& v : w.weight) v = static_cast<float>(sum != 0 ? v / sum : 0);
}

std::uint8_t round8(float v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); }

// The horizontal pass of one row of `ch` (1 to 4) samples a pixel, the
// channels' sums side by side.
void horizontal_row(const std::uint8_t* row, std::size_t ch, const std::vector<Window>& taps, std::uint8_t* dst) {
  for (std::size_t x = 0; x < taps.size(); ++x) {
    const Window& w = taps[x];
    float acc[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < w.index.size(); ++i) {
      const float wgt = w.weight[i];
      const std::uint8_t* px = row + w.index[i] * ch;
      for (std::size_t c = 0; c < ch; ++c) acc[c] += wgt * px[c];
    }
    for (std::size_t c = 0; c < ch; ++c) dst[x * ch + c] = round8(acc[c]);
  }
}

std::vector<Window> windows(std::uint32_t in, std::uint32_t out) {
  std::vector<Window> all;
  all.reserve(out);
  for (std::uint32_t o = 0; o < out; ++o) fill_window(in, out, o, all.emplace_back());
  return all;
}

Image horizontal(const Image& in, std::uint32_t width) {
  const std::vector<Window> taps = windows(in.width, width);
  const std::size_t ch = in.channels;
  Image out{std::vector<std::uint8_t>(std::size_t{width} * in.height * ch), width, in.height, in.channels};
  for (std::uint32_t y = 0; y < in.height; ++y)
    horizontal_row(&in.data[std::size_t{y} * in.width * ch], ch, taps, &out.data[std::size_t{y} * width * ch]);
  return out;
}

// The vertical pass over the rows of the horizontal one, made as they are
// needed and never kept: each row adds into the sums of the output rows
// whose windows hold it, in the order of their windows, and an output row
// is written when its window ends, and its memory serves a later one. A
// tall image shrinks in the memory of its output, however many rows it
// has.
Image both(const Image& in, std::uint32_t width, std::uint32_t height) {
  const bool wide = width != in.width;
  const std::vector<Window> across = wide ? windows(in.width, width) : std::vector<Window>{};
  const std::size_t ch = in.channels, line = std::size_t{width} * ch;
  Image out{std::vector<std::uint8_t>(line * height), width, height, in.channels};
  struct Pending {
    std::uint32_t y;
    Window w;
    std::size_t next = 0;
    std::vector<float> acc;
  };
  std::vector<Pending> open, spare;
  std::optional<Pending> coming;
  std::uint32_t next_y = 0;
  std::vector<std::uint8_t> scratch(wide ? line : 0);
  for (std::uint32_t r = 0; r < in.height && (next_y < height || !open.empty()); ++r) {
    while (next_y < height) {
      if (!coming) {
        if (spare.empty()) {
          coming.emplace();
        } else {
          coming = std::move(spare.back());
          spare.pop_back();
        }
        coming->y = next_y;
        coming->next = 0;
        fill_window(in.height, height, next_y, coming->w);
      }
      if (!coming->w.index.empty() && coming->w.index.front() > r) break;
      // A window without taps leaves its row at zero.
      if (!coming->w.index.empty()) {
        coming->acc.assign(line, 0.0f);
        open.push_back(std::move(*coming));
        coming.reset();
      }
      ++next_y;
    }
    if (open.empty()) continue;
    const std::uint8_t* row = &in.data[std::size_t{r} * in.width * ch];
    if (wide) {
      horizontal_row(row, ch, across, scratch.data());
      row = scratch.data();
    }
    for (Pending& p : open)
      for (; p.next < p.w.index.size() && p.w.index[p.next] == r; ++p.next) {
        const float wgt = p.w.weight[p.next];
        for (std::size_t s = 0; s < line; ++s) p.acc[s] += wgt * row[s];
      }
    for (std::size_t k = 0; k < open.size();) {
      Pending& p = open[k];
      if (p.next < p.w.index.size()) {
        ++k;
        continue;
      }
      std::uint8_t* dst = &out.data[std::size_t{p.y} * line];
      for (std::size_t s = 0; s < line; ++s) dst[s] = round8(p.acc[s]);
      spare.push_back(std::move(p));
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  return out;
}

}  // namespace

Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (image.width == 0 || image.height == 0) return image;
  if (width == image.width && height == image.height) return image;
  if (height == image.height) return horizontal(image, width);
  return both(image, width, height);
}

}  // namespace accel::pixels
