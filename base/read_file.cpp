#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base {

std::expected<std::string, ReadError> read_file(const std::string& path, const ReadOptions& options) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(ReadError{ReadError::Step::Open, errno});
  auto data = read_all(fd, options);
  ::close(fd);
  return data;
}

std::expected<std::string, ReadError> read_all(int fd, const ReadOptions& options) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError{ReadError::Step::Read, errno});
  if (options.regular_only && !S_ISREG(st.st_mode)) {
    return std::unexpected(ReadError{ReadError::Step::NotRegular, EINVAL, S_ISDIR(st.st_mode)});
  }
  // A regular file is read straight into a buffer of its size and one
  // byte more, so the read that finds its end (or that it grew) needs no
  // second allocation.
  std::size_t room = 16384;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    room = std::min(static_cast<std::size_t>(st.st_size), options.max_bytes) + 1;
  }
  std::string data;
  std::size_t size = 0;
  for (;;) {
    if (data.size() == size) data.resize(size + std::max(room, size));
    ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // an open FIFO with nothing in it yet
    if (n < 0) return std::unexpected(ReadError{ReadError::Step::Read, errno});
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > options.max_bytes - size) {
      return std::unexpected(ReadError{ReadError::Step::TooLarge, EFBIG});
    }
    size += static_cast<std::size_t>(n);
  }
  data.resize(size);
  return data;
}

}  // namespace base
