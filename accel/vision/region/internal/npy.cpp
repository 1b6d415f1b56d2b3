/*
 * Turns a Mat into the bytes of a .npy file and back. The writer lays out magic, version, header
 * length, padded header and pixel bytes. The reader walks the same fields, strips all whitespace
 * from the header and looks for fixed fragments in it instead of evaluating the Python dict.
 * Anything that does not fit gives no image rather than a partial one.
 */
#include "accel/vision/region/internal/npy.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"

namespace accel::region::npy {
namespace {

constexpr std::string_view kMagic = "\x93NUMPY";

// Python's str.isspace.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Works by code point so that a multi-byte space is dropped whole, and copies the other bytes
// untouched. Blanks inside quotes go too, which is why parse searches for text without any.
std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    char32_t c = base::utf8::next(text, i, base::utf8::Replace::MaximalSubpart);
    if (!is_space(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

// An unsigned decimal with an optional '+'; none for any other text, and
// none (`overflow` set) for a number beyond 64 bits.
std::optional<std::uint64_t> shape_number(std::string_view piece, bool& overflow) {
  if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  // The digits were all checked in a pass of their own, so `overflow` is set for real numbers and
  // not for a long text that turns out to be none.
  for (char c : piece) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product would wrap silently. With v =
    // 1844674407370955161 a last digit 5 still fits, while 6 lowers the bound by one and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) {
      overflow = true;
      return std::nullopt;
    }
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// The pixel data must hold exactly height x width x channels bytes: nothing checks it here, and
// parse refuses the file otherwise.
std::string serialise(const Mat& m) {
  const std::string shape = m.channels == 1 ? fmt::format("({}, {})", m.height, m.width)
                                            : fmt::format("({}, {}, {})", m.height, m.width, m.channels);
  std::string header = "{'descr': '|u1', 'fortran_order': False, 'shape': " + shape + ", }";
  const std::size_t digits = fmt::formatted_size("{}", m.height);
  // NumPy leaves room for the first dimension to grow to 21 digits, so a height of 1080 is
  // followed by 17 blanks.
  header.append(21 - std::min<std::size_t>(digits, 21), ' ');
  // The 11 counts the ten bytes before the header and the newline after it. For 1080 x 1920 with
  // one channel the header has 82 characters: 93 % 64 = 29, the pad is 35, and the data starts at
  // 10 + 118 = 128. A header that already fits gets 64 more blanks, not none.
  const std::size_t pad = 64 - ((header.size() + 11) % 64);
  header.append(pad, ' ');
  header += '\n';
  std::string out;
  out.reserve(10 + header.size() + m.data.size());
  out += kMagic;
  out += '\x01';
  // Appended as a character, because a string literal would end at the zero byte.
  out += '\x00';
  out += static_cast<char>(header.size() & 0xff);
  out += static_cast<char>((header.size() >> 8) & 0xff);
  out += header;
  out.append(reinterpret_cast<const char*>(m.data.data()), m.data.size());
  return out;
}

std::optional<Mat> parse(std::string_view f) {
  if (f.size() <= 9 || f.substr(0, 6) != kMagic) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(f[i])); };
  const std::uint64_t major = byte(6);
  std::uint64_t header_len = 0, start = 0;
  if (major == 1) {
    header_len = byte(8) | (byte(9) << 8);
    start = 10;
  } else if (major == 2 || major == 3) {
    if (f.size() < 12) return std::nullopt;
    header_len = byte(8) | (byte(9) << 8) | (byte(10) << 16) | (byte(11) << 24);
    start = 12;
  } else {
    return std::nullopt;
  }
  // Must come before the header is cut out, and it also keeps the later subtraction for the data
  // length from wrapping.
  if (f.size() < start + header_len) return std::nullopt;
  const std::string_view header = f.substr(start, header_len);
  if (!base::utf8::valid(header)) return std::nullopt;
  const std::string h = without_spaces(header);
  if (h.find("'descr':'|u1'") == std::string::npos || h.find("'fortran_order':False") == std::string::npos)
    return std::nullopt;
  const std::size_t at = h.find("'shape':(");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t open = at + 9;
  const std::size_t close = h.find(')', open);
  const std::string_view inner =
      std::string_view(h).substr(open, close == std::string::npos ? std::string::npos : close - open);
  std::vector<std::uint64_t> dims;
  std::size_t pos = 0;
  while (pos <= inner.size()) {
    std::size_t comma = inner.find(',', pos);
    std::string_view piece = inner.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    bool overflow = false;
    if (auto v = shape_number(piece, overflow)) dims.push_back(*v);
    // Skipping the number instead would turn a three-part shape into a plausible two-part one.
    // Pieces that are merely not numbers, such as the empty one after a trailing comma, are passed
    // over.
    if (overflow) return std::nullopt;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::uint32_t channels = 0;
  if (dims.size() == 3 && dims[2] == 3)
    channels = 3;
  else if (dims.size() == 2)
    channels = 1;
  else
    return std::nullopt;
  const std::uint64_t height = dims[0], width = dims[1];
  std::uint64_t total = 0;
  // A wrapped product could happen to equal the data length and let a wrong shape through.
  if (__builtin_mul_overflow(width, height, &total) || __builtin_mul_overflow(total, channels, &total))
    return std::nullopt;
  const std::uint64_t data = f.size() - start - header_len;
  // Both a truncated file and one with trailing bytes fail here. A shape with a zero side and no
  // data passes, so the image can be empty.
  if (total != data) return std::nullopt;
  Mat m;
  m.width = width;
  m.height = height;
  m.channels = channels;
  const char* p = f.data() + start + header_len;
  m.data.assign(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + data);
  return m;
}

}  // namespace accel::region::npy
