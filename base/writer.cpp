#include "base/writer.h"

#include <unistd.h>

#include "base/output.h"
#include "base/write_all.h"

namespace base::proc {

void FdWriter::write(std::string_view text) {
  if (fd_ == STDOUT_FILENO) (void)base::out(text);
  else if (fd_ == STDERR_FILENO) (void)base::err(text);
  else (void)write_all(fd_, text);
}

Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO);
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO);
  return w;
}

}  // namespace base::proc
