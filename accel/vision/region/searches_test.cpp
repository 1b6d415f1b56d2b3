/*
 * Checks both searches against a numpy script that works out the same answers on its own. The
 * cases go to Python in one batch on standard input and come back as one line each, which is
 * compared as text with what the C++ side prints for the same generated image. Two further tests
 * need no Python: one pins the last position of the default scan, the other the failure on an
 * image without pixels.
 */
#include "accel/vision/region/searches.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "accel/runtime/py/py.h"
#include "tests/testkit/python.h"

namespace accel::region::script {
namespace {

// A calm block in the upper left, texture elsewhere.
Mat scene(std::uint64_t w, std::uint64_t h, bool flat = false) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = 1;
  m.data.resize(w * h);
  // The reference builds its image from the same formula, so a change here must be made there too
  // or the comparison is between different pictures.
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      m.data[y * w + x] = flat || (x < 700 && y < 500) ? 100 : static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 17) % 256);
  return m;
}

// Reads one case per input line and prints one line for it. The split drops the piece after the
// final newline, so the last case needs its newline as well. The tables are summed down the
// columns first, the other way round from integral; the sums are whole numbers small enough for a
// double to hold exactly, so the order does not change them. Clamp messages end in a semicolon
// here to keep an answer on one line.
constexpr const char* kReference = R"(
import sys
import numpy as np
def scene(w, h, flat):
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    g = (x * 7 + y * 13 + (x * y) % 17) % 256
    return np.where(flat | ((x < 700) & (y < 500)), 100, g).astype(np.uint8)
def integral(g, sq):
    a = g.astype(np.float64)
    return (a * a if sq else a).cumsum(0).cumsum(1)
def var(T, T2, x, y, w, h):
    x1, y1 = x + w - 1, y + h - 1
    def ws(t):
        s = t[y1, x1]
        if x > 0: s -= t[y1, x - 1]
        if y > 0: s -= t[y - 1, x1]
        if x > 0 and y > 0: s += t[y - 1, x - 1]
        return float(s)
    area = float(w * h)
    mean = ws(T) / area
    return ws(T2) / area - mean ** 2.0
def pad(W, H, hp, vp):
    if 2 * hp >= W or 2 * vp >= H:
        hp = max(0, min((W - 1) // 2, hp)); vp = max(0, min((H - 1) // 2, vp))
    return hp, vp, W - 2 * hp, H - 2 * vp
def search(g, w, h, stride, hp, vp, busiest):
    H, W = g.shape
    hp, vp, AW, AH = pad(W, H, hp, vp)
    if AW <= 0 or AH <= 0: return "too small"
    lines = ""
    if w > AW: lines += "Requested region_width %d too large; clamping to %d;" % (w, AW); w = AW
    if h > AH: lines += "Requested region_height %d too large; clamping to %d;" % (h, AH); h = AH
    T, T2 = integral(g, False), integral(g, True)
    stride = max(1, stride)
    least = most = None
    y = vp
    while y <= max(vp, H - vp - h + 1):
        x = hp
        while y + h - 1 < H and x <= max(hp, W - hp - w + 1):
            if x + w - 1 < W:
                v = var(T, T2, x, y, w, h)
                if least is None or least[4] > v: least = (x, y, w, h, v)
                if most is None or most[4] < v: most = (x, y, w, h, v)
            x += stride
        y += stride
    r = most if busiest else least
    return lines + "%d %d %d %d %r" % r
def largest(g, t, r, stride, hp, vp):
    H, W = g.shape
    hp, vp, AW, AH = pad(W, H, hp, vp)
    if AW <= 0 or AH <= 0: return "none"
    t = max(t, 0.0)
    m = min(int(AW / r), AH) if r >= 1 else min(int(AH * r), AW)
    hi = max(1, m); lo = 10 if m >= 10 else 1
    T, T2 = integral(g, False), integral(g, True)
    stride = max(1, stride)
    found = None
    while lo <= hi:
        mid = (lo + hi) // 2
        if r >= 1: h, w = mid, round(mid * r)
        else: w, h = mid, (mid if r == 0 else round(mid / r))
        if w <= 0 or h <= 0: break
        if h > AH or w > AW:
            hi = mid - 1; continue
        hit = None
        y = vp
        while hit is None and y <= H - vp - h:
            x = hp
            while x <= W - hp - w:
                v = var(T, T2, x, y, w, h)
                if v <= t: hit = (x, y, w, h, v); break
                x += stride
            y += stride
        if hit: found = hit; lo = mid + 1
        else: hi = mid - 1
    return "none" if found is None else "%d %d %d %d %r" % found
for line in sys.stdin.read().split("\n")[:-1]:
    f = line.split()
    kind, W, H, flat = f[0], int(f[1]), int(f[2]), f[3] == "1"
    g = scene(W, H, flat)
    if kind == "s":
        print(search(g, int(f[4]), int(f[5]), int(f[6]), int(f[7]), int(f[8]), f[9] == "1"))
    else:
        print(largest(g, float(f[4]), float(f[5]), int(f[6]), int(f[7]), int(f[8])))
)";

// Prints the variance as Python's %r does, so equal text means the same double and not merely a
// close one.
std::string show(const std::optional<Window>& w) {
  if (!w) return "none";
  return fmt::format("{} {} {} {} {}", w->x, w->y, w->width, w->height, py::float_repr(w->variance));
}

TEST(Searches, EqualTheNumpyReference) {
  // As a stride it allows a single position per axis, and as a padding it goes through the clamp:
  // 320 x 200 becomes paddings 159 and 99 with a free area of 2 x 2, so the 40 x 30 window shrinks
  // to 2 x 2 at (159, 99).
  constexpr std::int64_t kHuge = INT64_MAX;
  struct Case {
    char kind;  // 's' window search, 'l' largest region
    std::uint64_t W, H;
    bool flat;
    std::int64_t w, h;  // window search
    double t, r;        // largest region
    std::int64_t stride, hp, vp;
    bool busiest;
  };
  // The odd ratios each leave the bisection by another way. With -1.0 the height comes out
  // negative and the loop breaks; 0.0 tries a single 1 x 1 window, whose variance is 0, and finds
  // it at (20, 20); 1e300 saturates the width, which never fits, so nothing is found.
  const std::vector<Case> cases = {
      {'s', 1920, 1080, false, 300, 200, 0, 0, 10, 50, 50, false},
      {'s', 1920, 1080, false, 300, 200, 0, 0, 10, 50, 50, true},
      {'s', 400, 300, false, 64, 48, 0, 0, 7, 0, 0, false},
      {'s', 400, 300, false, 64, 48, 0, 0, 7, 0, 0, true},
      {'s', 1920, 1080, false, 2000, 200, 0, 0, 10, 50, 50, false},
      {'s', 1920, 1080, false, 300, 2000, 0, 0, 10, 1000, 1000, true},
      {'s', 320, 200, true, 40, 30, 0, 0, 10, 5, 5, false},
      {'s', 320, 200, true, 40, 30, 0, 0, 10, 5, 5, true},
      {'s', 320, 200, false, 40, 30, 0, 0, kHuge, kHuge, kHuge, false},
      {'s', 320, 200, false, 40, 30, 0, 0, kHuge, 3, 3, true},
      {'l', 1920, 1080, false, 0, 0, 1000.0, 1.78, 10, 50, 50, false},
      {'l', 1920, 1080, false, 0, 0, -5.0, 1.78, 10, 50, 50, false},
      {'l', 800, 600, false, 0, 0, 1000.0, 0.6, 5, 20, 20, false},
      {'l', 800, 600, false, 0, 0, 1000.0, -1.0, 5, 20, 20, false},
      {'l', 800, 600, false, 0, 0, 1000.0, 0.0, 5, 20, 20, false},
      {'l', 800, 600, false, 0, 0, 1000.0, 1e300, 5, 20, 20, false},
      {'l', 800, 600, false, 0, 0, 1000.0, 1.5, kHuge, kHuge, kHuge, false},
  };
  std::string input;
  for (const auto& c : cases) {
    // The script picks fields by position, so their order must follow its f[...] indexes; the two
    // kinds differ from the fifth field on.
    if (c.kind == 's')
      input += fmt::format("s {} {} {} {} {} {} {} {} {}\n", c.W, c.H, c.flat ? 1 : 0, c.w, c.h, c.stride, c.hp,
                           c.vp, c.busiest ? 1 : 0);
    else
      input += fmt::format("l {} {} {} {} {} {} {} {}\n", c.W, c.H, c.flat ? 1 : 0, py::float_repr(c.t),
                           py::float_repr(c.r), c.stride, c.hp, c.vp);
  }
  auto lines = testkit::split_lines(testkit::python(kReference, input));
  // Fatal, because the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Mat g = scene(c.W, c.H, c.flat);
    SearchParams p;
    p.width = c.w;
    p.height = c.h;
    p.stride = c.stride;
    p.hpad = c.hp;
    p.vpad = c.vp;
    p.busiest = c.busiest;
    p.threshold = c.t;
    p.aspect = c.r;
    // The reference reports clamping unconditionally, so the messages must be switched on here to
    // match.
    p.verbose = true;
    std::string got;
    if (c.kind == 's') {
      std::string out;
      auto w = window_search(g, p, out);
      // Brings the messages to the reference's one-line form.
      for (auto& ch : out)
        if (ch == '\n') ch = ';';
      got = w ? out + show(w) : "too small";
    } else {
      got = show(largest_region(g, p));
    }
    EXPECT_EQ(got, lines[i]) << "case " << i;
  }
}

// The image is flat but for one pixel, so a window that misses it has variance 0 and the one that
// holds it about 0.4. Starts run 50, 60 and so on to 1570 across and 830 down, and the pixel at
// (1869, 1029) is the bottom right corner of that last window. A scan that stopped a step early
// would see only ties and return (50, 50).
TEST(Searches, TheDefaultScanVisitsThePartsPositions) {
  // The last windows of the default scan reach one pixel into the padding.
  Mat g = scene(1920, 1080, true);
  g.data[(830 + 199) * 1920 + 1570 + 299] = 255;  // only the window at (1570, 830) sees it
  SearchParams p;
  p.busiest = true;
  std::string out;
  auto w = window_search(g, p, out);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x, 1570);
  EXPECT_EQ(w->y, 830);
}

// Width 0 clamps the horizontal padding to 0 and leaves a free width of 0, which both searches
// refuse before they build a table.
TEST(Searches, TooSmallForThePaddingIsTheTraceback) {
  // The paddings shrink to fit any image with pixels: only an empty one
  // (a screen of width 0) leaves no room.
  Mat g = scene(0, 5, true);
  SearchParams p;
  std::string out;
  // Capture has to start before the call, since the traceback is written during it.
  testing::internal::CaptureStderr();
  auto w = window_search(g, p, out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Traceback (most recent call last):\n  File \"least_busy_region.py\", in <module>\n"
            "ValueError: Image too small for the specified padding.\n");
  EXPECT_FALSE(w);
  // Gives the same empty answer but writes no traceback of its own.
  EXPECT_FALSE(largest_region(g, p));
}

}  // namespace
}  // namespace accel::region::script
