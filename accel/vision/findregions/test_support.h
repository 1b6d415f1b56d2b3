// Test images for the selective-search tests and the bridge to Debian's
// python3-opencv, which reproduces them from their raw bytes.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "accel/vision/region/mat.h"
#include "tests/testkit/python.h"

namespace accel::findregions::testing {

// A small deterministic generator, so fixtures need no files.
struct Lcg {
  std::uint64_t s;
  explicit Lcg(std::uint64_t seed) : s(seed * 2654435761u + 1) {}
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

inline region::Mat noise(std::uint64_t w, std::uint64_t h, std::uint64_t seed) {
  Lcg g(seed);
  region::Mat m{region::Pixels(w * h * 3), w, h, 3};
  for (auto& v : m.data) v = static_cast<std::uint8_t>(g.next() & 255);
  return m;
}

inline region::Mat uniform(std::uint64_t w, std::uint64_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  region::Mat m{region::Pixels(w * h * 3), w, h, 3};
  for (std::size_t i = 0; i < m.data.size(); i += 3) {
    m.data[i] = b;
    m.data[i + 1] = g;
    m.data[i + 2] = r;
  }
  return m;
}

// Shapes on a gradient with a little noise: segments of several sizes, a
// few under the 100-pixel minimum.
inline region::Mat shapes(std::uint64_t w, std::uint64_t h, std::uint64_t seed) {
  Lcg g(seed);
  region::Mat m{region::Pixels(w * h * 3), w, h, 3};
  struct Shape {
    std::uint64_t x0, y0, x1, y1;
    std::uint8_t c[3];
  };
  std::vector<Shape> sh;
  for (int i = 0; i < 5; ++i) {
    std::uint64_t x0 = g.next() % w, y0 = g.next() % h;
    std::uint64_t x1 = x0 + 2 + g.next() % (w / 2), y1 = y0 + 2 + g.next() % (h / 2);
    sh.push_back({x0, y0, x1, y1,
                  {static_cast<std::uint8_t>(g.next()), static_cast<std::uint8_t>(g.next()),
                   static_cast<std::uint8_t>(g.next())}});
  }
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &m.data[(y * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 200 / w);
      p[1] = static_cast<std::uint8_t>(y * 200 / h);
      p[2] = 90;
      for (const auto& s : sh)
        if (x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1) p[0] = s.c[0], p[1] = s.c[1], p[2] = s.c[2];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, p[c] + g.next() % 6));
    }
  }
  return m;
}

// Runs `script` under Debian's python3 with `img` (h x w x 3, uint8) bound
// to the name img; the script prints its answer.
inline std::string with_cv2(const std::string& script, const region::Mat& img) {
  const std::string prelude = "import sys, numpy as np, cv2\nimg = np.frombuffer(bytes.fromhex(sys.stdin.read()), np.uint8).reshape(" +
                              std::to_string(img.height) + ", " + std::to_string(img.width) + ", " +
                              std::to_string(img.channels) + ")\n";
  return testkit::python(prelude + script,
                         testkit::hex(std::string_view(reinterpret_cast<const char*>(img.data.data()), img.data.size())));
}

template <class T, class A>
std::string join(const std::vector<T, A>& v) {
  std::ostringstream s;
  for (std::size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << +v[i];
  return s.str();
}

}  // namespace accel::findregions::testing
