#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace base {

std::expected<std::string, ReadError> read_file(const std::string& path, const ReadOptions& options) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(ReadError{ReadError::Step::Open, errno});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError{ReadError::Step::Read, errno});
  if (options.regular_only && !S_ISREG(st.st_mode)) {
    return std::unexpected(ReadError{ReadError::Step::NotRegular, EINVAL});
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // an open FIFO with nothing in it yet
    if (n < 0) return std::unexpected(ReadError{ReadError::Step::Read, errno});
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > options.max_bytes - data.size()) {
      return std::unexpected(ReadError{ReadError::Step::TooLarge, EFBIG});
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace base
