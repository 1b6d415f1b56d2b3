/*
 * Names, writes and checks PNG thumbnails in the freedesktop cache layout. A source path becomes a
 * file URI whose MD5 names the thumbnail, and save_tagged stores that URI and the source's stamp
 * as text chunks in the image. thumbnail_current reads the chunks back with read_text_keys, which
 * stops at the image data, and keys_match holds them against a fresh stamp. The URI is both hashed
 * and compared byte for byte, so any change to its quoting orphans existing thumbnails.
 */
#include "accel/media/thumbgen/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "accel/media/thumbgen/md5.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::thumbgen {

namespace {

std::string join(const std::string& a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (a.back() == '/') return a + std::string(b);
  return a + "/" + std::string(b);
}

std::string cache_dir() {
  // A value that is empty after xdg_absolute or is not UTF-8 counts as unset, and the home
  // directory is tried next.
  if (std::string xdg = base::xdg_absolute(std::getenv("XDG_CACHE_HOME")); !xdg.empty() && base::utf8::valid(xdg))
    return xdg;
  if (std::string home = base::home_dir(base::home_text()); !home.empty())
    return join(home, ".cache");
  return "/tmp/.cache";
}

// A text key's value as UTF-8; tEXt and zTXt hold ISO 8859-1.
std::string latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // An ISO 8859-1 byte equals its code point, so 0xE9 becomes the two bytes C3 A9. The unsigned
  // type keeps bytes from 0x80 up from turning negative.
  for (unsigned char c : bytes) base::utf8::append(out, c);
  return out;
}

// A compressed text may hold no more than this once inflated: the keys
// are URIs and numbers, and a megabyte of deflate would otherwise become
// a gigabyte at every freshness test.
constexpr std::size_t kMaxInflated = 1 << 20;
// Text chunks longer than this cannot hold a key's value and are passed
// over unread.
constexpr std::uint32_t kMaxTextChunk = 8 << 20;
// Critical chunks ahead of the image data (IHDR, PLTE) are small.
constexpr std::uint32_t kMaxCriticalChunk = 1 << 20;

std::optional<std::string> inflate_bounded(std::string_view in) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  // The spare byte tells a text of exactly 1048576 bytes, which is accepted, from a longer one,
  // which either fills all 1048577 or does not reach the end of the stream.
  std::string out(kMaxInflated + 1, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  std::size_t got = out.size() - z.avail_out;
  inflateEnd(&z);
  // Z_FINISH gives Z_STREAM_END only when the whole stream fitted in this one call, so truncated,
  // damaged and oversized input all end here.
  if (rc != Z_STREAM_END || got > kMaxInflated) return std::nullopt;
  out.resize(got);
  return out;
}

// PNG integers are big-endian: 00 00 01 02 is 258.
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// What has been found of one key so far.
struct KeyState {
  std::optional<std::string> text, ztext, itext;
  bool itext_seen = false;  // the first iTXt decides, found or not
  // tEXt goes before zTXt and zTXt before iTXt, whatever their order in the file.
  std::optional<std::string> value() const { return text ? text : ztext ? ztext : itext; }
};

// Decimal digits with an optional sign ('-' only where `negative_ok`), no
// spaces, no overflow.
template <class Int>
bool parse_decimal(std::string_view s, bool negative_ok, Int& out) {
  // One sign at most is taken off; in "+-5" the '-' is left and fails the digit test.
  bool negative = false;
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
  } else if (negative_ok && !s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if constexpr (std::is_signed_v<Int>) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (negative) {
      // The lowest value has a magnitude one above the highest, 9223372036854775808 for 64 bits.
      // It cannot be formed by negating a positive Int, hence its own case.
      if (magnitude > kMax + 1) return false;
      out = magnitude == kMax + 1 ? std::numeric_limits<Int>::min() : -static_cast<Int>(magnitude);
    } else {
      if (magnitude > kMax) return false;
      out = static_cast<Int>(magnitude);
    }
  } else {
    // Needs no range check, as the one unsigned type used here is std::uint64_t, the type of
    // magnitude itself.
    out = magnitude;
  }
  return true;
}

}  // namespace

std::optional<int> named_size(std::string_view name) {
  if (name == "normal") return 128;
  if (name == "large") return 256;
  if (name == "x-large") return 512;
  if (name == "xx-large") return 1024;
  return std::nullopt;
}

std::string thumbnail_root() { return join(cache_dir(), "thumbnails"); }

// Works on bytes, so "a b" becomes a%20b and a UTF-8 é becomes %C3%A9. The hex digits must stay
// upper case because the result is hashed.
std::string quote_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string source_uri(std::string_view path) {
  std::string text = base::utf8::lossy(path, base::utf8::Replace::MaximalSubpart);
  std::string out = "file://";
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    out += quote_segment(std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// size_name is used as the directory name, such as "large", and is not checked against named_size.
std::string get_thumbnail_path(std::string_view path, std::string_view size_name) {
  std::string name = md5_hex(source_uri(path)) + ".png";
  return join(join(thumbnail_root(), size_name), name);
}

Result<void> save_tagged(const pixels::Image& image, const std::string& target, const std::string& uri,
                         const SourceStamp& stamp) {
  // Thumb::MTime holds whole seconds; the X-Nexil keys add the nanoseconds and the full identity,
  // so that a second change within the same second still shows.
  pixels::TextChunks texts = {
      {"Thumb::URI", uri},
      {"Thumb::MTime", fmt::format("{}", stamp.mtime_sec)},
      {"Thumb::Size", fmt::format("{}", stamp.size)},
      {"X-Nexil::MTimeNsec", fmt::format("{}", stamp.mtime_nsec)},
      {"X-Nexil::SourceIdentity", stamp.identity()},
      {"Software", "nexil-accel"},
  };
  std::string png = pixels::encode_png(pixels::to_rgba(image), texts);
  // O_NOFOLLOW makes the open fail when the target is a symbolic link, instead of writing to the
  // file behind it. The mode given here applies only to a new file.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  // The outside programs may have made the file first, with their modes.
  if (::fchmod(fd, 0600) != 0) {
    // Kept aside because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(os_error(e));
  }
  constexpr std::size_t kBuffer = 8 << 10;
  std::size_t done = 0;
  while (done < png.size()) {
    ssize_t w = ::write(fd, png.data() + done, std::min(kBuffer, png.size() - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    // A write may take fewer bytes than offered; the next one starts after those taken.
    done += static_cast<std::size_t>(w);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

namespace detail {

// Walks the chunks up to the first IDAT, so text stored after the image data is not seen. nullopt
// means a broken or truncated PNG; a sound one without the keys gives TextKeys with nothing set.
std::optional<TextKeys> read_text_keys(const ReadAt& read) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8];
  if (!read(0, head, 8) || std::memcmp(head, kSignature, 8) != 0) return std::nullopt;
  // The order is tied to the copying from state into TextKeys at the end; change both together.
  static constexpr std::string_view kKeys[5] = {"Thumb::URI", "Thumb::MTime", "Thumb::Size", "X-Nexil::MTimeNsec",
                                                "X-Nexil::SourceIdentity"};
  KeyState state[5];
  std::uint64_t at = 8;
  bool first = true;
  std::string data;
  while (true) {
    if (!read(at, head, 8)) return std::nullopt;
    std::uint32_t length = be32(head);
    std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    if (length > 0x7fffffffu) return std::nullopt;
    for (char c : type)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    // Bit 5 of the first letter is its case: 'I' (0x49) has it clear and is critical, 't' (0x74)
    // has it set and is ancillary.
    const bool critical = (type[0] & 0x20) == 0;
    if (first && type != "IHDR") return std::nullopt;
    if (type == "IHDR" && (!first || length != 13)) return std::nullopt;
    if (type == "IDAT") break;
    if (type == "IEND") return std::nullopt;
    first = false;
    const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
    // Length, type and CRC take 12 bytes besides the data, so after IHDR at 8 with 13 bytes the
    // next chunk is at 33. The 64-bit sum does not wrap for a 32-bit length.
    const std::uint64_t next = at + 12 + length;
    // Other ancillary chunks and overlong texts are skipped without being read, and so without a
    // CRC check; an overlong critical chunk rejects the file.
    if ((critical && length > kMaxCriticalChunk) || (!critical && (!text || length > kMaxTextChunk))) {
      if (critical) return std::nullopt;
      at = next;
      continue;
    }
    data.resize(std::size_t{length} + 4);
    unsigned char crc_bytes[4];
    if (!read(at + 8, data.data(), length) || !read(at + 8 + length, crc_bytes, 4)) return std::nullopt;
    // The CRC covers the type and the data but not the length.
    uLong crc = ::crc32(0, head + 4, 4);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), length);
    const bool crc_ok = static_cast<std::uint32_t>(crc) == be32(crc_bytes);
    at = next;
    if (!crc_ok) {
      if (critical) return std::nullopt;
      continue;  // a damaged ancillary chunk counts as absent
    }
    // Critical chunks were read only for their CRC.
    if (!text) continue;
    std::string_view body(data.data(), length);
    std::size_t nul = body.find('\0');
    if (nul == std::string_view::npos) continue;
    std::string_view keyword = body.substr(0, nul);
    std::string_view rest = body.substr(nul + 1);
    int k = -1;
    for (int i = 0; i < 5; ++i)
      if (keyword == kKeys[i]) k = i;
    if (k < 0) continue;
    KeyState& s = state[k];
    if (type == "tEXt") {
      if (!s.text) s.text = latin1(rest);
    } else if (type == "zTXt") {
      // The byte after the keyword is the compression method, 0 for deflate. A text that fails to
      // inflate leaves ztext unset, so a later zTXt may still supply the key, unlike with iTXt.
      if (s.ztext || rest.empty() || rest[0] != 0) continue;
      if (auto inflated = inflate_bounded(rest.substr(1))) s.ztext = latin1(*inflated);
    } else {
      if (s.itext_seen) continue;
      s.itext_seen = true;
      // compression flag, method, language tag, translated keyword, text
      if (rest.size() < 2) continue;
      bool compressed = rest[0] != 0;
      std::string_view tail = rest.substr(2);
      std::size_t lang_end = tail.find('\0');
      if (lang_end == std::string_view::npos) continue;
      tail = tail.substr(lang_end + 1);
      std::size_t trans_end = tail.find('\0');
      if (trans_end == std::string_view::npos) continue;
      tail = tail.substr(trans_end + 1);
      // iTXt is UTF-8 already and does not go through latin1.
      if (!compressed) {
        s.itext = std::string(tail);
      } else if (rest[1] == 0) {
        if (auto inflated = inflate_bounded(tail)) s.itext = std::move(*inflated);
      }
    }
  }
  TextKeys keys;
  keys.uri = state[0].value();
  keys.mtime = state[1].value();
  keys.size = state[2].value();
  keys.mtime_nsec = state[3].value();
  keys.identity = state[4].value();
  return keys;
}

// URI and modification time are required; the other keys count only when present, so a thumbnail
// from another program with just the standard keys can match.
bool keys_match(const TextKeys& keys, std::string_view uri, const SourceStamp& stamp) {
  if (!keys.uri || *keys.uri != uri) return false;
  std::int64_t mtime = 0;
  // Compared as numbers, so "+5" and "005" both equal 5. A minus sign is allowed for times before
  // 1970.
  if (!keys.mtime || !parse_decimal(*keys.mtime, true, mtime) || mtime != stamp.mtime_sec) return false;
  if (keys.size) {
    std::uint64_t size = 0;
    if (!parse_decimal(*keys.size, false, size) || size != stamp.size) return false;
  }
  if (keys.mtime_nsec) {
    std::int64_t nsec = 0;
    if (!parse_decimal(*keys.mtime_nsec, true, nsec) || nsec != stamp.mtime_nsec) return false;
  }
  if (keys.identity && *keys.identity != stamp.identity()) return false;
  return true;
}

}  // namespace detail

bool thumbnail_current(const std::string& thumbnail, std::string_view uri, const SourceStamp& stamp) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open. The type is then tested on the
  // open descriptor, so it belongs to the very file that is read.
  int fd = ::open(thumbnail.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::optional<detail::TextKeys> keys;
  if (regular) {
    // Succeeds only when all n bytes were read; the end of the file or an error counts as failure,
    // which makes a truncated thumbnail stale. The descriptor must stay open until read_text_keys
    // returns.
    keys = detail::read_text_keys([fd](std::uint64_t offset, void* buffer, std::size_t n) {
      std::size_t got = 0;
      while (got < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buffer) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
      }
      return true;
    });
  }
  ::close(fd);
  return keys && detail::keys_match(*keys, uri, stamp);
}

}  // namespace accel::thumbgen
