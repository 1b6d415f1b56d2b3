#include "accel/palette/pixels/pixels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "accel/palette/pixels/internal/block.h"
#include "accel/palette/pixels/internal/decoders.h"
#include "base/read_file.h"

namespace accel::pixels {
namespace {

bool at(std::span<const std::uint8_t> b, std::size_t pos, std::string_view s) {
  return b.size() >= pos + s.size() && std::memcmp(b.data() + pos, s.data(), s.size()) == 0;
}

// No image within the pixel limit needs a larger file (the biggest,
// uncompressed 16-bit RGBA, is 716 MB): a longer file is not read, it is
// undecodable. A stream (a device, a pipe) stops at a quarter of that.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 28;

struct ReadFailure {
  bool too_large = false;
  int errnum = 0;
};

// A file's bytes: a regular file in lent memory where it fits there, a
// large one in a block of huge pages, anything else in base's buffer.
struct FileBytes {
  std::uint8_t* lent = nullptr;
  detail::Block block;
  base::FileBytes other;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const {
    if (lent) return {lent, size};
    if (block.data()) return {block.data(), size};
    return {reinterpret_cast<const std::uint8_t*>(other.view().data()), other.view().size()};
  }
};

// Files from this size on are read into huge pages: a wallpaper
// photograph would otherwise fault in every 4 KB page it fills.
constexpr std::size_t kBlockFileBytes = std::size_t{1} << 20;

// The whole file, or the errno of the first failing call.
std::expected<FileBytes, ReadFailure> read_all(const std::string& path, detail::Lent* lent) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure{false, errno});
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return std::unexpected(ReadFailure{true, 0});
  }
  auto fail = [&](ReadFailure f) {
    ::close(fd);
    return std::unexpected(f);
  };
  FileBytes out;
  // One byte more than the size seen, so that reaching the end takes one
  // read; a file that grew meanwhile is read again from its start below.
  const std::size_t room = regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 0;
  std::uint8_t* into = nullptr;
  if (room > 0 && lent && lent->fits(room, 64)) {
    into = out.lent = static_cast<std::uint8_t*>(lent->allocate(room, 64));
  } else if (room > kBlockFileBytes) {
    out.block = detail::Block(room);
    into = out.block.data();
  }
  if (into) {
    std::size_t len = 0;
    while (len < room) {
      ssize_t n = ::read(fd, into + len, room - len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(ReadFailure{false, errno});
      if (n == 0) {
        ::close(fd);
        out.size = len;
        return out;
      }
      len += static_cast<std::size_t>(n);
    }
    out.lent = nullptr;
    out.block = detail::Block();
    if (::lseek(fd, 0, SEEK_SET) != 0) return fail(ReadFailure{false, errno});
  }
  // Anything else through base's reader, whose fresh pages are made in
  // one call rather than a fault each.
  auto read = base::read_all_bytes(fd, {.max_bytes = regular ? kMaxFileBytes : kMaxStreamBytes});
  ::close(fd);
  if (!read) {
    if (read.error().step == base::ReadError::Step::TooLarge) return std::unexpected(ReadFailure{true, 0});
    return std::unexpected(ReadFailure{false, read.error().code});
  }
  out.size = read->view().size();
  out.other = std::move(*read);
  return out;
}

Load scaled(Load load, std::int64_t size) {
  const auto [width, height] = optimal_size(load.width, load.height, size);
  if (width < load.width || height < load.height) return resize(load, width, height);
  return load;
}

// The routes in order; with a size, the image scaled to it.
std::expected<Load, OpenError> decode_as(std::span<const std::uint8_t> b, const std::int64_t* size,
                                         std::pmr::memory_resource* work = nullptr) {
  std::optional<Load> load;
  bool done = false;  // scaled already
  auto take = [&](std::optional<detail::Scaled> r) {
    if (!r) return;
    load = std::move(r->load);
    done = r->scaled;
  };
  if (b.size() >= 8 && at(b, 0, "\x89PNG\r\n\x1a\n")) {
    if (!detail::png_checksums_hold(b)) return std::unexpected(OpenError{OpenError::Kind::Decode, 0});
    if (size) take(detail::png_route(b, *size, work));
    else load = detail::png_route(b);
  } else if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) {
    if (size) take(detail::jpeg_route(b, *size, work));
    else load = detail::jpeg_route(b);
  } else if (b.size() > 11 && at(b, 0, "RIFF") && at(b, 8, "WEBP")) {
    // Animated files take the general route, which shows their first
    // composited frame.
    bool animated = b.size() > 20 && at(b, 12, "VP8X") && (b[20] & 2) != 0;
    if (!animated) load = detail::webp_route(b);
  }
  if (!load) load = detail::general_decode(b);
  if (!load) return std::unexpected(OpenError{OpenError::Kind::Decode, 0});
  if (size && !done) return scaled(std::move(*load), *size);
  return std::move(*load);
}

std::expected<Load, OpenError> open_as(std::string_view path, const std::int64_t* size,
                                       std::span<std::byte> work = {}) {
  detail::Lent lent(work);
  detail::Lent* const memory = work.empty() ? nullptr : &lent;
  auto bytes = read_all(std::string(path), memory);
  if (!bytes) {
    if (bytes.error().too_large) return std::unexpected(OpenError{OpenError::Kind::Decode, 0});
    return std::unexpected(OpenError{OpenError::Kind::Read, bytes.error().errnum});
  }
  return decode_as(bytes->bytes(), size, memory);
}

}  // namespace

std::expected<Load, OpenError> decode(std::span<const std::uint8_t> bytes) { return decode_as(bytes, nullptr); }

std::expected<Load, OpenError> open(std::string_view path) { return open_as(path, nullptr); }

std::expected<Load, OpenError> decode_scaled(std::span<const std::uint8_t> bytes, std::int64_t size) {
  return decode_as(bytes, &size);
}

std::expected<Load, OpenError> open_scaled(std::string_view path, std::int64_t size, std::span<std::byte> work) {
  return open_as(path, &size, work);
}

std::pair<std::uint64_t, std::uint64_t> optimal_size(std::uint32_t width, std::uint32_t height,
                                                     std::int64_t size) {
  // The script squared Python integers: no overflow for any 64-bit size.
  double wanted = static_cast<double>(static_cast<__int128>(size) * size);
  double area = static_cast<double>(std::uint64_t{width} * height);
  double scale = wanted < area ? std::sqrt(wanted / area) : 1.0;
  auto scaled = [&](std::uint32_t v) -> std::uint64_t {
    double r = std::nearbyint(v * scale);  // ties to even
    std::uint64_t out;
    if (!(r > 0)) out = 0;
    else if (r >= 18446744073709551616.0) out = std::numeric_limits<std::uint64_t>::max();
    else out = static_cast<std::uint64_t>(r);
    return out == 0 ? 1 : out;
  };
  return {scaled(width), scaled(height)};
}

}  // namespace accel::pixels
