/*
 * Checks the text functions of base/path.h with tables of inputs and expected results, without
 * touching the file system; home_shortened is not among them.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <tuple>

namespace base {
namespace {

TEST(BaseName, FollowsGosFilepathBase) {
  // "/usr/bin/." gives "." and "x/.." gives "..", because base_name takes the last element as it
  // stands and resolves nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},         {"///", "/"},     {"zsh", "zsh"},
      {"/bin/zsh", "zsh"}, {"/bin/zsh/", "zsh"}, {"a//b//", "b"}, {"/usr/bin/.", "."},
      {"..", ".."},        {"x/..", ".."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(base_name(in), want) << '"' << in << '"';
}

// Go's own examples for filepath.Clean, and the edges of rooted "..".
TEST(CleanPath, FollowsGosFilepathClean) {
  // In "/../a/b/../././/c" the first ".." is dropped at the root, the second removes "b", and the
  // dots and the empty element vanish, which leaves "/a/c".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"a/c", "a/c"},       {"a//c", "a/c"},   {"a/c/.", "a/c"},   {"a/c/b/..", "a/c"},
      {"/../a/c", "/a/c"}, {"/../a/b/../././/c", "/a/c"}, {"/", "/"}, {"//", "/"}, {"/..", "/"},
      {"..", ".."},      {"../../a", "../../a"}, {"a/../..", ".."}, {"./", "."},     {"abc/", "abc"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(clean_path(in), want) << '"' << in << '"';
}

TEST(DirName, AndJoinPath) {
  const std::pair<const char*, const char*> dirs[] = {
      {"name", "."}, {"/name", "/"}, {"/a/b", "/a"}, {"a/b/c", "a/b"}, {"", "."},
  };
  for (auto [in, want] : dirs) EXPECT_EQ(dir_name(in), want) << '"' << in << '"';
  // "/a/" and "/" already end in a slash and get no second one; an empty folder adds none, so "b"
  // stays relative.
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/", "b", "/b"}, {"", "b", "b"}, {"a", "b/c", "a/b/c"},
  };
  for (auto [d, n, want] : joins) EXPECT_EQ(join_path(d, n), want) << '"' << d << "\" + \"" << n << '"';
}

}  // namespace
}  // namespace base
