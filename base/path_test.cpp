#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(BaseName, FollowsGosFilepathBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},         {"///", "/"},     {"zsh", "zsh"},
      {"/bin/zsh", "zsh"}, {"/bin/zsh/", "zsh"}, {"a//b//", "b"}, {"/usr/bin/.", "."},
      {"..", ".."},        {"x/..", ".."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(base_name(in), want) << '"' << in << '"';
}

// Go's own examples for filepath.Clean, and the edges of rooted "..".
TEST(CleanPath, FollowsGosFilepathClean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"a/c", "a/c"},       {"a//c", "a/c"},   {"a/c/.", "a/c"},   {"a/c/b/..", "a/c"},
      {"/../a/c", "/a/c"}, {"/../a/b/../././/c", "/a/c"}, {"/", "/"}, {"//", "/"}, {"/..", "/"},
      {"..", ".."},      {"../../a", "../../a"}, {"a/../..", ".."}, {"./", "."},     {"abc/", "abc"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(clean_path(in), want) << '"' << in << '"';
}

}  // namespace
}  // namespace base
