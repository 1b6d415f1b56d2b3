/*
 * Parses the region command line, loads the image as laid out on the screen, and prints JSON for
 * one of three jobs: a luma grid, a colour reading at a given position, or a region search
 * followed by the same colour reading. parse either fills a whole Args or refuses, and run turns a
 * refusal into help or a usage error, then checks ranges before loading anything. Standard output
 * for a job is gathered in one string that finish writes at the end. cmd_region and run_script
 * both lead to run, the latter only after a digest check, while compute_luma_grid goes from a path
 * straight to the grid.
 */
#include "accel/vision/region/command.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "accel/runtime/py/py.h"
#include "accel/palette/decode/decode.h"
#include "accel/vision/region/probe.h"
#include "accel/vision/region/screen.h"
#include "accel/vision/region/searches.h"
#include "base/fnv1a.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/write_all.h"

namespace accel::region {
namespace script {
namespace {

using i128 = __int128;

// run prints everything up to the first blank line as the short usage for errors, so the usage
// block has to stay first and be followed by an empty line.
constexpr std::string_view kHelp =
    "usage: least_busy_region.py [-h] [--width WIDTH] [--height HEIGHT] [-v]\n"
    "                            [--screen-width SCREEN_WIDTH]\n"
    "                            [--screen-height SCREEN_HEIGHT] [--stride STRIDE]\n"
    "                            [--screen-mode {fill,fit,stretch,center,tile}]\n"
    "                            [--verbose] [-l] [-t VARIANCE_THRESHOLD]\n"
    "                            [--aspect-ratio ASPECT_RATIO]\n"
    "                            [--horizontal-padding HORIZONTAL_PADDING]\n"
    "                            [--vertical-padding VERTICAL_PADDING] [--busiest]\n"
    "                            [--color-only] [--position-x POSITION_X]\n"
    "                            [--position-y POSITION_Y] [--luma-grid CELL]\n"
    "                            image_path\n"
    "\n"
    "Find least busy region in an image and output a JSON. Made for determining a\n"
    "suitable position for a wallpaper widget.\n"
    "\n"
    "positional arguments:\n"
    "  image_path            Path to the input image\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --width WIDTH         Region width\n"
    "  --height HEIGHT       Region height\n"
    "  -v, --visual-output   Output image with rectangle\n"
    "  --screen-width SCREEN_WIDTH\n"
    "                        Screen width for wallpaper scaling\n"
    "  --screen-height SCREEN_HEIGHT\n"
    "                        Screen height for wallpaper scaling\n"
    "  --stride STRIDE       Step size for sliding window (higher is faster, less\n"
    "                        precise)\n"
    "  --screen-mode {fill,fit,stretch,center,tile}\n"
    "                        Wallpaper scaling mode as the desktop draws it (span\n"
    "                        is fill on the whole canvas)\n"
    "  --verbose             Print verbose output\n"
    "  -l, --largest-region  Find the largest region under the variance threshold\n"
    "                        and output its center\n"
    "  -t VARIANCE_THRESHOLD, --variance-threshold VARIANCE_THRESHOLD\n"
    "                        Variance threshold for largest region mode\n"
    "  --aspect-ratio ASPECT_RATIO\n"
    "                        Aspect ratio (width/height) for largest region mode\n"
    "  --horizontal-padding HORIZONTAL_PADDING, -hp HORIZONTAL_PADDING\n"
    "                        Minimum horizontal distance from region to image edge\n"
    "  --vertical-padding VERTICAL_PADDING, -vp VERTICAL_PADDING\n"
    "                        Minimum vertical distance from region to image edge\n"
    "  --busiest             Find the busiest region instead of the least busy\n"
    "  --color-only          Skip region search; analyze color/brightness at a\n"
    "                        specific position\n"
    "  --position-x POSITION_X\n"
    "                        Widget X position for --color-only mode\n"
    "  --position-y POSITION_Y\n"
    "                        Widget Y position for --color-only mode\n"
    "  --luma-grid CELL      Print per-cell luma and colour of the whole screen in\n"
    "                        CELL-pixel cells\n";

enum class Kind { Flag, Int, Float, Mode, Help };

// The member pointer that matches kind must be set, because parse writes through it without a
// check. Mode and Help rows leave all three null: Mode is stored by name in parse and Help stores
// nothing.
struct Option {
  std::string_view long_name;
  Kind kind;
  bool Args::*flag = nullptr;
  std::int64_t Args::*integer = nullptr;
  double Args::*real = nullptr;
};

const Option kOptions[] = {
    {"--width", Kind::Int, nullptr, &Args::width},
    {"--height", Kind::Int, nullptr, &Args::height},
    {"--visual-output", Kind::Flag, &Args::visual_output},
    {"--screen-width", Kind::Int, nullptr, &Args::screen_width},
    {"--screen-height", Kind::Int, nullptr, &Args::screen_height},
    {"--stride", Kind::Int, nullptr, &Args::stride},
    {"--screen-mode", Kind::Mode},
    {"--verbose", Kind::Flag, &Args::verbose},
    {"--largest-region", Kind::Flag, &Args::largest_region},
    {"--variance-threshold", Kind::Float, nullptr, nullptr, &Args::variance_threshold},
    {"--aspect-ratio", Kind::Float, nullptr, nullptr, &Args::aspect_ratio},
    {"--horizontal-padding", Kind::Int, nullptr, &Args::horizontal_padding},
    {"--vertical-padding", Kind::Int, nullptr, &Args::vertical_padding},
    {"--busiest", Kind::Flag, &Args::busiest},
    {"--color-only", Kind::Flag, &Args::color_only},
    {"--position-x", Kind::Int, nullptr, &Args::position_x},
    {"--position-y", Kind::Int, nullptr, &Args::position_y},
    {"--luma-grid", Kind::Int, nullptr, &Args::luma_grid},
    {"--help", Kind::Help},
};

const Option* by_long(std::string_view name) {
  for (const auto& o : kOptions)
    if (o.long_name == name) return &o;
  return nullptr;
}

// Moves i past a run of digits and tells whether there was at least one, which lets
// is_negative_number tell "-1." from "-.".
bool digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

std::string i128_text(i128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The sign is dropped in unsigned arithmetic because the lowest 128-bit value has no positive
  // counterpart. Digits come out lowest first and the text is reversed at the end, so the minus
  // goes on last: -42 is built as "24-".
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s += static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (negative) s += '-';
  return {s.rbegin(), s.rend()};
}

std::string number_list(const std::vector<std::int64_t>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s;
}

// The screen and a luma-grid plane within the decoder's size limits.
bool within_limits(const Args& a) {
  // 128-bit values keep the rounding and the products below from overflowing for any 64-bit input.
  // The sides are capped at 2^20 and the area at 2^30; positive screen sizes are the caller's job.
  const i128 W = a.screen_width, H = a.screen_height;
  if (W > (1 << 20) || H > (1 << 20) || W * H > (i128{1} << 30)) return false;
  if (a.luma_grid > 0) {
    const i128 n = a.luma_grid;
    // The plane is the screen rounded up to whole cells: 1920 x 1080 with 50-pixel cells needs
    // 1950 x 1100. A cell larger than the screen still takes one full cell, so an enormous cell
    // size is refused here even on a small screen.
    const i128 pw = std::max<i128>(1, (W + n - 1) / n) * n, ph = std::max<i128>(1, (H + n - 1) / n) * n;
    if (pw > (1 << 20) || ph > (1 << 20) || pw * ph > (i128{1} << 30)) return false;
  }
  return true;
}

void finish(const std::string& out) {
  if (!out.empty()) (void)base::out(out);
}

std::string brightness_text(const std::pair<double, double>& b) {
  return fmt::format("\"brightness\": {}, \"brightness_std\": {}", py::float_repr(round1(b.first)),
                     py::float_repr(round1(b.second)));
}

}  // namespace

// Decides whether an argument with a leading dash is a value or an option. "-5", "-.5", "-1." and
// "-1e3" count as numbers; "-", "-.", "-1e" and "-1x" do not.
bool is_negative_number(std::string_view a) {
  if (a.size() < 2 || a[0] != '-') return false;
  if (!((a[1] >= '0' && a[1] <= '9') || a[1] == '.')) return false;
  std::size_t i = 1;
  const bool whole = digits(a, i);
  bool fraction = false;
  if (i < a.size() && a[i] == '.') {
    ++i;
    fraction = digits(a, i);
  }
  if (!whole && !fraction) return false;
  if (i < a.size() && (a[i] == 'e' || a[i] == 'E')) {
    ++i;
    if (i < a.size() && (a[i] == '+' || a[i] == '-')) ++i;
    if (!digits(a, i)) return false;
  }
  return i == a.size();
}

double round1(double x) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.1f", x);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return x;
  char* end = nullptr;
  const double v = std::strtod(buf, &end);
  if (end != buf + n) return x;
  return v;
}

// An empty result stands for a request for help as well as for any error; run looks at the raw
// arguments to tell them apart. Values are converted here, but their ranges are left to run.
std::optional<Args> parse(std::span<const std::string> args) {
  Args a;
  std::vector<std::string> positionals;
  bool rest = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The empty string, a lone "-" and negative numbers are positionals, as is everything after
    // "--".
    if (rest || arg.size() <= 1 || arg[0] != '-' || is_negative_number(arg)) {
      positionals.push_back(arg);
      continue;
    }
    const Option* opt = nullptr;
    std::optional<std::string> value;
    if (arg.size() == 2) {
      if (arg == "--") {
        rest = true;
        continue;
      }
      if (arg == "-v") opt = by_long("--visual-output");
      else if (arg == "-l") opt = by_long("--largest-region");
      else if (arg == "-t") opt = by_long("--variance-threshold");
      else if (arg == "-h") opt = by_long("--help");
      else return std::nullopt;
    } else if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string_view name = std::string_view(arg).substr(0, eq);
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      opt = by_long(name);
      // A unique prefix is accepted when no name matches exactly: "--bus" finds --busiest, while
      // "--screen" fits three options and is refused. A new row in kOptions can therefore make an
      // abbreviation ambiguous that used to work.
      if (!opt) {
        for (const auto& o : kOptions) {
          if (!o.long_name.starts_with(name)) continue;
          if (opt) return std::nullopt;
          opt = &o;
        }
      }
      if (!opt) return std::nullopt;
    } else if (arg == "-hp") {
      opt = by_long("--horizontal-padding");
    } else if (arg == "-vp") {
      opt = by_long("--vertical-padding");
    } else if (arg.starts_with("-t")) {
      // The value may be glued on, so "-t12.5" gives "12.5", but any "=" in it is refused, as in
      // "-t=5".
      if (arg.find('=') != std::string::npos) return std::nullopt;
      opt = by_long("--variance-threshold");
      value = arg.substr(2);
    } else {
      return std::nullopt;
    }
    if (opt->kind == Kind::Help) return std::nullopt;
    if (opt->kind == Kind::Flag) {
      // Flags take no value, so "--busiest=1" is refused.
      if (value) return std::nullopt;
      a.*(opt->flag) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return std::nullopt;
      const std::string& next = args[i + 1];
      // The next argument is taken as the value unless it looks like an option: "--position-x -20"
      // works, while "--width --height" is refused instead of swallowing the second name.
      if (!next.empty() && next.size() > 1 && next[0] == '-' && !is_negative_number(next)) return std::nullopt;
      value = next;
      ++i;
    }
    switch (opt->kind) {
      case Kind::Int: {
        auto v = py::parse_int(*value);
        if (!v) return std::nullopt;
        // A repeated option overwrites the earlier value, so the last one counts.
        a.*(opt->integer) = *v;
        break;
      }
      case Kind::Float: {
        auto v = py::parse_float(*value);
        if (!v) return std::nullopt;
        a.*(opt->real) = *v;
        break;
      }
      case Kind::Mode:
        if (*value != "fill" && *value != "fit" && *value != "stretch" && *value != "center" && *value != "tile")
          return std::nullopt;
        a.screen_mode = *value;
        break;
      default:
        break;
    }
  }
  if (positionals.size() != 1) return std::nullopt;
  a.image_path = positionals[0];
  return a;
}

// Returns 0 for a result, for help and for a largest-region search that finds nothing; 1 when the
// image, the window search or the colour reading yields nothing; and 2 when the arguments are
// refused.
int run(std::span<const std::string> args, const std::optional<std::string>& site_packages) {
  auto parsed = parse(args);
  if (!parsed) {
    // Scanning the raw arguments means help is still printed when another argument is invalid. The
    // scan stops at "--", after which "-h" would be a file name.
    for (const auto& arg : args) {
      if (arg == "--") break;
      if (arg == "--help" || arg == "-h") {
        (void)base::out(kHelp);
        return 0;
      }
    }
    // The + 1 keeps the newline that ends the usage block and drops the blank line after it.
    std::string usage(kHelp.substr(0, kHelp.find("\n\n") + 1));
    usage += "least_busy_region.py: error: invalid arguments\n";
    (void)base::write_all(STDERR_FILENO, usage);
    return 2;
  }
  const Args& a = *parsed;
  // With --luma-grid or --color-only the flag is accepted and has no effect.
  if (a.visual_output && !a.color_only && a.luma_grid <= 0) {
    (void)base::write_all(STDERR_FILENO,
                          "least_busy_region.py: error: --visual-output without --luma-grid or --color-only drew an "
                          "image; it is gone\n");
    return 2;
  }
  // within_limits comes last because it relies on the screen sizes being positive. The variance
  // threshold may be infinite but not NaN; the aspect ratio has to be finite.
  if (a.screen_width <= 0 || a.screen_height <= 0 || a.width <= 0 || a.height <= 0 || a.horizontal_padding < 0 ||
      a.vertical_padding < 0 || !std::isfinite(a.aspect_ratio) || std::isnan(a.variance_threshold) ||
      !within_limits(a)) {
    (void)base::write_all(STDERR_FILENO,
                          "least_busy_region.py: error: sizes must be positive, paddings at least 0, the aspect ratio "
                          "and threshold numbers\n");
    return 2;
  }
  // One loader serves the search and the colour readings, so a rectangle found in the grey image
  // is read back with the same screen size and mode.
  const Loader loader{a.image_path, a.screen_width, a.screen_height, a.screen_mode, site_packages};
  std::string out;
  auto not_found = [&] {
    traceback("FileNotFoundError", fmt::format("Image not found: {}", a.image_path));
    finish(out);
    return 1;
  };

  // This is tested before color_only, so the grid wins when both are given.
  if (a.luma_grid > 0) {
    auto bgr = loader.load(false);
    if (!bgr) return not_found();
    LumaGrid g = luma_grid(*bgr, static_cast<std::uint64_t>(a.luma_grid));
    out += fmt::format(R"({{"cols":{},"rows":{},"cell":{},"width":{},"height":{},"mean":[{}],"sq":[{}],"r":[{}],"g":[{}],"b":[{}]}})",
                       g.columns, g.rows, g.cell, g.width, g.height, number_list(g.luma), number_list(g.luma_sq),
                       number_list(g.red), number_list(g.green), number_list(g.blue));
    out += '\n';
    finish(out);
    return 0;
  }

  if (a.color_only) {
    const Region r{a.position_x, a.position_y, a.width, a.height};
    auto colour = dominant_colour(loader, r);
    if (!colour) {
      finish(out);
      return 1;
    }
    const auto b = brightness(loader, r);
    // Halves are whole-number divisions: width 301 at position 10 gives centre 150 + 10 = 160. The
    // sum is made in 128 bits because the position is any 64-bit value the user typed.
    out += fmt::format(R"({{"center_x": {}, "center_y": {}, "width": {}, "height": {}, "dominant_color": "{}", {}}})",
                       i128_text(i128{a.width / 2} + a.position_x), i128_text(i128{a.height / 2} + a.position_y),
                       a.width, a.height, *colour, brightness_text(b));
    out += '\n';
    finish(out);
    return 0;
  }

  auto grey = loader.load(true);
  if (!grey) return not_found();
  if (a.verbose)
    out += fmt::format("Using screen image of {}x{} (mode: {})\n", grey->width, grey->height, a.screen_mode);
  SearchParams p;
  p.width = a.width;
  p.height = a.height;
  p.stride = a.stride;
  p.hpad = a.horizontal_padding;
  p.vpad = a.vertical_padding;
  p.busiest = a.busiest;
  p.threshold = a.variance_threshold;
  p.aspect = a.aspect_ratio;
  p.verbose = a.verbose;

  std::int64_t x, y, w, h;
  double variance;
  i128 cx, cy;
  if (a.largest_region) {
    auto found = largest_region(*grey, p);
    // Finding nothing under the threshold is an ordinary answer here: a JSON error object and exit
    // code 0, unlike the window search below, which ends with 1.
    if (!found) {
      out += "{\"error\": \"No region found under the threshold.\"}\n";
      finish(out);
      return 0;
    }
    x = found->x, y = found->y, w = found->width, h = found->height, variance = found->variance;
    cx = i128{x} + w / 2;
    cy = i128{y} + h / 2;
  } else {
    // The search is handed out so it can add its own text ahead of the JSON line; that text is
    // written even when no window is found. The window keeps the requested size, so only its
    // position and variance come from the result.
    auto found = window_search(*grey, p, out);
    if (!found) {
      finish(out);
      return 1;
    }
    x = found->x, y = found->y, w = a.width, h = a.height, variance = found->variance;
    cx = i128{w / 2} + x;
    cy = i128{h / 2} + y;
  }
  const Region r{x, y, w, h};
  auto colour = dominant_colour(loader, r);
  // Without a colour no JSON is printed, but lines gathered so far still go out.
  if (!colour) {
    finish(out);
    return 1;
  }
  const auto b = brightness(loader, r);
  out += fmt::format(
      R"({{"center_x": {}, "center_y": {}, "width": {}, "height": {}, "variance": {}, "dominant_color": "{}", {}}})",
      i128_text(cx), i128_text(cy), w, h, py::float_repr(variance), *colour, brightness_text(b));
  out += '\n';
  finish(out);
  return 0;
}

}  // namespace script

int cmd_region(std::span<const std::string> args) { return script::run(args, site_packages()); }

namespace detail {

// Runs the built-in command in place of a script file, provided the file's hash equals digest. A
// file that can't be read under these options, is empty or has another hash gives 125 before any
// argument is parsed or anything is printed by run. The read is capped at 16 MiB.
int run_script_with(const std::string& script, std::span<const std::string> args, std::uint64_t digest) {
  base::ReadOptions o;
  o.regular_only = true;
  o.follow_link = true;
  o.max_bytes = 16 << 20;
  auto bytes = base::read_file(script, o);
  if (!bytes || bytes->empty() || base::fnv1a64(*bytes) != digest) return 125;
  return script::run(args, site_packages());
}

}  // namespace detail

int run_script(const std::string& script, std::span<const std::string> args) {
  // With no digest set the script file isn't even opened, and the caller gets the same 125 as for
  // a mismatch.
  if (!kScriptDigest) return 125;
  return detail::run_script_with(script, args, *kScriptDigest);
}

// Failures come back as text in the error value instead of being printed, and the path is checked
// for UTF-8 before the decoder sees it.
std::expected<script::LumaGrid, std::string> compute_luma_grid(const std::string& path, std::int64_t cell,
                                                              std::int64_t width, std::int64_t height,
                                                              const std::string& mode) {
  if (!base::utf8::valid(path)) return std::unexpected("path is not UTF-8");
  auto m = decode::imread(path, false, site_packages());
  if (!m) return std::unexpected("image not readable");
  // Sizes below 1 are raised to 1 before the cast, since a negative number turned unsigned would
  // become enormous: -1 would be 2^64 - 1.
  Mat screen = script::screen_image(*m, static_cast<std::uint64_t>(std::max<std::int64_t>(1, width)),
                                    static_cast<std::uint64_t>(std::max<std::int64_t>(1, height)), mode);
  return script::luma_grid(screen, static_cast<std::uint64_t>(std::max<std::int64_t>(1, cell)));
}

}  // namespace accel::region
