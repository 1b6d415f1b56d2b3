/*
 * Reads whole files and writes whole buffers with plain system calls, handing errors back as errno
 * values. Bytes pass through unchanged; turning line ends into LF is a separate step that callers
 * apply to text.
 */
#include "accel/runtime/pyrt/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"

namespace accel::pyrt {

std::expected<std::string, int> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string data;
  struct stat st{};
  // The size is only a hint for the allocation; the loop below still reads until read() returns 0.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before close(), which may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
  }
  ::close(fd);
  return data;
}

bool write_all(int fd, std::string_view text) {
  if (int e = base::write_all(fd, text)) {
    errno = e;
    return false;
  }
  return true;
}

std::string universal_newlines(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CR LF pair, so "\r\r\n" gives two newlines, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace accel::pyrt
