#include "base/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/write_all.h"

namespace base {

namespace {

std::atomic<int> g_stdout_error{0};
std::atomic<int> g_stderr_error{0};

int remember(std::atomic<int>& slot, int e) {
  if (e != 0) {
    int none = 0;
    slot.compare_exchange_strong(none, e);
  }
  return e;
}

int flush(std::FILE* f, std::atomic<int>& slot) {
  errno = 0;
  if (std::fflush(f) != 0) return remember(slot, errno != 0 ? errno : EIO);
  if (std::ferror(f)) {
    int e = slot.load();
    return remember(slot, e != 0 ? e : EIO);
  }
  return 0;
}

}  // namespace

int out(std::string_view text) { return remember(g_stdout_error, write_all(STDOUT_FILENO, text)); }
int err(std::string_view text) { return remember(g_stderr_error, write_all(STDERR_FILENO, text)); }

int stdout_error() { return g_stdout_error.load(); }
int stderr_error() { return g_stderr_error.load(); }

int flush_stdout() { return flush(stdout, g_stdout_error); }
int flush_stderr() { return flush(stderr, g_stderr_error); }

void clear_output_errors() {
  g_stdout_error = 0;
  g_stderr_error = 0;
  std::clearerr(stdout);
  std::clearerr(stderr);
}

}  // namespace base
