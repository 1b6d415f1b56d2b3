/*
 * Checks the exception values against fixed strings and against a real Python interpreter. The
 * large comparison sends error numbers and paths to a script, which builds the same OSError and
 * prints it, and then compares line by line. The rest covers what that script is not asked: the
 * output of die(), paths that are not UTF-8 and error codes of other categories.
 */
#include "accel/runtime/pyrt/exc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "tests/testkit/python.h"

namespace accel::pyrt {
namespace {

TEST(Die, PrintsTracebackAndReturnsOne) {
  // The first case has no message, so the line must end after the type, without a colon.
  const std::pair<Exc, const char*> cases[] = {
      {exc("ValueError", ""), "ValueError\n"},
      {exc("KeyError", "'x'"), "KeyError: 'x'\n"},
      {exc("json.decoder.JSONDecodeError", "Expecting value"), "json.decoder.JSONDecodeError: Expecting value\n"},
  };
  for (const auto& [e, last] : cases) {
    testing::internal::CaptureStderr();
    int status = die(e);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string("Traceback (most recent call last):\n  (nexil-accel)\n") + last);
  }
}

TEST(OsExc, MatchesPythonsOSError) {
  const int errnos[] = {EPERM,   ENOENT,    EACCES,       EEXIST,      ENOTDIR,   EISDIR,       EIO,
                        ENOSPC,  ENAMETOOLONG, ELOOP,     EROFS,       ESRCH,     EINTR,        ECHILD,
                        EAGAIN,  EPIPE,     ECONNABORTED, ECONNRESET,  ESHUTDOWN, ETIMEDOUT,    ECONNREFUSED,
                        EALREADY, EINPROGRESS};
  // The quotes, tab and backslash exercise Python's choice of quote and its escapes in repr().
  const std::vector<std::string> paths = {"/x/y", "it's", "a\"b'c", "caf\xc3\xa9", "tab\there", "", "back\\slash"};
  std::string input;
  std::vector<std::string> got;
  for (int n : errnos) {
    for (const auto& p : paths) {
      // Paths travel as hex, so a space or tab in one cannot break the "number path" line. An
      // empty path leaves "2 ", which still splits into two fields.
      input += std::to_string(n) + " " + testkit::hex(p) + "\n";
      Exc e = os_exc(n, p);
      got.push_back(e.type + ": " + e.message);
    }
  }
  auto lines = testkit::split_lines(testkit::python(R"(
import os, sys
for line in sys.stdin.read().split("\n")[:-1]:
    n, p = line.split(" ")
    e = OSError(int(n), os.strerror(int(n)), bytes.fromhex(p).decode())
    print(type(e).__name__ + ": " + str(e))
)",
                                                    input));
  ASSERT_EQ(lines.size(), got.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], lines[k]);
}

TEST(OsExc, PathsThatAreNotUtf8AndErrorsWithoutNumbers) {
  EXPECT_EQ(os_exc(ENOENT, "/a\xff").message, "[Errno 2] No such file or directory: '/a\xef\xbf\xbd'");
  Exc same = os_exc(std::make_error_code(std::errc::is_a_directory), "/d");
  EXPECT_EQ(same.type, "IsADirectoryError");
  EXPECT_EQ(same.message, "[Errno 21] Is a directory: '/d'");
  // This category is neither generic nor system, so neither a number nor the path appears in the
  // message.
  Exc other = os_exc(std::make_error_code(std::future_errc::no_state), "/d");
  EXPECT_EQ(other.type, "OSError");
  EXPECT_EQ(other.message, std::make_error_code(std::future_errc::no_state).message());
}

}  // namespace
}  // namespace accel::pyrt
