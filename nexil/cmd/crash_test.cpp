/*
 * Checks that recoverCrash turns exceptions into status 1 with a logged error and passes a normal
 * status through silently. stderrOf points descriptor 2 at a file while the callback runs, so
 * writes that bypass the stdio buffer are caught too.
 */
#include "nexil/cmd/crash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

// Runs `fn` with standard error sent to a file; returns what it wrote.
std::string stderrOf(const std::function<void()>& fn) {
  testkit::Sandbox box;
  auto path = box.root / "stderr";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = dup(2);
  fflush(stderr);
  dup2(fd, 2);
  fn();
  // Flushed before descriptor 2 is put back, or buffered text would reach the real standard error.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  return testkit::read_file(path);
}

TEST(RecoverCrash, LogsTheFaultAndEndsWithOne) {
  int status = -1;
  std::string err = stderrOf([&] { status = recoverCrash([]() -> int { throw std::out_of_range("index 5 of 3"); }); });
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("ERROR"), std::string::npos) << err;
  EXPECT_NE(err.find("nexil"), std::string::npos) << err;
  EXPECT_NE(err.find("native operation crashed"), std::string::npos) << err;
  EXPECT_NE(err.find("err="), std::string::npos) << err;
  EXPECT_NE(err.find("index 5 of 3"), std::string::npos) << err;

  // An int is no std::exception, so this reaches the catch-all branch.
  err = stderrOf([&] { status = recoverCrash([]() -> int { throw 42; }); });
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("native operation crashed"), std::string::npos) << err;

  err = stderrOf([&] { status = recoverCrash([] { return 9; }); });
  EXPECT_EQ(status, 9);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace nexil::cmd
