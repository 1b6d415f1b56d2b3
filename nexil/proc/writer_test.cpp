/*
 * Checks that WriteAll moves a whole text through a pipe and returns the errno of a failed write.
 */
#include "nexil/proc/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nexil::proc {
namespace {

TEST(WriteAll, WritesEverythingOrTellsTheErrno) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text(10000, 'x');
  // 10000 bytes fit in a Linux pipe's default buffer; with no reader yet, a much larger text would
  // block here.
  EXPECT_EQ(WriteAll(fds[1], text), 0);
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, text);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0);
}

}  // namespace
}  // namespace nexil::proc
