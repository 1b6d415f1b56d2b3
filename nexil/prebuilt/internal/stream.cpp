#include "nexil/prebuilt/internal/stream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nexil::prebuilt::detail {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
Error failed(std::string text, int code = 0) { return Error(std::move(text), code); }
}  // namespace

std::expected<std::size_t, Error> FdReader::read(char* buf, std::size_t n) {
  for (;;) {
    if (auto e = ctx_.err(); !e) return std::unexpected(e.error());
    if (pipe_) {
      struct pollfd p {fd_, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r < 0 && errno != EINTR) return std::unexpected(systemError("read", name_, errno));
      if (r <= 0) continue;
    }
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    return std::unexpected(systemError("read", name_, errno));
  }
}

GzipReader::GzipReader(Reader& in) : in_(in), buf_(kChunk) {
  std::memset(&zs_, 0, sizeof zs_);
  ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
}

GzipReader::~GzipReader() {
  if (ok_) inflateEnd(&zs_);
}

std::expected<std::size_t, Error> GzipReader::read(char* out, std::size_t n) {
  if (!ok_) return std::unexpected(failed("gzip: cannot start the inflater", ENOMEM));
  if (done_ || n == 0) return 0;
  n = std::min<std::size_t>(n, 1u << 30);
  std::size_t produced = 0;
  while (produced == 0) {
    if (between_) {
      if (zs_.avail_in == 0) {
        if (auto f = fill(); !f) return std::unexpected(f.error());
      }
      if (zs_.avail_in == 0) {
        done_ = true;
        return 0;
      }
      inflateReset(&zs_);
      between_ = false;
    }
    if (zs_.avail_in == 0) {
      if (auto f = fill(); !f) return std::unexpected(f.error());
      if (zs_.avail_in == 0) return std::unexpected(failed("gzip: unexpected end of compressed data", EIO));
    }
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(n);
    int rc = inflate(&zs_, Z_NO_FLUSH);
    produced = n - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      between_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(failed(std::string("gzip: ") + (zs_.msg != nullptr ? zs_.msg : "invalid data")));
    }
  }
  return produced;
}
std::expected<void, Error> GzipReader::fill() {
  if (end_) return {};
  auto r = in_.read(buf_.data(), buf_.size());
  if (!r) return std::unexpected(r.error());
  if (*r == 0) end_ = true;
  zs_.next_in = reinterpret_cast<Bytef*>(buf_.data());
  zs_.avail_in = static_cast<uInt>(*r);
  return {};
}
}  // namespace nexil::prebuilt::detail
