/*
 * Compares pathlib with the answer of a real Python interpreter for a table of fixed and generated
 * paths, then checks bytes that are not UTF-8 against literals, since the script's strict decode
 * would raise on them.
 */
#include "accel/niri/niriconfig/pathlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

TEST(NiriConfigPathlib, MatchesPurePosixPath) {
  std::vector<std::string> paths = {
      "", ".", "./", "..", "/", "//", "///", "////a", "//a", "///a", "//a/", "a//b/./c/", "./x", "a/../b",
      "/./", "//.", "/.//./a", "a/.", ".a/..b/...", "~/x", "a b/ c ", "caf\xc3\xa9/\xe2\x80\xa8/x",
      "/home/u/.config/niri/config.d/10-input-and-cursor.kdl",
  };
  // Every short path over these parts, so each rule meets the others.
  const std::vector<std::string> parts = {"/", "//", ".", "..", "a", "b.kdl"};
  // Six parts taken three at a time add 216 paths: "a" + "//" + ".." is "a//..", which must print
  // as "a/..".
  for (const auto& p : parts)
    for (const auto& q : parts)
      for (const auto& r : parts) paths.push_back(p + q + r);
  const std::string out = testkit::python(
      "import pathlib, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(str(pathlib.PurePosixPath(bytes.fromhex(line).decode())))\n",
      testkit::hex_lines(paths));
  // One answer per path is required before the loop, which indexes both lists with the same i.
  const auto lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(pathlib(paths[i]), lines[i]) << "[" << paths[i] << "]";
}

TEST(NiriConfigPathlib, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(pathlib("a//\xff\xfe/./b/"), "a/\xef\xbf\xbd\xef\xbf\xbd/b");
  EXPECT_EQ(pathlib("/x/caf\xc3"), "/x/caf\xef\xbf\xbd");
}

}  // namespace
}  // namespace accel::niriconfig
