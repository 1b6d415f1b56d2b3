// The PNG writer: each row filtered with whichever of Sub, Up, Average and
// Paeth leaves the smallest sum of absolute values (bytes read as signed;
// the earlier filter on a tie), the rows deflated at level 6.
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "accel/palette/pixels/image.h"

namespace accel::pixels {
namespace {

// Most significant byte first, the order PNG uses for its lengths, sizes and CRCs: 0x00000102
// becomes 00 00 01 02.
void put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Writes length, type, data and CRC. The length counts the data alone while the CRC covers type
// and data, so `start` is taken after the length has been written. Empty data, as in IEND, gives
// length 0 and a CRC over the four type bytes.
void chunk(std::string& out, const char type[4], std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(4 + data.size()));
  put32(out, static_cast<std::uint32_t>(crc));
}

// The neighbour nearest to a + b - c, with ties going to a, then b, the order a decoder must
// repeat. For a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is returned.
std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// The filtered rows, each behind its filter type byte.
std::string filtered(const Image& image) {
  const std::size_t bpp = image.channels;
  const std::size_t line = std::size_t{image.width} * bpp;
  std::string out;
  out.reserve((line + 1) * image.height);
  // Stands in for the row above the first one.
  std::vector<std::uint8_t> zero(line, 0);
  std::array<std::vector<std::uint8_t>, 4> trial;
  for (auto& t : trial) t.resize(line);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* cur = &image.data[y * line];
    const std::uint8_t* up = y == 0 ? zero.data() : &image.data[(y - 1) * line];
    std::array<unsigned long long, 4> cost{};
    for (std::size_t i = 0; i < line; ++i) {
      // Left, above and above-left, each the same channel one pixel back; to the left of the row
      // they count as 0.
      int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      // The differences wrap modulo 256 and the decoder's addition wraps back. The average is
      // formed in int, so its sum keeps the ninth bit.
      std::uint8_t v[4] = {static_cast<std::uint8_t>(cur[i] - a), static_cast<std::uint8_t>(cur[i] - b),
                           static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1)),
                           static_cast<std::uint8_t>(cur[i] - paeth(a, b, c))};
      for (int f = 0; f < 4; ++f) {
        trial[static_cast<std::size_t>(f)][i] = v[f];
        // Read as signed, a residue of 0xff costs 1 and not 255, so small steps down are as cheap
        // as small steps up.
        cost[static_cast<std::size_t>(f)] += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<std::int8_t>(v[f]))));
      }
    }
    std::size_t best = 0;
    for (std::size_t f = 1; f < 4; ++f)
      if (cost[f] < cost[best]) best = f;
    out.push_back(static_cast<char>(best + 1));  // Sub 1, Up 2, Average 3, Paeth 4
    out.append(reinterpret_cast<const char*>(trial[best].data()), line);
  }
  return out;
}

// Runs deflate until the stream ends, with zlib's 32-bit counters refilled in pieces of at most 1
// << 30 bytes. Z_FINISH is passed only once all the input has been handed over, which holds at
// once for empty input.
std::string deflated(const std::string& raw) {
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) throw std::runtime_error("zlib");
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
  std::size_t fed = 0, done = 0;
  while (true) {
    if (z.avail_in == 0 && fed < raw.size()) {
      std::size_t piece = std::min<std::size_t>(raw.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data() + fed));
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    if (done == out.size()) out.resize(out.size() * 2);
    std::size_t room = std::min<std::size_t>(out.size() - done, 1u << 30);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = static_cast<uInt>(room);
    int rc = deflate(&z, fed == raw.size() ? Z_FINISH : Z_NO_FLUSH);
    done += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only says that no progress was possible; the next turn supplies more input or
    // room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("zlib");
    }
  }
  deflateEnd(&z);
  out.resize(done);
  return out;
}

}  // namespace

std::string encode_png(const Image& image, const TextChunks& texts) {
  if (image.channels < 1 || image.channels > 4) throw std::invalid_argument("channels");
  // Indexed by channel count: 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA. Entry 0 is a filler, as
  // the check above rejects 0.
  static constexpr std::uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, image.width);
  put32(ihdr, image.height);
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(kColourType[image.channels]);
  // Compression, filter and interlace method, all zero: rows are stored in plain order.
  ihdr.append(3, '\0');
  chunk(out, "IHDR", ihdr);
  for (const auto& [keyword, value] : texts) chunk(out, "tEXt", keyword + '\0' + value);
  std::string stream = deflated(filtered(image));
  constexpr std::size_t kMaxChunk = 0x7fffffff;
  // A PNG chunk length may not exceed 2^31 - 1, so a longer stream continues in further IDAT
  // chunks.
  for (std::size_t at = 0; at < stream.size() || at == 0; at += kMaxChunk) {
    chunk(out, "IDAT", std::string_view(stream).substr(at, kMaxChunk));
    if (stream.empty()) break;
  }
  chunk(out, "IEND", {});
  return out;
}

}  // namespace accel::pixels
