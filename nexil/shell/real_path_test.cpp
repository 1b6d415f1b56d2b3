#include "nexil/shell/real_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/testkit/testkit.h"

namespace nexil::shell {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> libc(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Every answer is realpath(3)'s own, for the kinds of path that finding
// the shell resolves and the ways they fail.
TEST(RealPath, AgreesWithTheCLibrary) {
  testkit::Sandbox box;
  fs::path root = box.home;
  fs::create_directories(root / "a/b/c");
  std::ofstream(root / "a/b/file") << "x";
  fs::create_directory_symlink(root / "a/b", root / "to-b");
  fs::create_directory_symlink("b/c", root / "a/rel-c");
  fs::create_symlink(root / "to-b", root / "chain");
  fs::create_symlink(root / "missing", root / "dangling");
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  fs::create_directory_symlink("/", root / "to-root");

  const std::string r = root.string();
  for (const std::string& p : {r, r + "/", r + "/a/b/c", r + "/to-b/c", r + "/chain/c/..", r + "/a/rel-c",
                               r + "/a//b/./c/", r + "/to-b/file", r + "/to-root", std::string("/"),
                               r + "/missing", r + "/dangling", r + "/loop1", r + "/a/b/file/", r + "/a/b/file/..",
                               r + "/a/nope/..", std::string("")}) {
    EXPECT_EQ(realPath(p), libc(p)) << "'" << p << "'";
  }

  // A relative path resolves from the working directory.
  fs::path was = fs::current_path();
  fs::current_path(root / "a");
  EXPECT_EQ(realPath("rel-c"), libc("rel-c"));
  EXPECT_EQ(realPath("rel-c"), (root / "a/b/c").string());
  fs::current_path(was);
}

// A directory removed while it is being resolved is missing, not a path
// with the kernel's " (deleted)" mark.
TEST(RealPath, RemovedWorkingDirectory) {
  testkit::Sandbox box;
  fs::path gone = box.home / "gone";
  fs::create_directory(gone);
  fs::path was = fs::current_path();
  fs::current_path(gone);
  fs::remove(gone);
  EXPECT_EQ(realPath("."), libc("."));
  fs::current_path(was);
}

}  // namespace
}  // namespace nexil::shell
