/*
 * Checks write_all and the checked output calls against pipes, /dev/full and a bad descriptor.
 * Redirected swaps a standard descriptor for the length of a scope, and drain reads back what
 * arrived.
 */
#include "base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/output.h"
#include "base/writer.h"

namespace base {
namespace {

// Stops at end of file or on an error; each copy of a pipe's writing end must be closed first, or
// the last read blocks.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(WriteAll, WritesEverythingOrTellsTheErrno) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text(10000, 'x');
  EXPECT_EQ(write_all(fds[1], text), 0);
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), text);
  close(fds[0]);
  EXPECT_EQ(write_all(-1, "x"), EBADF);
  // With nothing to write no system call is made, so the bad descriptor goes unnoticed.
  EXPECT_EQ(write_all(-1, ""), 0);
}

// Standard output pointed at a descriptor for one test.
class Redirected {
 public:
  // saved_ must be taken before dup2 replaces fd, or there would be nothing to restore.
  Redirected(int fd, int to) : fd_(fd), saved_(::dup(fd)) { ::dup2(to, fd); }
  ~Redirected() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

TEST(CheckedOutput, AFailedWriteIsReportedAndRemembered) {
  clear_output_errors();
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  {
    Redirected r(STDOUT_FILENO, full);
    EXPECT_EQ(out("lost"), ENOSPC);
    EXPECT_EQ(out("lost again"), ENOSPC);
    // Through the stream: the failure shows at the flush.
    std::fputs("buffered", stdout);
    // The flush must come inside the scope; later, the buffered text would go to the restored
    // output.
    EXPECT_EQ(flush_stdout(), ENOSPC);
  }
  ::close(full);
  EXPECT_EQ(stdout_error(), ENOSPC);
  EXPECT_EQ(stderr_error(), 0);
  clear_output_errors();
  EXPECT_EQ(stdout_error(), 0);

  // A reader that went away: EPIPE (this program ignores SIGPIPE).
  auto old = ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    Redirected r(STDERR_FILENO, fds[1]);
    proc::Stderr().write("nobody reads this");
    EXPECT_EQ(stderr_error(), EPIPE);
  }
  ::close(fds[1]);
  ::signal(SIGPIPE, old);
  clear_output_errors();
}

TEST(CheckedOutput, WholeTextArrives) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text(3000, 'y');
  {
    Redirected r(STDOUT_FILENO, fds[1]);
    EXPECT_EQ(out(text), 0);
    std::fputs("tail", stdout);
    EXPECT_EQ(flush_stdout(), 0);
  }
  ::close(fds[1]);
  // Both writing ends are gone by now, the one on standard output with r, so drain meets the end.
  EXPECT_EQ(drain(fds[0]), text + "tail");
  ::close(fds[0]);
  EXPECT_EQ(stdout_error(), 0);
}

}  // namespace
}  // namespace base
