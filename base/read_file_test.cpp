/*
 * Exercises the whole-file reads on real files, directories, FIFOs and pipes in a sandbox. One
 * test maps each kind of path to the step and errno it ends in; the other reads from descriptors
 * and into FileBytes, with sizes that cross the buffer's growth steps and its change from heap to
 * mapping.
 */
#include "base/read_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/testkit/testkit.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using Step = ReadError::Step;

TEST(ReadFile, RefusesLinksAndNeverBlocks) {
  testkit::Sandbox box;
  const fs::path d = box.root;
  testkit::write_file(d / "ten", "0123456789");
  fs::create_symlink(d / "ten", d / "link");
  fs::create_directories(d / "dir");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // no writer: open and read return at once

  // A row without content expects a failure; step and code are compared just then and are fillers
  // otherwise.
  struct Case {
    const char* name;
    const char* file;
    ReadOptions options;
    std::optional<std::string> content;
    Step step;
    int code;
  };
  // The cap is inclusive: for the 10-byte file, max_bytes 10 gives room for 11, so one read takes
  // 10 and the next finds the end, while with 9 the first read returns 10 and fails.
  const Case cases[] = {
      {"regular file", "ten", {}, "0123456789", {}, 0},
      {"link refused", "link", {}, std::nullopt, Step::Open, ELOOP},
      {"link followed on request", "link", {.follow_link = true}, "0123456789", {}, 0},
      {"fifo read without blocking", "fifo", {}, "", {}, 0},
      {"fifo refused when only regular files do", "fifo", {.regular_only = true}, std::nullopt, Step::NotRegular, EINVAL},
      {"directory refused when only regular files do", "dir", {.regular_only = true}, std::nullopt, Step::NotRegular,
       EINVAL},
      {"directory cannot be read", "dir", {}, std::nullopt, Step::Read, EISDIR},
      {"missing", "absent", {}, std::nullopt, Step::Open, ENOENT},
      {"at the size cap", "ten", {.max_bytes = 10}, "0123456789", {}, 0},
      {"past the size cap", "ten", {.max_bytes = 9}, std::nullopt, Step::TooLarge, EFBIG},
  };
  for (const auto& c : cases) {
    auto got = read_file((d / c.file).string(), c.options);
    if (c.content) {
      ASSERT_TRUE(got) << c.name << ": errno " << got.error().code;
      EXPECT_EQ(*got, *c.content) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().step, c.step) << c.name;
      EXPECT_EQ(got.error().code, c.code) << c.name;
    }
  }
}

// A file that is not regular says whether it is a directory; a descriptor
// is read from where it stands, whatever its size, a pipe as well as a
// file.
TEST(ReadFile, DescriptorsAndWhatIsNotRegular) {
  testkit::Sandbox box;
  const fs::path d = box.root;
  fs::create_directories(d / "dir");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  auto dir = read_file((d / "dir").string(), {.regular_only = true});
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().directory);
  auto fifo = read_file((d / "fifo").string(), {.regular_only = true});
  ASSERT_FALSE(fifo);
  EXPECT_FALSE(fifo.error().directory);

  std::string big;
  // At 70000 bytes the text exceeds the 64 KiB below which FileBytes uses the heap, and offset 10
  // ('k') can be told from the start.
  for (int i = 0; i < 70000; ++i) big += static_cast<char>('a' + i % 26);
  testkit::write_file(d / "big", big);
  int fd = ::open((d / "big").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);
  auto rest = read_all(fd, {.regular_only = true});
  ::close(fd);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, big.substr(10));

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], big.data(), 50000), 50000);
  ::close(p[1]);
  // A pipe has no size to go by, so the buffer grows from 16384 to 32768 to 65536. The closed
  // writing end lets the blocking read return 0 after the 50000 bytes instead of waiting.
  auto piped = read_all(p[0]);
  ASSERT_TRUE(piped);
  EXPECT_EQ(*piped, big.substr(0, 50000));
  ::close(p[0]);
  auto pages = read_file_bytes((d / "big").string(), {.regular_only = true, .max_bytes = big.size()});
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->view(), big);
  // A small file's bytes on the heap, a large one's in pages of their
  // own: each given back its own way when one takes the other's place.
  testkit::write_file(d / "small", "{\"schema\": 1}\n");
  auto small = read_file_bytes((d / "small").string(), {.regular_only = true});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->view(), "{\"schema\": 1}\n");
  FileBytes swapped = std::move(*pages);
  *pages = std::move(*small);
  EXPECT_EQ(pages->view(), "{\"schema\": 1}\n");
  EXPECT_EQ(small->view(), "");
  EXPECT_EQ(swapped.view(), big);
  // Here swapped still owns the mapping and must unmap it before it takes the heap block.
  swapped = std::move(*pages);
  EXPECT_EQ(swapped.view(), "{\"schema\": 1}\n");
  auto fewer = read_file_bytes((d / "big").string(), {.max_bytes = big.size() - 1});
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().step, Step::TooLarge);
  auto fifoBytes = read_file_bytes((d / "fifo").string());
  ASSERT_TRUE(fifoBytes);
  EXPECT_EQ(fifoBytes->view(), "");
  // What a FIFO holds, more than the first room: the buffer grows and
  // keeps what it had.
  int held = ::open((d / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, big.data(), 50000), 50000);
  // held must stay open until this is done: it keeps the bytes in the FIFO, and the read past them
  // fails with EAGAIN, which ends the loop as success. Growing from 32768 to 65536 also copies
  // from the heap into a mapping.
  auto fifoFull = read_file_bytes((d / "fifo").string());
  ::close(held);
  ASSERT_TRUE(fifoFull);
  EXPECT_EQ(fifoFull->view(), big.substr(0, 50000));

  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], big.data(), 50000), 50000);
  ::close(p[1]);
  // The third read brings 17232 bytes where 49999 - 32768 = 17231 remain, so the cap trips by one
  // byte.
  auto capped = read_all(p[0], {.max_bytes = 49999});
  ::close(p[0]);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().step, Step::TooLarge);
}

}  // namespace
}  // namespace base
