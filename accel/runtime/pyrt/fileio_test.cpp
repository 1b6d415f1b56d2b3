/*
 * Runs the file helpers on real files in a sandbox, and on bad descriptors and paths for their
 * error numbers.
 */
#include "accel/runtime/pyrt/fileio.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tests/testkit/testkit.h"

namespace accel::pyrt {
namespace {

TEST(FileIo, ReadsEveryByteOrGivesTheErrno) {
  testkit::Sandbox box;
  // Larger than the 64 KiB read buffer, so the data arrives in several pieces. The NUL and the CR
  // must come back untouched.
  std::string big(200000, 'x');
  big[7] = '\0';
  big[150000] = '\r';
  testkit::write_file(box.root / "big", big);
  EXPECT_EQ(read_file((box.root / "big").string()), big);
  EXPECT_EQ(read_file((box.root / "missing").string()), std::unexpected(ENOENT));
  // Opening a directory for reading succeeds; it is read() that fails with EISDIR.
  EXPECT_EQ(read_file(box.root.string()), std::unexpected(EISDIR));
  // A stream has no size to reserve by; it is read to its end all the same.
  EXPECT_EQ(read_file("/dev/null"), "");
}

TEST(FileIo, WriteAllWritesEveryByte) {
  testkit::Sandbox box;
  const std::string p = (box.root / "out").string();
  testkit::write_file(p, "short");

  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(write_all(fd, std::string(100000, 'y')));
  ::close(fd);
  // The 5 bytes of "short" plus the 100000 appended.
  EXPECT_EQ(testkit::read_file(p).size(), 100005u);
  errno = 0;
  EXPECT_FALSE(write_all(-1, "x"));
  EXPECT_EQ(errno, EBADF);
  // With nothing to write, the bad descriptor goes unnoticed.
  EXPECT_TRUE(write_all(-1, ""));
}

TEST(FileIo, UniversalNewlines) {
  EXPECT_EQ(universal_newlines(""), "");
  EXPECT_EQ(universal_newlines("a\nb"), "a\nb");
  EXPECT_EQ(universal_newlines("a\r\nb\rc\r\r\nd\n\r"), "a\nb\nc\n\nd\n\n");
  EXPECT_EQ(universal_newlines("\r"), "\n");
  // The middle "\r\n" is one line end, so four characters give three newlines.
  EXPECT_EQ(universal_newlines("\n\r\n\r"), "\n\n\n");
}

}  // namespace
}  // namespace accel::pyrt
