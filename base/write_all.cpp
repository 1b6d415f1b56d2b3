/*
 * Writes a buffer to a descriptor, dropping the part each write accepted from the front until none
 * is left.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace base {

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace base
