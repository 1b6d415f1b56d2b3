/*
 * Proposes object rectangles by segmenting the image in two colour spaces at up to three
 * thresholds and merging neighbouring segments step by step. Each segmentation is reduced to
 * per-segment features and neighbour pairs, then grouped twice, with and without colour
 * similarity. The initial segments and all merged regions become ranked proposals, which are
 * sorted and stripped of duplicates at the end. All groupings draw from one random generator, so
 * their order is part of the result.
 */
#include "accel/vision/findregions/search.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "accel/vision/findregions/filters.h"
#include "accel/vision/findregions/segment.h"
#include "accel/vision/findregions/sort.h"
#include "accel/palette/quantize/glibc_rand.h"

namespace accel::findregions {

Rect operator|(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return Rect{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

Strategy::Strategy(std::vector<std::pair<Kind, float>> kinds, std::int32_t image_size)
    : kinds_(std::move(kinds)), image_size_(image_size) {}

bool Strategy::uses(Kind k) const {
  return std::any_of(kinds_.begin(), kinds_.end(), [k](const auto& p) { return p.first == k; });
}

namespace {

// Sums the smaller of each two bins. As features() scales a histogram to a sum of 1, equal ones
// score about 1 and disjoint ones 0.
float intersection(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (std::size_t j = 0; j < a.size(); ++j) s += std::min(b[j], a[j]);
  return s;
}

// Size-weighted mean, written to both sides: a bin of 0.2 over 30 pixels and one of 0.6 over 10
// give (6 + 6) / 40 = 0.3. The sizes must be those from before the merge.
void merge_bins(std::vector<float>& f, std::vector<float>& t, float size_f, float size_t_, float total) {
  for (std::size_t j = 0; j < f.size(); ++j) {
    const float v = (t[j] * size_t_ + f[j] * size_f) / total;
    f[j] = v;
    t[j] = v;
  }
}

}  // namespace

float Strategy::get(std::int64_t a, std::int64_t b) const {
  const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
  float sum = 0;
  // Dividing by this sum makes the result a weighted mean, so the weights need not add up to 1.
  for (const auto& [kind, w] : kinds_) sum += w;
  float acc = 0;
  const float image = static_cast<float>(image_size_);
  for (const auto& [kind, w] : kinds_) {
    float s = 0;
    switch (kind) {
      case Kind::colour:
        s = intersection(colour[ia], colour[ib]);
        break;
      case Kind::texture:
        s = intersection(texture[ia], texture[ib]);
        break;
      case Kind::size:
        // Favours small pairs, which keeps one large region from swallowing its neighbours one
        // after another.
        s = std::clamp(1 - static_cast<float>(sizes[ia] + sizes[ib]) / image, 0.0f, 1.0f);
        break;
      case Kind::fill: {
        // Penalises the part of the common bounding box that neither region covers.
        const Rect u = rects[ia] | rects[ib];
        s = std::clamp(1 - static_cast<float>(u.width * u.height - sizes[ib] - sizes[ia]) / image, 0.0f, 1.0f);
        break;
      }
    }
    acc = acc + w * s;
  }
  return acc / sum;
}

// Updates only the data the chosen kinds use, and writes both slots alike. The bins are weighted
// with the old sizes, so the caller must store the new size afterwards.
void Strategy::merge(std::int64_t f, std::int64_t t) {
  const auto i = static_cast<std::size_t>(f), j = static_cast<std::size_t>(t);
  const float sf = static_cast<float>(sizes[i]), st = static_cast<float>(sizes[j]);
  const float total = static_cast<float>(sizes[i] + sizes[j]);
  for (const auto& [kind, w] : kinds_) {
    switch (kind) {
      case Kind::colour:
        merge_bins(colour[i], colour[j], sf, st, total);
        break;
      case Kind::texture:
        merge_bins(texture[i], texture[j], sf, st, total);
        break;
      case Kind::fill:
        rects[i] = rects[j] = rects[i] | rects[j];
        break;
      case Kind::size:
        break;
    }
  }
}

namespace {

struct Features {
  std::vector<std::int32_t> sizes;
  std::vector<Rect> rects;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  std::vector<std::vector<float>> colour;
  std::vector<std::vector<float>> texture;
};

Features features(const Segmentation& seg, const region::Mat& image,
                  const std::vector<std::vector<std::uint8_t>>& planes) {
  const auto w = static_cast<std::int32_t>(image.width), h = static_cast<std::int32_t>(image.height);
  const auto count = static_cast<std::size_t>(seg.count);
  Features f;
  f.sizes.assign(count, 0);
  // The extents start inverted, so a segment's first pixel sets all four.
  std::vector<std::int32_t> x0(count, w), y0(count, h), x1(count, -1), y1(count, -1);
  f.colour.assign(count, std::vector<float>(75, 0.0f));
  std::vector<std::vector<std::int32_t>> tex(count, std::vector<std::int32_t>(240, 0));
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const auto p = static_cast<std::size_t>(y * w + x);
      const auto l = static_cast<std::size_t>(seg.labels[p]);
      ++f.sizes[l];
      x0[l] = std::min(x0[l], x);
      y0[l] = std::min(y0[l], y);
      x1[l] = std::max(x1[l], x);
      y1[l] = std::max(y1[l], y);
      for (std::size_t c = 0; c < 3; ++c) {
        const int v = image.data[p * 3 + c];
        // Each channel has its own 25 bins; 255 * 25 >> 8 = 24, so the top value stays in the last
        // one.
        f.colour[l][c * 25 + static_cast<std::size_t>((v * 25) >> 8)] += 1;
      }
      for (std::size_t q = 0; q < planes.size(); ++q) {
        // 255 / 25.6 is about 9.96, so the bin is at most 9.
        const auto bin = static_cast<std::size_t>(static_cast<float>(planes[q][p]) / 25.6f);
        ++tex[l][q * 10 + bin];
      }
      // The first row and column look for no neighbours, so an image one pixel wide or high yields
      // no pairs.
      if (x >= 1 && y >= 1) {
        const std::int32_t lab = seg.labels[p];
        for (const std::int32_t o : {seg.labels[p - 1], seg.labels[p - static_cast<std::size_t>(w)],
                                     seg.labels[p - static_cast<std::size_t>(w) - 1]}) {
          if (o != lab) f.pairs.emplace_back(std::min(o, lab), std::max(o, lab));
        }
      }
    }
  }
  // With the smaller label first in each pair, sorting brings duplicates together. It also fixes
  // the order in which similarities enter the grouping.
  std::sort(f.pairs.begin(), f.pairs.end());
  f.pairs.erase(std::unique(f.pairs.begin(), f.pairs.end()), f.pairs.end());
  f.rects.resize(count);
  f.texture.assign(count, std::vector<float>(240, 0.0f));
  for (std::size_t l = 0; l < count; ++l) {
    f.rects[l] = Rect{x0[l], y0[l], x1[l] - x0[l] + 1, y1[l] - y0[l] + 1};
    float sum = 0;
    for (float v : f.colour[l]) sum += v;
    for (float& v : f.colour[l]) v /= sum;
    // Every pixel adds one count in each of the 24 planes. The product is 64-bit because it passes
    // int32 from about 89 million pixels.
    const float denom = static_cast<float>(static_cast<std::int64_t>(f.sizes[l]) * 24);
    for (std::size_t j = 0; j < 240; ++j) f.texture[l][j] = static_cast<float>(tex[l][j]) / denom;
  }
  return f;
}

using Proposal = std::pair<double, Rect>;

// Works on copies of the features, since merging overwrites them and the next strategy needs the
// originals. Region indices grow with each merge, while a region's id still names a segment slot.
void group(const Features& f, std::vector<std::pair<Kind, float>> kinds, std::int32_t image_size,
           quantize::GlibcRand& rand, std::vector<Proposal>& proposals) {
  Strategy s(std::move(kinds), image_size);
  s.sizes = f.sizes;
  s.rects = f.rects;
  s.texture = f.texture;
  if (s.uses(Kind::colour)) s.colour = f.colour;

  std::vector<Region> regions;
  // n segments allow at most n - 1 merges, so 2n entries suffice.
  regions.reserve(f.sizes.size() * 2);
  for (std::size_t i = 0; i < f.sizes.size(); ++i) regions.push_back(Region{f.rects[i], static_cast<std::int64_t>(i), 1});
  std::vector<Neighbour> sims;
  sims.reserve(f.pairs.size());
  for (const auto& [a, b] : f.pairs) sims.push_back(Neighbour{a, b, s.get(a, b)});

  // Holds, for each region, the last merge that listed it as a neighbour. Merge indices only grow,
  // so it needs no clearing between rounds.
  std::vector<std::int64_t> seen_at(regions.capacity(), -1);
  std::vector<std::int64_t> around;
  std::vector<Neighbour> kept;
  while (!sims.empty()) {
    // New pairs arrive unsorted each round; the one sorted last is merged next.
    introsort(sims, [](const Neighbour& n) { return n.similarity; });
    const Neighbour p = sims.back();
    sims.pop_back();
    const Region from = regions[static_cast<std::size_t>(p.from)];
    const Region to = regions[static_cast<std::size_t>(p.to)];
    // The smaller id carries on: 2 and 5 merge into id 2, and a later merge with 7 updates slots 2
    // and 7 but not 5, which no live region names any more.
    regions.push_back(Region{from.rect | to.rect, std::min(from.id, to.id), std::max(from.level, to.level) + 1});
    const auto n = static_cast<std::int64_t>(regions.size() - 1);
    if (seen_at.size() < regions.size()) seen_at.resize(regions.size() * 2, -1);
    s.merge(from.id, to.id);
    const std::int32_t total = s.sizes[static_cast<std::size_t>(from.id)] + s.sizes[static_cast<std::size_t>(to.id)];
    s.sizes[static_cast<std::size_t>(from.id)] = total;
    s.sizes[static_cast<std::size_t>(to.id)] = total;

    around.clear();
    kept.clear();
    for (const Neighbour& e : sims) {
      const bool from_side = e.from == p.from || e.from == p.to;
      if (!from_side && e.to != p.from && e.to != p.to) {
        kept.push_back(e);
        continue;
      }
      const std::int64_t other = from_side ? e.to : e.from;
      auto& mark = seen_at[static_cast<std::size_t>(other)];
      // A region next to both merged ones appears in two pairs but must get only one new pair.
      if (mark != n) {
        mark = n;
        around.push_back(other);
      }
    }
    sims.swap(kept);
    for (const std::int64_t u : around)
      sims.push_back(Neighbour{n, u, s.get(regions[static_cast<std::size_t>(n)].id, regions[static_cast<std::size_t>(u)].id)});
  }
  for (const Region& r : regions) {
    // A random fraction from 0 to 1 times the level. Each region takes one draw, so skipping one
    // would shift all later ranks.
    const double rank = static_cast<double>(rand.next_raw() >> 1) / 2147483647.0 * r.level;
    proposals.emplace_back(rank, r.rect);
  }
}

}  // namespace

std::optional<std::vector<Rect>> selective_search(const region::Mat& image, std::int32_t k, std::int32_t step,
                                                  float sigma) {
  std::vector<std::int32_t> thresholds;
  if (step >= 0) {
    auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    // k = 3000 and step = 50 give 3000, 3050 and 3100. A limit that wraps below k leaves no
    // thresholds; step 0 repeats k three times.
    const std::int32_t limit = wrap(static_cast<std::int64_t>(k) + 2 * static_cast<std::int64_t>(step));
    // Three at most: past the limit a wrapped value would count as under it.
    for (std::int32_t t = k; thresholds.size() < 3 && t <= limit; t = wrap(static_cast<std::int64_t>(t) + step))
      thresholds.push_back(t);
  }
  std::vector<Rect> out;
  if (thresholds.empty()) return out;

  const auto size = static_cast<std::int32_t>(image.width * image.height);
  // Seeded afresh in each call, so earlier searches do not affect the ranks.
  quantize::GlibcRand rand(1);
  std::vector<Proposal> proposals;
  const float third = 0.3333f;
  for (const region::Mat& colour : {bgr_to_hsv(image), bgr_to_lab(image)}) {
    // The planes do not depend on the threshold, so one set serves all segmentations of this
    // colour space.
    auto planes = image_texture_planes(colour);
    if (!planes) return std::nullopt;
    for (const std::int32_t t : thresholds) {
      const Segmentation seg = segment(colour, t, sigma);
      const Features f = features(seg, colour, *planes);
      group(f, {{Kind::colour, 0.25f}, {Kind::fill, 0.25f}, {Kind::texture, 0.25f}, {Kind::size, 0.25f}}, size, rand,
            proposals);
      group(f, {{Kind::fill, third}, {Kind::texture, third}, {Kind::size, third}}, size, rand, proposals);
    }
  }
  introsort(proposals, [](const Proposal& p) { return p.first; });
  std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> seen;
  for (const auto& [rank, r] : proposals) {
    // Duplicates are dropped after sorting, so a rectangle keeps its earliest place.
    if (seen.emplace(r.x, r.y, r.width, r.height).second) out.push_back(r);
  }
  return out;
}

}  // namespace accel::findregions
