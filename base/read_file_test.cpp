#include "base/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

  struct Case {
    const char* name;
    const char* file;
    ReadOptions options;
    std::optional<std::string> content;
    Step step;
    int code;
  };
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

}  // namespace
}  // namespace base
