/*
 * Sends text to descriptors through base::write_fd and hands out one shared writer per standard
 * stream, built on first use.
 */
#include "base/writer.h"

#include <unistd.h>

#include "base/output.h"
#include "base/write_all.h"

namespace base::proc {

void FdWriter::write(std::string_view text) { (void)base::write_fd(fd_, text); }

Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO);
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO);
  return w;
}

}  // namespace base::proc
