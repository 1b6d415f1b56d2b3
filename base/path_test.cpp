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

}  // namespace
}  // namespace base
