/*
 * Picks strong colours from an image file and stores them as a JSON array. The picture is shrunk
 * to 150 x 150, its pixels are counted in coarse colour buckets, and the bucket averages are
 * ranked by count, boosted and kept while their text is new. The command reads the output file
 * only after the extraction succeeded, writes the list and then prints it. Errors travel up as
 * text, and cmd_extract_cover_colors turns them into standard error and exit code 1.
 */
#include "accel/media/helpers/cover_colors.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "accel/theming/app_theming/files.h"
#include "accel/palette/pixels/image.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/xdg.h"

namespace accel::helpers {
namespace {

// Album art comes from the network: a small file may declare a picture
// whose pixels would not fit in memory.
constexpr std::uint64_t kMaxPixels = 100'000'000;
constexpr std::size_t kMaxFile = std::size_t{256} << 20;

// The format follows from the name's last extension, not from the content. ext is handed back as
// written, for the error message; a name such as ".png", whose only dot comes first, has none.
std::optional<pixels::Format> format_of(const std::string& path, std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  std::string low = ext;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  using F = pixels::Format;
  if (low == "jpg" || low == "jpeg" || low == "jpe" || low == "jfif") return F::Jpeg;
  if (low == "png") return F::Png;
  if (low == "gif") return F::Gif;
  if (low == "webp") return F::Webp;
  if (low == "tif" || low == "tiff") return F::Tiff;
  if (low == "bmp" || low == "dib") return F::Bmp;
  if (low == "ico") return F::Ico;
  return std::nullopt;
}

const char* format_name(pixels::Format f) {
  switch (f) {
    case pixels::Format::Jpeg: return "JPEG";
    case pixels::Format::Png: return "PNG";
    case pixels::Format::Gif: return "GIF";
    case pixels::Format::Webp: return "WebP";
    case pixels::Format::Tiff: return "TIFF";
    case pixels::Format::Bmp: return "BMP";
    case pixels::Format::Ico: return "ICO";
    default: return "image";
  }
}

// The cast cuts the fraction off and does not round: 138.24 becomes 138.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(v * 255, 0.0, 255.0)); }

}  // namespace

// Works in HSV: value times 1.08 and saturation times 1.35, both capped at 1. For (200, 100, 100)
// the value becomes 216 of 255 and the saturation goes from 0.5 to 0.675, so the weaker channels
// become 216 * 0.325 = 70.2 and the result is "#d84646".
std::string boost(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
  const double v = std::min(mx * 1.08, 1.0);
  double R = v, G = v, B = v;
  // A grey has no hue, and delta would be a zero divisor below. It is only brightened.
  if (std::abs(delta) >= 1e-9) {
    const double rc = (mx - r) / delta, gc = (mx - g) / delta, bc = (mx - b) / delta;
    double h;
    if (std::abs(r - mx) < 1e-9) {
      h = bc - gc;
    } else if (std::abs(g - mx) < 1e-9) {
      h = (rc + 2) - bc;
    } else {
      h = (gc + 4) - rc;
    }
    const double s = std::min(delta / mx * 1.35, 1.0);
    if (s > 0) {
      double x = std::fmod(h / 6, 1.0);
      // The hue counts sixths of the circle and lies between -1 and 5. fmod keeps the sign, so the
      // hues from magenta to red need one turn added.
      if (x < 0) x += 1;
      const double hh = x * 6, fl = std::floor(hh);
      int i = static_cast<int>(fl) % 6;
      if (i < 0) i += 6;
      const double f = hh - fl;
      const double p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - s * (1 - f)) * v;
      switch (i) {
        case 0: R = v, G = t, B = p; break;
        case 1: R = q, G = v, B = p; break;
        case 2: R = p, G = v, B = t; break;
        case 3: R = p, G = q, B = v; break;
        case 4: R = t, G = p, B = v; break;
        default: R = v, G = p, B = q; break;
      }
    }
  }
  return fmt::format("#{:02x}{:02x}{:02x}", channel(R), channel(G), channel(B));
}

std::expected<std::vector<std::string>, std::string> extract_cover_colors(const std::string& image_path,
                                                                          std::size_t count) {
  struct stat st{};
  // A directory gets the same message as a missing file.
  if (::stat(image_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("Image not found: " + image_path);
  std::string ext;
  const auto format = format_of(image_path, ext);
  if (!format) return std::unexpected("Error: unsupported image format: " + ext);
  base::ReadOptions o;
  o.follow_link = true;
  o.regular_only = true;
  o.max_bytes = kMaxFile;
  auto file = base::read_file(image_path, o);
  if (!file) return std::unexpected("Error: cannot read the image");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file->data());
  const std::span<const std::uint8_t> view(bytes, file->size());
  const auto size = pixels::image_size(view, *format);
  // Dividing avoids a product that could overflow. For 20000 x 20000 the quotient is 5000, so the
  // picture is refused before it is decoded.
  if (size && size->second != 0 && size->first > kMaxPixels / size->second)
    return std::unexpected(fmt::format("Error: image too large ({}x{})", size->first, size->second));
  auto image = pixels::decode_image(view, *format, kMaxPixels * 4);
  if (!image) return std::unexpected(fmt::format("Error: cannot identify the file as a {} image", format_name(*format)));

  const pixels::Image small = pixels::resize_lanczos3(*image, 150, 150);
  struct Bucket {
    std::uint32_t count = 0;
    std::uint64_t r = 0, g = 0, b = 0;
  };
  std::vector<Bucket> buckets(1 << 15);
  const std::size_t ch = small.channels;
  for (std::size_t i = 0; i < std::size_t{small.width} * small.height; ++i) {
    const std::uint8_t* p = &small.data[i * ch];
    // With fewer than three channels the first one serves for all three, so grey stays grey. A
    // fourth channel is not read.
    const std::uint8_t r = p[0], g = ch >= 3 ? p[1] : p[0], b = ch >= 3 ? p[2] : p[0];
    // Five bits of each channel form the index: (200, 100, 100) gives 25, 12 and 12, which is
    // bucket 25996.
    Bucket& k = buckets[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)];
    ++k.count;
    k.r += r;
    k.g += g;
    k.b += b;
  }
  struct Candidate {
    std::uint32_t count;
    std::array<std::uint8_t, 3> rgb;
  };
  std::vector<Candidate> candidates;
  for (const Bucket& k : buckets)
    if (k.count)
      candidates.push_back({k.count, {static_cast<std::uint8_t>(k.r / k.count), static_cast<std::uint8_t>(k.g / k.count),
                                      static_cast<std::uint8_t>(k.b / k.count)}});
  // Equal counts are ordered by colour, because std::sort promises no order among equals and the
  // result must not vary.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.rgb < b.rgb;
  });
  const std::size_t least = std::min<std::size_t>(count, 2);
  // Each round starts afresh with a wider brightness band, so near-black and near-white colours
  // get in only when the middle band gives too few. A purely black and white cover reaches the
  // last round.
  for (const auto& [lo, hi] : {std::pair{20.0, 240.0}, std::pair{10.0, 250.0}, std::pair{0.0, 255.0}}) {
    std::vector<std::string> list;
    std::set<std::string> seen;
    for (const Candidate& c : candidates) {
      const double y = (299.0 * c.rgb[0] + 587.0 * c.rgb[1] + 114.0 * c.rgb[2]) / 1000;
      if (y < lo || y > hi) continue;
      std::string text = boost(c.rgb[0], c.rgb[1], c.rgb[2]);
      // Different buckets may end as the same text after the boost.
      if (!seen.insert(text).second) continue;
      list.push_back(std::move(text));
      if (list.size() >= count) break;
    }
    if (list.size() >= least && !list.empty()) return list;
  }
  return std::unexpected(std::string("Not enough distinct colors found"));
}

std::optional<std::string> run_extract_cover_colors_cli(std::span<const std::string> args) {
  if (args.empty()) return "Usage: extract_cover_colors.py <image_path> [count] [output_path]";
  std::size_t count = 8;
  if (args.size() > 1) {
    std::string_view s = args[1];
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      std::size_t v = 0;
      for (char c : s) {
        v = v * 10 + static_cast<std::size_t>(c - '0');
        // Stopping here keeps a long row of digits from overflowing: "12" stops at 12 and is
        // clamped to 8, "0" becomes 1. A word that is no number leaves the default of 8.
        if (v > 8) break;
      }
      count = std::clamp<std::size_t>(v, 1, 8);
    }
  }
  std::string output;
  if (args.size() > 2) {
    output = args[2];
  } else {
    output = base::xdg_dir("XDG_STATE_HOME") + "/quickshell/user/generated/cover-colors.json";
  }
  auto colours = extract_cover_colors(args[0], count);
  if (!colours) return colours.error();
  std::string json = "[";
  // The entries hold only "#" and hex digits, so they need no escaping.
  for (std::size_t i = 0; i < colours->size(); ++i) json += (i ? ",\"" : "\"") + (*colours)[i] + "\"";
  json += "]";
  auto before = app_theming::files::read(output);
  if (!before) return before.error().text;
  if (auto w = app_theming::files::write(output, *before, json); !w) return w.error().text;
  base::out(json + "\n");
  return std::nullopt;
}

int cmd_extract_cover_colors(std::span<const std::string> args) {
  // A value here means failure, since the optional carries the error text.
  if (auto error = run_extract_cover_colors_cli(args)) {
    base::err(*error + "\n");
    return 1;
  }
  return 0;
}

}  // namespace accel::helpers
