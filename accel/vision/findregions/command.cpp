/*
 * Finds candidate rectangles in an image and prints them as a JSON array. run_cli parses the
 * options, loads the image, optionally shrinks or enlarges it, runs the search, scales the
 * rectangles back to original pixels, filters them by size and removes near duplicates. The
 * searched image and the printed boxes can therefore be in different scales, and the size limits
 * apply to the original one. Errors go to standard error, with code 2 for bad arguments and 1 for
 * image or search trouble.
 */
#include "accel/vision/findregions/command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "accel/palette/decode/decode.h"
#include "accel/runtime/py/py.h"
#include "accel/vision/findregions/search.h"
#include "accel/vision/region/mat.h"
#include "accel/vision/region/probe.h"
#include "accel/vision/region/resize.h"
#include "base/output.h"
#include "base/private_file.h"

namespace accel::findregions {

// filters.h's, which this file cannot include: its Box is not command.h's.
std::optional<int> kernel_taps(float sigma);

namespace {

constexpr std::string_view kUsage =
    "usage: nexil-accel find-regions [-i IMAGE] [--min-width N] [--min-height N] [--max-width N] "
    "[--max-height N] [--single] [--k N] [--min-size N] [--sigma F] [--resize-factor F] [--hyprctl]";

// Gives an empty view for text that is all white space, which both number readers then reject.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts surrounding white space and one sign, then decimal digits only: " +12 " gives 12, while
// "1.5", "0x10" and "" give nothing. Values outside the signed 64-bit range are refused, not
// clamped.
std::optional<std::int64_t> read_int(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  // Read as a magnitude so that -9223372036854775808 fits.
  std::uint64_t m = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), m);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The negative side reaches one further than the positive, hence the + 1.
    if (m > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    // The subtraction wraps in unsigned arithmetic, which is well defined, and the cast restores
    // the sign. Negating a signed value would overflow for the smallest integer.
    return static_cast<std::int64_t>(0 - m);
  }
  if (m > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(m);
}

// The second argument must be lower-case letters: setting bit 0x20 lowers only the characters of
// a.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == y;
         });
}

// The grammar is checked by hand because strtod alone would also take hexadecimal numbers and stop
// quietly at trailing text. ".5", "5." and "1e3" pass; ".", "1e" and "2x" do not.
std::optional<double> read_float(std::string_view text) {
  const std::string_view t = trim(text);
  std::string_view s = t;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool ok = iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan");
  if (!ok) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // At least one digit is needed on either side of the point, and an exponent needs its own
    // digits.
    ok = digits > 0;
    if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      const std::size_t from = i;
      while (i < s.size() && is_digit(s[i])) ++i;
      ok = i > from;
    }
    ok = ok && i == s.size();
  }
  if (!ok) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise. The sign is still in t, since
  // only s had it removed.
  const std::string z(t);
  return std::strtod(z.c_str(), nullptr);
}

// A cast from a double outside the integer range is undefined, so the ends are pinned first and an
// undefined value becomes 0. The upper test is >= because 2^63 itself does not fit, the lower one
// is < because -2^63 does.
std::int64_t trunc_saturated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

int usage_error(const std::string& message) {
  base::err(fmt::format("{}\nfind-regions: error: {}\n", kUsage, message));
  return 2;
}

int failure(const std::string& line) {
  base::err(line + "\n");
  return 1;
}

}  // namespace

// Gives the options or the error text, without printing. When an option is repeated the later
// value wins. Names must match in full, and the "name=value" form is split only for names with two
// dashes.
std::variant<Options, std::string> parse(std::span<const std::string> args) {
  Options o;
  enum class Kind { path, integer, optional_integer, flag, real };
  struct Spec {
    std::string_view name;
    Kind kind;
    void* target;
  };
  // Each target must point to the type its kind is cast to below: string for path, int64 for
  // integer, optional int64 for optional_integer, bool for flag and double for real. The void
  // pointer hides a mismatch from the compiler.
  const Spec specs[] = {
      {"-i", Kind::path, &o.image},
      {"--image", Kind::path, &o.image},
      {"--min-width", Kind::integer, &o.min_width},
      {"--min-height", Kind::integer, &o.min_height},
      {"--max-width", Kind::optional_integer, &o.max_width},
      {"--max-height", Kind::optional_integer, &o.max_height},
      {"--single", Kind::flag, &o.single},
      {"--k", Kind::integer, &o.k},
      {"--min-size", Kind::integer, &o.min_size},
      {"--sigma", Kind::real, &o.sigma},
      {"--resize-factor", Kind::real, &o.resize_factor},
      {"--hyprctl", Kind::flag, &o.hyprctl},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    const auto spec = std::find_if(std::begin(specs), std::end(specs), [&](const Spec& s) { return s.name == name; });
    if (spec == std::end(specs)) return fmt::format("unrecognized arguments: {}", arg);
    if (spec->kind == Kind::flag) {
      *static_cast<bool*>(spec->target) = true;
      continue;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // Takes the next argument even if it starts with a dash, so "--k -5" reads as -5.
      value = args[++i];
    } else {
      return fmt::format("argument {}: expected one argument", name);
    }
    switch (spec->kind) {
      case Kind::path:
        *static_cast<std::string*>(spec->target) = value;
        // Naming an image, even the default path, switches run_cli from the ownership-checked read
        // to the plain one.
        o.default_image = false;
        break;
      case Kind::integer:
      case Kind::optional_integer: {
        const auto v = read_int(value);
        if (!v) return fmt::format("argument {}: invalid int value: '{}'", name, value);
        if (spec->kind == Kind::integer)
          *static_cast<std::int64_t*>(spec->target) = *v;
        else
          *static_cast<std::optional<std::int64_t>*>(spec->target) = *v;
        break;
      }
      case Kind::real: {
        const auto v = read_float(value);
        if (!v) return fmt::format("argument {}: invalid float value: '{}'", name, value);
        *static_cast<double*>(spec->target) = *v;
        break;
      }
      case Kind::flag:
        break;
    }
  }
  // Tests the low 32 bits because those are what the search receives: 4294967296 is refused just
  // like 0.
  if (static_cast<std::uint32_t>(o.min_size) == 0) return std::string("argument --min-size: must not be 0");
  return o;
}

// Greedy removal of overlaps: the largest box left is kept, and those covering nearly the same
// area are dropped. A 100x100 box and a 100x80 box at the same corner share 8000 of 10000 pixels,
// 0.8, so the smaller goes. Each round removes at least the front box, so the loop ends.
std::vector<Box> suppress(std::vector<Box> boxes) {
  auto area = [](const Box& b) { return static_cast<__int128>(b.width) * b.height; };
  // Stable, so boxes of equal area stay in the order the search gave them and the output is
  // repeatable.
  std::stable_sort(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) { return area(a) > area(b); });
  std::vector<Box> kept;
  while (!boxes.empty()) {
    const Box b = boxes.front();
    kept.push_back(b);
    std::vector<Box> rest;
    for (std::size_t i = 1; i < boxes.size(); ++i) {
      const Box& c = boxes[i];
      // Widened to 128 bits because the sides may be saturated 64-bit values, whose sums and
      // products would overflow.
      const __int128 iw = std::min<__int128>(static_cast<__int128>(b.x) + b.width, static_cast<__int128>(c.x) + c.width) -
                          std::max(b.x, c.x);
      const __int128 ih = std::min<__int128>(static_cast<__int128>(b.y) + b.height, static_cast<__int128>(c.y) + c.height) -
                          std::max(b.y, c.y);
      // Both extents must be positive; for boxes apart in both directions, two negative extents
      // would otherwise multiply to a positive overlap.
      const __int128 inter = iw >= 1 && ih >= 1 ? iw * ih : 0;
      const __int128 uni = area(b) + area(c) - inter;
      // Two boxes without area have a union of 0; the first test avoids that division and keeps
      // both. A ratio of exactly 0.7 already counts as a duplicate.
      if (uni > 0 && static_cast<double>(inter) / static_cast<double>(uni) >= 0.7) continue;
      rest.push_back(c);
    }
    boxes.swap(rest);
  }
  return kept;
}

// Prints without an exponent, so 1e-7 appears as 0.0000001. The buffer is large because 1e300
// needs 301 digits in this form.
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", v);
}

// Three outcomes: an image, nothing when it cannot be opened or decoded, or a refusal text when
// the folder or file was opened but judged unfit.
std::variant<std::optional<region::Mat>, std::string> read_own_image(const std::string& path) {
  const auto slash = path.rfind('/');
  // "a.png" gives ".", "/a.png" gives "/" and "/tmp/a.png" gives "/tmp", so the folder is never an
  // empty string.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Opened before it is judged, so the folder judged is the folder read.
  auto refused = [](std::string_view what, const std::string& at, std::string_view why) {
    return fmt::format("Error: Refusing the screenshot{} {}: {}", what, at, why);
  };
  auto folder = base::open_own(AT_FDCWD, dir, base::PrivateKind::Folder);
  if (!folder) {
    if (folder.error().step != base::PrivateError::Step::Judge) return std::nullopt;
    return refused(" folder", dir, folder.error().why);
  }
  // The file is looked up from the open folder's descriptor, not through the full path again, so
  // it comes from the folder that was just judged.
  auto file = base::open_own(folder->fd, name, base::PrivateKind::File);
  if (!file) {
    if (file.error().step != base::PrivateError::Step::Judge) return std::nullopt;
    return refused("", path, file.error().why);
  }
  return decode::imread_fd(file->fd, false, region::site_packages());
}

int run_cli(std::span<const std::string> args) {
  auto parsed = parse(args);
  if (auto* message = std::get_if<std::string>(&parsed)) return usage_error(*message);
  const Options& o = std::get<Options>(parsed);

  std::optional<region::Mat> image;
  if (o.default_image) {
    auto own = read_own_image(o.image);
    if (auto* refusal = std::get_if<std::string>(&own)) return failure(*refusal);
    image = std::move(std::get<std::optional<region::Mat>>(own));
  } else {
    image = decode::imread(o.image, false, region::site_packages());
  }
  if (!image) return failure(fmt::format("Error: Could not load image {}", o.image));
  // Read before the image may be moved away below; the filters and scaling need the original size.
  const std::uint64_t width = image->width, height = image->height;
  const double f = o.resize_factor;
  region::Mat small;
  if (f != 1.0) {
    // Fractions are cut off: 1920x1080 with factor 0.5 gives 960x540. A negative or undefined
    // factor ends up below 1 and is refused by the next test.
    const std::int64_t w = trunc_saturated(static_cast<double>(width) * f);
    const std::int64_t h = trunc_saturated(static_cast<double>(height) * f);
    if (w < 1 || h < 1)
      return failure(fmt::format("Error: resize factor {} leaves no pixels of {}x{}", plain_decimal(f), width, height));
    if (!region::within_size_limits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)))
      return failure(fmt::format("Error: resize factor {} makes {}x{} too large to search", plain_decimal(f), w, h));
    small = region::resize::resize(*image, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 0);
  } else {
    small = std::move(*image);
  }

  // The blur mirrors the searched image at its borders, so taps beyond
  // twice its longer side and one only repeat samples, while the blur's
  // index table grows with width times taps (gigabytes for a sigma of a
  // million).
  // An infinite or undefined sigma asks for the widest kernel there is.
  const int taps = kernel_taps(static_cast<float>(o.sigma)).value_or(std::numeric_limits<int>::max());
  // For a searched image of 100x50 the limit is 201 taps.
  if (static_cast<std::uint64_t>(taps) > 2 * std::max(small.width, small.height) + 1)
    return failure(
        fmt::format("Error: sigma {} makes a kernel of {} taps too large to search", py::float_repr(o.sigma), taps));
  const auto rects = selective_search(small, static_cast<std::int32_t>(static_cast<std::uint32_t>(o.k)),
                                      static_cast<std::int32_t>(static_cast<std::uint32_t>(o.min_size)),
                                      static_cast<float>(o.sigma));
  if (!rects) return failure("Error: the image is too small to search");

  std::vector<Box> boxes;
  const auto W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
  for (const Rect& r : *rects) {
    Box b{r.x, r.y, r.width, r.height};
    // Divides by the factor to return to original pixels, so with factor 0.5 an x of 10 becomes
    // 20. At factor 1 the integers are used directly.
    if (f != 1.0) {
      b = Box{trunc_saturated(r.x / f), trunc_saturated(r.y / f), trunc_saturated(r.width / f),
              trunc_saturated(r.height / f)};
    }
    // A box that covers the whole image says nothing about a region within it.
    if (b.x == 0 && b.y == 0 && b.width == W && b.height == H) continue;
    // The limits are exclusive on both ends: with a minimum width of 50, 50 is dropped and 51
    // kept; with a maximum of 200, 200 is dropped.
    if (b.width <= o.min_width || b.height <= o.min_height) continue;
    if (o.max_width && b.width >= *o.max_width) continue;
    if (o.max_height && b.height >= *o.max_height) continue;
    boxes.push_back(b);
  }
  // Runs after the size filters, so a box too large to be printed cannot suppress a smaller one
  // that fits.
  boxes = suppress(std::move(boxes));
  // suppress returns the boxes by falling area, so the one that stays is the largest.
  if (o.single && boxes.size() > 1) boxes.resize(1);

  // With no boxes left the output is "[]" and the exit code is still 0.
  std::string out = "[";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    if (i) out += ", ";
    out += o.hyprctl ? fmt::format(R"({{"at": [{}, {}], "size": [{}, {}]}})", b.x, b.y, b.width, b.height)
                     : fmt::format(R"({{"x": {}, "y": {}, "width": {}, "height": {}}})", b.x, b.y, b.width, b.height);
  }
  out += "]\n";
  base::out(out);
  return 0;
}

}  // namespace accel::findregions
