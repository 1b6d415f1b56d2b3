/*
 * Sends text for standard output and error straight to their descriptors, past the C library's
 * buffers, and keeps the first errno of each stream in an atomic slot. Flushing a FILE* feeds the
 * same slots, so finish_stdout can settle the exit status from one value. Text still buffered in
 * stdout or stderr must be flushed before out() or err() runs, or it comes out after theirs.
 */
#include "base/output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/write_all.h"

namespace base {

namespace {

std::atomic<int> g_stdout_error{0};
std::atomic<int> g_stderr_error{0};
std::atomic<bool> g_stdout_reported{false};

// The exchange succeeds only while the slot holds 0, so EPIPE followed by EIO leaves EPIPE; the
// caller still gets its own `e`.
int remember(std::atomic<int>& slot, int e) {
  if (e != 0) {
    int none = 0;
    slot.compare_exchange_strong(none, e);
  }
  return e;
}

// Whether `fd` is a pipe or socket whose reader has gone, for a stream
// that only kept its error flag: that failure stays as quiet as EPIPE.
bool gone_reader(int fd) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  // A zero timeout keeps this from blocking; poll reports POLLERR without being asked for it.
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

int flush(std::FILE* f, std::atomic<int>& slot) {
  errno = 0;
  if (std::fflush(f) != 0) return remember(slot, errno != 0 ? errno : EIO);
  // fflush can succeed with nothing left to write after an earlier failure; the sticky flag tells
  // of that one but holds no errno.
  if (std::ferror(f)) {
    int e = slot.load();
    return remember(slot, e != 0 ? e : gone_reader(fileno(f)) ? EPIPE : EIO);
  }
  return 0;
}

}  // namespace

int out(std::string_view text) { return remember(g_stdout_error, write_all(STDOUT_FILENO, text)); }
int err(std::string_view text) { return remember(g_stderr_error, write_all(STDERR_FILENO, text)); }

int write_fd(int fd, std::string_view text) {
  if (fd == STDOUT_FILENO) return out(text);
  if (fd == STDERR_FILENO) return err(text);
  return write_all(fd, text);
}

int write_to(std::FILE* f, std::string_view text) {
  if (f == stdout || f == stderr) {
    if (int e = f == stdout ? flush_stdout() : flush_stderr(); e != 0) return e;
    return f == stdout ? out(text) : err(text);
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return errno != 0 ? errno : EIO;
  return 0;
}

int stdout_error() { return g_stdout_error.load(); }
int stderr_error() { return g_stderr_error.load(); }

int flush_stdout() { return flush(stdout, g_stdout_error); }
int flush_stderr() { return flush(stderr, g_stderr_error); }

void stdout_error_reported() { g_stdout_reported = true; }

int finish_stdout(std::string_view program, int status) {
  (void)flush_stdout();
  // The slot, not the flush's result, also covers earlier failures of out().
  const int e = stdout_error();
  // A closed standard output (EBADF) has no reader to lose anything, like
  // a pipe whose reader went away: both stay quiet.
  if (e == 0 || e == EPIPE || e == EBADF || g_stdout_reported.load()) return status;
  (void)err(std::string(program) + ": cannot write standard output: " + std::strerror(e) + "\n");
  return status != 0 ? status : 1;
}

void exit_after_output(std::string_view program, int status) { std::exit(finish_stdout(program, status)); }

void clear_output_errors() {
  g_stdout_error = 0;
  g_stdout_reported = false;
  g_stderr_error = 0;
  // Left set, the flag would make the next flush record a failure again.
  std::clearerr(stdout);
  std::clearerr(stderr);
}

}  // namespace base
