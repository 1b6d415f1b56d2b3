/*
 * Blurs the image, links every pixel to its direct neighbours by edges weighted with colour
 * distance, and merges pixels into components by walking the edges from lightest to heaviest. The
 * first pass merges under per-component thresholds, the second absorbs small components; both use
 * one sorted edge list and one PointSet. Labels are handed out last, in pixel order, once no more
 * joins can change a root.
 */
#include "accel/vision/findregions/segment.h"

#include <cmath>

#include "accel/vision/findregions/filters.h"
#include "accel/vision/findregions/sort.h"

namespace accel::findregions {

PointSet::PointSet(std::int32_t n) : parent_(static_cast<std::size_t>(n)), size_(static_cast<std::size_t>(n), 1) {
  for (std::int32_t i = 0; i < n; ++i) parent_[static_cast<std::size_t>(i)] = i;
}

std::int32_t PointSet::find(std::int32_t p) {
  std::int32_t r = p;
  while (parent_[static_cast<std::size_t>(r)] != r) r = parent_[static_cast<std::size_t>(r)];
  parent_[static_cast<std::size_t>(p)] = r;
  return r;
}

// Both arguments must be different roots: sizes are kept current only at roots, and joining a root
// to itself would double its size. segment therefore runs find on both ends and compares them
// first.
void PointSet::join(std::int32_t a, std::int32_t b) {
  auto& sa = size_[static_cast<std::size_t>(a)];
  auto& sb = size_[static_cast<std::size_t>(b)];
  if (sa < sb) {
    parent_[static_cast<std::size_t>(a)] = b;
    sb += sa;
  } else {
    parent_[static_cast<std::size_t>(b)] = a;
    sa += sb;
  }
}

Segmentation segment(const region::Mat& image, std::int32_t k, float sigma) {
  const auto w = static_cast<std::int32_t>(image.width), h = static_cast<std::int32_t>(image.height);
  const std::int32_t n = w * h;
  FloatImage f{std::vector<float>(image.data.begin(), image.data.end()), w, h, 3};
  const FloatImage b = gaussian_blur(f, sigma);

  std::vector<Edge> edges;
  edges.reserve(static_cast<std::size_t>(n) * 4);
  auto weight = [&](std::int32_t p, std::int32_t q) {
    const float* a = b.data.data() + static_cast<std::size_t>(p) * 3;
    const float* c = b.data.data() + static_cast<std::size_t>(q) * 3;
    const float d0 = a[0] - c[0], d1 = a[1] - c[1], d2 = a[2] - c[2];
    return std::sqrt((d0 * d0 + d1 * d1) + d2 * d2);
  };
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int32_t p = y * w + x;
      auto add = [&](std::int32_t q) { edges.push_back(Edge{p, q, weight(p, q)}); };
      if (y > 0) add(p - w);
      if (x > 0) add(p - 1);
      if (y + 1 < h) add(p + w);
      if (x + 1 < w) add(p + 1);
    }
  }
  if (edges.size() >= 2) introsort(edges, [](const Edge& e) { return e.weight; });

  PointSet set(n);
  std::vector<float> thr(static_cast<std::size_t>(n), static_cast<float>(k));
  for (Edge& e : edges) {
    const std::int32_t a = set.find(e.from), c = set.find(e.to);
    if (a == c || !(e.weight <= thr[static_cast<std::size_t>(a)] && e.weight <= thr[static_cast<std::size_t>(c)]))
      continue;
    set.join(a, c);
    const std::int32_t r = set.find(a);
    // With k = 300, two single pixels joined by an edge of weight 4 get 300 / 2 + 4 = 154, so the
    // bar drops as a component grows.
    thr[static_cast<std::size_t>(r)] = static_cast<float>(k) / static_cast<float>(set.size(r)) + e.weight;
    // Zero marks the edge as used, which makes the second pass skip it.
    e.weight = 0;
  }
  for (const Edge& e : edges) {
    if (!(e.weight > 0)) continue;
    const std::int32_t a = set.find(e.from), c = set.find(e.to);
    if (a != c && (set.size(a) < 100 || set.size(c) < 100)) set.join(a, c);
  }

  Segmentation out;
  out.labels.resize(static_cast<std::size_t>(n));
  std::vector<std::int32_t> label_of(static_cast<std::size_t>(n), -1);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t r = set.find(i);
    auto& l = label_of[static_cast<std::size_t>(r)];
    if (l < 0) l = out.count++;
    out.labels[static_cast<std::size_t>(i)] = l;
  }
  return out;
}

}  // namespace accel::findregions
