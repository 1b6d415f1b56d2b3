/*
 * Writes text to a file descriptor until no bytes are left, retrying after a signal or a short
 * write, and offers process-wide writers for descriptors 1 and 2.
 */
#include "nexil/proc/writer.h"

#include <unistd.h>

#include <cerrno>

namespace nexil::proc {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Retrying on 0 could loop without end.
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void FdWriter::write(std::string_view text) { WriteAll(fd_, text); }

Writer& Stdout() {
  static FdWriter w(1);
  return w;
}

Writer& Stderr() {
  static FdWriter w(2);
  return w;
}

}  // namespace nexil::proc
