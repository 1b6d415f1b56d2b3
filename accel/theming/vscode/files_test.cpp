/*
 * Checks path handling against tables and the file operations against a real temporary directory.
 * Error texts are compared whole, because callers pass them on to the user. Special files such as
 * /dev/full and a FIFO bring out failures that ordinary files can't produce on demand. The
 * in-place writer is also checked for what it must leave alone: the inode, the mode and a link on
 * the path.
 */
#include "accel/theming/vscode/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::vscode {
namespace {

namespace fs = std::filesystem;

TEST(VscodePaths, LexicalOperations) {
  struct Case {
    std::string in, clean, dir;
  } cases[] = {
      {"", ".", "."},
      {"a/b/../c/./d/", "a/c/d", "a/c/d"},
      {"/../x", "/x", "/"},
      {"../../x", "../../x", "../.."},
      {"/", "/", "/"},
      {"name", "name", "."},
      {"/name", "/name", "/"},
      {"a//b", "a/b", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean(c.in), c.clean) << c.in;
    EXPECT_EQ(dir_of(c.in), c.dir) << c.in;
  }
  EXPECT_EQ(join({"", ""}), ".");
  EXPECT_EQ(join({"", ".config/zed"}), ".config/zed");
  // The ".." in the second element removes "u" from the first, because cleaning runs on the joined
  // text and not on each element.
  EXPECT_EQ(join({"/home/u/", "../v", "x"}), "/home/v/x");
}

TEST(VscodeFiles, ErrorsAreTheGeneratorsTexts) {
  testkit::Sandbox box;
  const fs::path d = box.root / "d";
  fs::create_directories(d);
  testkit::write_file(d / "file", "x");

  EXPECT_TRUE(mkdir_all((d / "a/b/c").string()));
  // Making a directory that already exists is a success.
  EXPECT_TRUE(mkdir_all((d / "a/b/c").string()));
  EXPECT_EQ(mkdir_all((d / "file").string()).error(), "mkdir " + (d / "file").string() + ": not a directory");
  // The recursion climbs from file/x/y to file/x to file, finds a plain file there and reports
  // that path, not the one asked for.
  EXPECT_EQ(mkdir_all((d / "file/x/y").string()).error(), "mkdir " + (d / "file").string() + ": not a directory");
  struct stat st{};
  ASSERT_EQ(::stat((d / "a/b").c_str(), &st), 0);
  // The umask can only be read by setting it, so the lambda sets it to 0 and puts the old value
  // back at once.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  // The explicit length keeps the NUL and the b; built from the literal alone, the string would
  // end after a.
  const std::string nul = std::string("a\0b", 3);
  EXPECT_EQ(write_file(nul, "x").error(), "open " + nul + ": file name contained an unexpected NUL byte");
  EXPECT_EQ(write_file((d / "no/such").string(), "x").error(),
            "open " + (d / "no/such").string() + ": no such file or directory");
  ASSERT_TRUE(write_file((d / "file").string(), "new"));
  EXPECT_EQ(testkit::read_file(d / "file"), "new");
  // /dev/full opens normally and fails on write with ENOSPC, which reaches the write branch
  // without filling a disk.
  EXPECT_EQ(write_file("/dev/full", "x").error(), "write /dev/full: no space left on device");

  auto missing = read_file((d / "none").string());
  EXPECT_EQ(missing.error().text, "open " + (d / "none").string() + ": no such file or directory");
  EXPECT_TRUE(missing.error().missing);
  auto dir = read_file(d.string());
  // Opening a directory succeeds and reading it fails, so the text says read and missing stays
  // false.
  EXPECT_EQ(dir.error().text, "read " + d.string() + ": is a directory");
  EXPECT_FALSE(dir.error().missing);
  // The FIFO has no writer, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(read_file((d / "fifo").string()).error().text.starts_with("read ")) << "a FIFO is never waited on";

  testkit::write_file(d / "map.json", R"({"a":"1","b":2,"c":null,"d":{"e":"f"},"a":"3"})");
  // The repeated key keeps its last value, 3, and the number, the null and the nested object are
  // left out.
  EXPECT_EQ(*read_string_map_json((d / "map.json").string()), (gotheme::StringMap{{"a", "3"}}));
  testkit::write_file(d / "null.json", "null");
  EXPECT_TRUE(read_string_map_json((d / "null.json").string())->empty());
  testkit::write_file(d / "list.json", "[]");
  // A top-level array is an error, unlike the null above.
  EXPECT_FALSE(read_string_map_json((d / "list.json").string()));
}

// The worked values of the generators' lexical path operations.
TEST(VscodePaths, TheGeneratorsTables) {
  const std::pair<std::string, std::string> cleaned[] = {
      {"", "."}, {"/", "/"}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"a/../..", ".."},
      {"../../a", "../../a"}, {"./", "."}, {"a/b/", "a/b"},
  };
  for (const auto& [in, out] : cleaned) EXPECT_EQ(clean(in), out) << in;
  const std::pair<std::string, std::string> dirs[] = {
      {"a/b/c.json", "a/b"}, {"file", "."}, {"/file", "/"}, {"a//b", "a"}, {"a/b/", "a/b"},
  };
  // In "a/b/" the last slash is the final character, so the result is the path itself without the
  // slash and not its parent.
  for (const auto& [in, out] : dirs) EXPECT_EQ(dir_of(in), out) << in;
  EXPECT_EQ(join({"", "x"}), "x");
  EXPECT_EQ(join({"/home/u/", ".config", "Code"}), "/home/u/.config/Code");
  EXPECT_EQ(join({"a", "../b"}), "b");
  // A later absolute element is appended and does not replace what came before.
  EXPECT_EQ(join({"/a", "/b"}), "/a/b");
}

TEST(VscodeFiles, RenameAndInPlaceWrites) {
  testkit::Sandbox box;
  const fs::path d = box.root / "d";
  fs::create_directories(d / "real");
  testkit::write_file(d / "a", "a");
  ASSERT_TRUE(rename((d / "a").string(), (d / "b").string()));
  EXPECT_EQ(testkit::read_file(d / "b"), "a");
  // The first rename moved a away, so the same source is now missing; the message carries both
  // paths.
  EXPECT_EQ(rename((d / "a").string(), (d / "c").string()).error(),
            "rename " + (d / "a").string() + " " + (d / "c").string() + ": no such file or directory");
  // Empty bytes leave an empty file with its mode and inode.
  testkit::write_file(d / "b", "old", fs::perms(0600));
  const ino_t inode = testkit::lstat_of(d / "b").st_ino;
  ASSERT_TRUE(write_file((d / "b").string(), ""));
  EXPECT_EQ(testkit::read_file(d / "b"), "");
  EXPECT_EQ(testkit::lstat_of(d / "b").st_mode & 0777, 0600u);
  // An unchanged inode shows that the file was truncated in place; a temporary renamed over it
  // would have a new one.
  EXPECT_EQ(testkit::lstat_of(d / "b").st_ino, inode);
  fs::create_symlink("/dev/full", d / "full");
  // The write has to go through the link to the device. Had the link been replaced by a regular
  // file, it would have succeeded.
  EXPECT_EQ(write_file((d / "full").string(), "x").error(), "write " + (d / "full").string() + ": no space left on device");
  // A link to a directory is a directory.
  fs::create_directory_symlink(d / "real", d / "link");
  // Success alone is not enough here: the next check makes sure the link was not swapped for a
  // real directory.
  EXPECT_TRUE(mkdir_all((d / "link").string()));
  EXPECT_TRUE(fs::is_symlink(d / "link"));
}

}  // namespace
}  // namespace accel::vscode
