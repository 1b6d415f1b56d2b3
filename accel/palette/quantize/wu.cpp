/*
 * Picks representative colours by cutting the RGB cube into boxes and averaging the pixels in
 * each. Pixels are binned into 32 steps per channel, and the counts, channel sums and sums of
 * squares of the bins are made cumulative, so that the total over a box takes eight lookups.
 * Starting from one box over the whole cube, the box of largest variance is cut again and again
 * until there are enough boxes or none is worth cutting. The templates serve both 64-bit and
 * narrow tables, and the public functions forward to them.
 */
#include "accel/palette/quantize/wu.h"

#include <stdexcept>

namespace accel::quantize {

namespace {

// The box sum of step-wise cumulative moments, term by term in this order:
// the doubles of the squares must be added exactly as the former code did.
template <class T>
T box_sum(const Box& x, const T* m) {
  // Inclusion and exclusion over the box's eight corners. Lower bounds are excluded and upper ones
  // included: r0 = 2 and r1 = 5 cover cells 3, 4 and 5. A lower bound of 0 reads a plane of zeros.
  return m[cell_index(x.r1, x.g1, x.b1)] - m[cell_index(x.r1, x.g1, x.b0)] - m[cell_index(x.r1, x.g0, x.b1)] +
         m[cell_index(x.r1, x.g0, x.b0)] - m[cell_index(x.r0, x.g1, x.b1)] + m[cell_index(x.r0, x.g1, x.b0)] +
         m[cell_index(x.r0, x.g0, x.b1)] - m[cell_index(x.r0, x.g0, x.b0)];
}

// The four terms of box_sum that lie on the lower face of `axis`, signs included. They do not
// depend on where the box is cut, so maximize_in computes them once per axis.
template <class T>
T bottom_sum(const Box& x, Axis axis, const T* m) {
  switch (axis) {
    case Axis::Red:
      return T{} - m[cell_index(x.r0, x.g1, x.b1)] + m[cell_index(x.r0, x.g1, x.b0)] +
             m[cell_index(x.r0, x.g0, x.b1)] - m[cell_index(x.r0, x.g0, x.b0)];
    case Axis::Green:
      return T{} - m[cell_index(x.r1, x.g0, x.b1)] + m[cell_index(x.r1, x.g0, x.b0)] +
             m[cell_index(x.r0, x.g0, x.b1)] - m[cell_index(x.r0, x.g0, x.b0)];
    // Blue leaves the switch for the return below it.
    case Axis::Blue:
      break;
  }
  return T{} - m[cell_index(x.r1, x.g1, x.b0)] + m[cell_index(x.r1, x.g0, x.b0)] + m[cell_index(x.r0, x.g1, x.b0)] -
         m[cell_index(x.r0, x.g0, x.b0)];
}

// The terms of box_sum on the upper face, with that face moved to p. Added to bottom_sum they give
// the part of the box from its lower bound up to and including p; at p equal to the upper bound
// that is the whole box.
template <class T>
T top_sum(const Box& x, Axis axis, int p, const T* m) {
  switch (axis) {
    case Axis::Red:
      return m[cell_index(p, x.g1, x.b1)] - m[cell_index(p, x.g1, x.b0)] - m[cell_index(p, x.g0, x.b1)] +
             m[cell_index(p, x.g0, x.b0)];
    case Axis::Green:
      return m[cell_index(x.r1, p, x.b1)] - m[cell_index(x.r1, p, x.b0)] - m[cell_index(x.r0, p, x.b1)] +
             m[cell_index(x.r0, p, x.b0)];
    case Axis::Blue:
      break;
  }
  return m[cell_index(x.r1, x.g1, p)] - m[cell_index(x.r1, x.g0, p)] - m[cell_index(x.r0, x.g1, p)] +
         m[cell_index(x.r0, x.g0, p)];
}

// Cell i of one moment made cumulative: its line along blue, the area of
// the lines below it in green, and the cell one red plane down.
template <class T>
[[gnu::always_inline]] inline void running_sum(T* m, T& line, T& area, int i) {
  // The raw cell must be read before it is overwritten. Along a single line the cells 2, 3, 4
  // become 2, 5, 9. The index has to be in red plane 1 or higher, as the plane below is read.
  line += m[i];
  area += line;
  m[i] = m[i - cell_index(1, 0, 0)] + area;
}

// The running sums of all five moments in one pass over the cells: each
// moment's own additions in its own order, so the same values, while the
// chains of the five overlap (the squares' double additions alone would
// wait on their latency cell after cell).
template <class M>
void accumulate(M& moments) {
  using W = typename decltype(M::weight)::value_type;
  using C = typename decltype(M::red)::value_type;
  W* const w = moments.weight.data();
  C* const red = moments.red.data();
  C* const green = moments.green.data();
  C* const blue = moments.blue.data();
  double* const squares = moments.squares.data();
  // The loops start at 1 and leave the planes at index 0 zero, which box_sum relies on. The areas
  // begin afresh with each red plane and the lines with each green row.
  for (int r = 1; r < kHistogramSide; ++r) {
    W area_w[kHistogramSide] = {};
    C area_r[kHistogramSide] = {}, area_g[kHistogramSide] = {}, area_b[kHistogramSide] = {};
    double area_s[kHistogramSide] = {};
    for (int g = 1; g < kHistogramSide; ++g) {
      W line_w = 0;
      C line_r = 0, line_g = 0, line_b = 0;
      double line_s = 0.0;
      for (int b = 1; b < kHistogramSide; ++b) {
        const int i = cell_index(r, g, b);
        running_sum(w, line_w, area_w[b], i);
        running_sum(red, line_r, area_r[b], i);
        running_sum(green, line_g, area_g[b], i);
        running_sum(blue, line_b, area_b[b], i);
        running_sum(squares, line_s, area_s[b], i);
      }
    }
  }
}

template <class M>
M moments_of(std::span<const std::uint8_t> rgb, std::pmr::memory_resource* memory) {
  M m{decltype(M::weight)(memory), decltype(M::red)(memory), decltype(M::green)(memory),
      decltype(M::blue)(memory), decltype(M::squares)(memory)};
  m.weight.assign(kHistogramCells, 0);
  m.red.assign(kHistogramCells, 0);
  m.green.assign(kHistogramCells, 0);
  m.blue.assign(kHistogramCells, 0);
  m.squares.assign(kHistogramCells, 0.0);
  // One or two bytes after the last whole pixel are ignored.
  const std::size_t n = rgb.size() / 3;
  for (std::size_t p = 0; p < n; ++p) {
    const int r = rgb[p * 3], g = rgb[p * 3 + 1], b = rgb[p * 3 + 2];
    // A channel keeps its top five bits and moves up by one, past the zero plane: 0 goes to cell
    // 1, 200 to 26 and 255 to 32.
    const int i = cell_index((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
    m.weight[i] += 1;
    m.red[i] += static_cast<unsigned>(r);
    m.green[i] += static_cast<unsigned>(g);
    m.blue[i] += static_cast<unsigned>(b);
    // The sums keep the full channel values, so the averages are finer than the bins. The largest
    // term, 3 * 255 * 255 = 195075, fits an int.
    m.squares[i] += static_cast<double>(r * r + g * g + b * b);
  }
  // This must run once and after the last pixel: a cumulative cell can no longer take a single
  // pixel.
  accumulate(m);
  return m;
}

// Box sums as the algorithm takes them: weights unsigned, channel sums
// signed. A narrow cell's sum wraps in its middle terms and, below 2^32,
// comes out exact.
std::uint64_t count_of(std::uint64_t v) { return v; }
// Widening has to wait until the sum is complete. In 32 bits 3 - 5 + 4 passes through 4294967294
// and ends at 2; widened in the middle it would end at 4294967298.
std::uint64_t count_of(std::uint32_t v) { return v; }
std::int64_t sum_of(std::int64_t v) { return v; }
std::int64_t sum_of(std::uint32_t v) { return v; }

template <class M>
std::uint64_t weight_in(const M& m, const Box& box) {
  return count_of(box_sum(box, m.weight.data()));
}
template <class C>
std::int64_t sum_in(const C& cells, const Box& box) {
  return sum_of(box_sum(box, cells.data()));
}

// The sum of squared distances to the box's mean, not divided by the count: reds 10 and 20 give
// 500 - 30 * 30 / 2 = 50. The box must hold a pixel, or this is 0 / 0; colours_of asks only after
// a successful cut, which leaves pixels on both sides.
template <class M>
double variance_of(const M& m, const Box& box) {
  const double dr = static_cast<double>(sum_in(m.red, box));
  const double dg = static_cast<double>(sum_in(m.green, box));
  const double db = static_cast<double>(sum_in(m.blue, box));
  const double xx = box_sum(box, m.squares.data());
  const double w = static_cast<double>(weight_in(m, box));
  return xx - ((dr * dr + dg * dg) + db * db) / w;
}

template <class M>
Cut maximize_in(const M& m, const Box& box, Axis axis, int first, int last, std::int64_t whole_r,
                std::int64_t whole_g, std::int64_t whole_b, std::uint64_t whole_w) {
  const auto bottom_r = bottom_sum(box, axis, m.red.data());
  const auto bottom_g = bottom_sum(box, axis, m.green.data());
  const auto bottom_b = bottom_sum(box, axis, m.blue.data());
  const auto bottom_w = bottom_sum(box, axis, m.weight.data());
  Cut best;
  // `last` is excluded, so at least one cell stays on each side; an axis one cell wide has no
  // position to try.
  for (int p = first; p < last; ++p) {
    // The cast keeps the sum in the cell's own type, so that a narrow one wraps back before sum_of
    // widens it.
    const std::int64_t half_r = sum_of(decltype(bottom_r)(bottom_r + top_sum(box, axis, p, m.red.data())));
    const std::int64_t half_g = sum_of(decltype(bottom_g)(bottom_g + top_sum(box, axis, p, m.green.data())));
    const std::int64_t half_b = sum_of(decltype(bottom_b)(bottom_b + top_sum(box, axis, p, m.blue.data())));
    const std::uint64_t half_w = count_of(decltype(bottom_w)(bottom_w + top_sum(box, axis, p, m.weight.data())));
    // A cut with all pixels on one side separates nothing, and one of the weights below would be
    // 0.
    if (half_w == 0 || half_w == whole_w) continue;
    const double hr = static_cast<double>(half_r), hg = static_cast<double>(half_g),
                 hb = static_cast<double>(half_b), hw = static_cast<double>(half_w);
    const double rr = static_cast<double>(whole_r - half_r), rg = static_cast<double>(whole_g - half_g),
                 rb = static_cast<double>(whole_b - half_b), rw = static_cast<double>(whole_w - half_w);
    // The squares' total is the same for each cut, so the highest score leaves the least variance
    // in the two halves. Reds 10 and 20 score 100 + 400 = 500 when parted, against 900 / 2 = 450
    // together.
    const double score = ((hr * hr + hg * hg) + hb * hb) / hw + ((rr * rr + rg * rg) + rb * rb) / rw;
    // Of equal scores the lowest position wins.
    if (score > best.score) {
      best.score = score;
      best.position = p;
    }
  }
  return best;
}

int volume_of(const Box& x) { return (x.r1 - x.r0) * (x.g1 - x.g0) * (x.b1 - x.b0); }

// Splits `one` into itself and `two` at the best cut of its best axis;
// false when no cut leaves pixels on both sides.
template <class M>
bool cut(const M& m, Box& one, Box& two) {
  const std::int64_t whole_r = sum_in(m.red, one);
  const std::int64_t whole_g = sum_in(m.green, one);
  const std::int64_t whole_b = sum_in(m.blue, one);
  const std::uint64_t whole_w = weight_in(m, one);
  const Cut red = maximize_in(m, one, Axis::Red, one.r0 + 1, one.r1, whole_r, whole_g, whole_b, whole_w);
  const Cut green = maximize_in(m, one, Axis::Green, one.g0 + 1, one.g1, whole_r, whole_g, whole_b, whole_w);
  const Cut blue = maximize_in(m, one, Axis::Blue, one.b0 + 1, one.b1, whole_r, whole_g, whole_b, whole_w);

  Axis axis;
  if (red.score >= green.score && red.score >= blue.score) {
    axis = Axis::Red;
    // Checking red alone is enough. When no axis has a cut the three scores are equal and this
    // branch is taken; green or blue is reached only with a score above another axis's, hence with
    // a position of its own.
    if (red.position < 0) return false;
  } else if (green.score >= red.score && green.score >= blue.score) {
    axis = Axis::Green;
  } else {
    axis = Axis::Blue;
  }

  // The upper corner is copied before `one` shrinks. Below, the new bound of `one` is set first
  // and then becomes the lower bound of `two`: 0 to 32 cut at 12 gives 0 to 12 and 12 to 32, with
  // cell 12 in the first only.
  two.r1 = one.r1;
  two.g1 = one.g1;
  two.b1 = one.b1;
  switch (axis) {
    case Axis::Red:
      one.r1 = red.position;
      two.r0 = one.r1;
      two.g0 = one.g0;
      two.b0 = one.b0;
      break;
    case Axis::Green:
      one.g1 = green.position;
      two.r0 = one.r0;
      two.g0 = one.g1;
      two.b0 = one.b0;
      break;
    case Axis::Blue:
      one.b1 = blue.position;
      two.r0 = one.r0;
      two.g0 = one.g0;
      two.b0 = one.b1;
      break;
  }
  one.volume = volume_of(one);
  two.volume = volume_of(two);
  return true;
}

}  // namespace

Moments Moments::of(std::span<const std::uint8_t> rgb, std::pmr::memory_resource* memory) {
  return moments_of<Moments>(rgb, memory);
}

NarrowMoments NarrowMoments::of(std::span<const std::uint8_t> rgb, std::pmr::memory_resource* memory) {
  // A cell's channel sum grows by up to 255 a pixel and has to stay below 2^32, so the count is
  // checked before anything is added up.
  if (rgb.size() / 3 >= kNarrowPixels) throw std::length_error("NarrowMoments::of: too many pixels");
  return moments_of<NarrowMoments>(rgb, memory);
}

// The spans are not checked for length: each must hold the full table of kHistogramCells.
std::int64_t vol(const Box& box, std::span<const std::int64_t> m) { return box_sum(box, m.data()); }
std::uint64_t vol(const Box& box, std::span<const std::uint64_t> m) { return box_sum(box, m.data()); }
double vol(const Box& box, std::span<const double> m) { return box_sum(box, m.data()); }

std::int64_t bottom(const Box& box, Axis axis, std::span<const std::int64_t> m) {
  return bottom_sum(box, axis, m.data());
}
std::uint64_t bottom(const Box& box, Axis axis, std::span<const std::uint64_t> m) {
  return bottom_sum(box, axis, m.data());
}
std::int64_t top(const Box& box, Axis axis, int position, std::span<const std::int64_t> m) {
  return top_sum(box, axis, position, m.data());
}
std::uint64_t top(const Box& box, Axis axis, int position, std::span<const std::uint64_t> m) {
  return top_sum(box, axis, position, m.data());
}

double variance(const Moments& m, const Box& box) { return variance_of(m, box); }

Cut maximize(const Moments& m, const Box& box, Axis axis, int first, int last, std::int64_t whole_r,
             std::int64_t whole_g, std::int64_t whole_b, std::uint64_t whole_w) {
  return maximize_in(m, box, axis, first, last, whole_r, whole_g, whole_b, whole_w);
}

namespace {

template <class M>
std::vector<std::uint32_t> colours_of(const M& m, int max_colours) {
  // Twice the boxes ever used, as the former quantizer allocated them.
  std::vector<Box> boxes(static_cast<std::size_t>(max_colours) * 2);
  std::vector<double> variances(boxes.size(), 0.0);
  // Bounds 0 to 32 take in cells 1 to 32 of each axis, the whole histogram. max_colours must be at
  // least 1 for this element to exist.
  boxes[0] = Box{0, 32, 0, 32, 0, 32, 32 * 32 * 32};
  int count = max_colours;
  int next = 0;
  for (int i = 1; i < max_colours; ++i) {
    if (cut(m, boxes[static_cast<std::size_t>(next)], boxes[static_cast<std::size_t>(i)])) {
      const Box& a = boxes[static_cast<std::size_t>(next)];
      const Box& b = boxes[static_cast<std::size_t>(i)];
      // A box of one cell cannot be cut further, so it gets 0 and is not chosen while another has
      // variance left.
      variances[static_cast<std::size_t>(next)] = a.volume > 1 ? variance_of(m, a) : 0.0;
      variances[static_cast<std::size_t>(i)] = b.volume > 1 ? variance_of(m, b) : 0.0;
    } else {
      // Variance 0 keeps this box from being picked again while others remain, so the repeated
      // tries come to an end.
      variances[static_cast<std::size_t>(next)] = 0.0;
      --i;  // the same slot is tried again with the next box
    }
    next = 0;
    double largest = variances[0];
    for (int j = 1; j <= i; ++j) {
      if (variances[static_cast<std::size_t>(j)] > largest) {
        largest = variances[static_cast<std::size_t>(j)];
        next = j;
      }
    }
    // Nothing is left to cut. With a single colour the first cut fails, i falls back to 0 and one
    // box remains.
    if (largest <= 0.0) {
      count = i + 1;
      break;
    }
  }

  std::vector<std::uint32_t> colours;
  colours.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const Box& box = boxes[static_cast<std::size_t>(i)];
    const std::uint64_t w = weight_in(m, box);
    // Only an image without pixels gets here with weight 0, and its result is empty.
    if (w == 0) continue;
    // The division must be signed on both sides; an unsigned weight would turn the sum into an
    // unsigned value as well.
    const auto weight = static_cast<std::int64_t>(w);
    // The mean is truncated: reds 10 and 21 give 31 / 2 = 15. It cannot exceed 255, so the shifted
    // channels below do not overlap.
    const auto r = static_cast<std::uint32_t>(sum_in(m.red, box) / weight);
    const auto g = static_cast<std::uint32_t>(sum_in(m.green, box) / weight);
    const auto b = static_cast<std::uint32_t>(sum_in(m.blue, box) / weight);
    colours.push_back(0xff000000u | (r << 16) | (g << 8) | b);
  }
  return colours;
}

}  // namespace

std::vector<std::uint32_t> wu_colours(const Moments& m, int max_colours) { return colours_of(m, max_colours); }
std::vector<std::uint32_t> wu_colours(const NarrowMoments& m, int max_colours) { return colours_of(m, max_colours); }

}  // namespace accel::quantize
