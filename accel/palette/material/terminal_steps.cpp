#include "accel/palette/material/terminal_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/script_text.h"

namespace accel::material::script {

namespace {

// CPython's list.sort() for short lists: the leading run (a strictly
// descending one reversed), then binary insertion, comparing with < only,
// so that the order matches even for values that do not compare (NaN).
void python_sort(std::vector<double>& a) {
  const size_t n = a.size();
  if (n < 2) return;
  size_t run = 2;
  if (a[1] < a[0]) {
    while (run < n && a[run] < a[run - 1]) ++run;
    std::reverse(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(run));
  } else {
    while (run < n && !(a[run] < a[run - 1])) ++run;
  }
  for (size_t start = run; start < n; ++start) {
    double pivot = a[start];
    size_t l = 0, r = start;
    while (l < r) {
      size_t p = l + ((r - l) >> 1);
      if (pivot < a[p])
        r = p;
      else
        l = p + 1;
    }
    for (size_t k = start; k > l; --k) a[k] = a[k - 1];
    a[l] = pivot;
  }
}

// format(int(v), "02X") for a finite double: int() truncates towards zero
// and has no upper bound, so large values get all their digits.
std::string hex_of_truncated(double v) {
  double t = std::trunc(v);
  if (std::fabs(t) < 9223372036854775808.0) return py_hex2(static_cast<std::int64_t>(t));
  // |t| >= 2^63: an integer m * 2^e with a 53-bit m.
  int exp = 0;
  double frac = std::frexp(std::fabs(t), &exp);          // |t| = frac * 2^exp, 0.5 <= frac < 1
  auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));  // exact
  int e = exp - 53;                                       // >= 11 here
  std::uint64_t head = m << (e % 4);                      // at most 56 bits
  std::string digits = py_hex2(static_cast<std::int64_t>(head));
  digits.append(static_cast<size_t>(e / 4), '0');
  return t < 0 ? "-" + digits : digits;
}

}  // namespace

double fourth_lowest_reading(std::span<const std::pair<int, double>> readings, int first, int end, double fallback) {
  std::vector<double> values;
  for (int index = first; index < end; ++index) {
    double v = fallback;
    for (const auto& [i, value] : readings) {
      if (i == index) {
        v = value;
        break;
      }
    }
    values.push_back(v);
  }
  python_sort(values);
  return values.at(3);
}

std::optional<std::string> gradient_hex(std::span<const GradientStop, 6> stops, const Dict& colours, double x) {
  auto colour_of = [&](size_t i, const char* missing) {
    const std::string* v = colours.get(stops[i].key);
    return v ? *v : std::string(missing);
  };
  if (x <= stops[0].threshold) return colour_of(0, "#1a1a1a");
  size_t b = 4;
  for (size_t k = 0; k < 4; ++k) {
    if (x <= stops[k + 1].threshold) {
      b = k;
      break;
    }
  }
  double lo = stops[b].threshold, hi = stops[b + 1].threshold;
  double t = hi == lo ? 0.0 : (x - lo) / (hi - lo);
  auto a = hex_to_argb(colour_of(b, "#1a1a1a"));
  if (!a) return std::nullopt;
  auto z = hex_to_argb(colour_of(b + 1, "#2a2a2a"));
  if (!z) return std::nullopt;
  std::string out = "#";
  for (int shift : {16, 8, 0}) {
    double ca = static_cast<double>((*a >> shift) & 0xFF);
    double cb = static_cast<double>((*z >> shift) & 0xFF);
    double v = (cb - ca) * t + ca;
    if (std::isnan(v)) {
      out += py_hex2(0);
    } else if (std::isinf(v)) {
      raise("OverflowError", "cannot convert float infinity to integer");
      return std::nullopt;
    } else {
      out += hex_of_truncated(v);
    }
  }
  return out;
}

}  // namespace accel::material::script
