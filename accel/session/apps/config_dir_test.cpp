/*
 * Runs shell_config_dir() and copy_tree() against real files and links built below a
 * testkit::Sandbox. The first two tests set HOME and XDG_CONFIG_HOME and compare the path that
 * comes back. The others build a source tree, copy it and inspect what the target then holds, also
 * after a failure.
 */
#include "accel/session/apps/config_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::apps {
namespace {

namespace fs = std::filesystem;

// A real vivid-lattice directory wins even beside nexil, while a link of that name wins only where
// nexil is missing.
TEST(ShellConfigDir, ChoosesBetweenTheTwoNames) {
  struct Case {
    const char* what;
    const char* legacy;  // "", "dir", "link-own" (to nexil), "link-other" (to a directory elsewhere)
    bool own;
    const char* want;
  } cases[] = {
      {"neither exists", "", false, "nexil"},
      {"only nexil", "", true, "nexil"},
      {"only a real vivid-lattice", "dir", false, "vivid-lattice"},
      {"both real", "dir", true, "vivid-lattice"},
      {"a link to nexil", "link-own", true, "nexil"},
      {"a link elsewhere, nexil missing", "link-other", false, "vivid-lattice"},
      {"a link elsewhere beside nexil", "link-other", true, "nexil"},
  };
  for (const auto& c : cases) {
    testkit::Sandbox box;
    testkit::ScopedEnv env;
    env.set("HOME", box.home.c_str());
    env.set("XDG_CONFIG_HOME", box.config.c_str());
    if (c.own) fs::create_directories(box.config / "nexil");
    // Held as a std::string so that == below compares the text and not the pointers.
    const std::string legacy = c.legacy;
    if (legacy == "dir") fs::create_directories(box.config / "vivid-lattice");
    if (legacy == "link-own") fs::create_symlink(box.config / "nexil", box.config / "vivid-lattice");
    if (legacy == "link-other") {
      fs::create_directories(box.root / "elsewhere");
      fs::create_symlink(box.root / "elsewhere", box.config / "vivid-lattice");
    }
    EXPECT_EQ(shell_config_dir(), (box.config / c.want).string()) << c.what;
  }
}

TEST(ShellConfigDir, EnvironmentFallbacks) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("HOME", box.home.c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(shell_config_dir(), (box.home / ".config/nexil").string());
  // Empty and relative values count as unset, whatever the working
  // directory holds.
  const fs::path was = fs::current_path();
  // Decoys for a value wrongly resolved against the working directory: from box.root, "" would
  // lead to vivid-lattice and "rel" to rel/vivid-lattice. Both are real directories, which would
  // win over nexil and so show in the result.
  fs::create_directories(box.root / "vivid-lattice");
  fs::create_directories(box.root / "rel/vivid-lattice");
  fs::current_path(box.root);
  for (const char* value : {"", "rel"}) {
    env.set("XDG_CONFIG_HOME", value);
    EXPECT_EQ(shell_config_dir(), (box.home / ".config/nexil").string()) << value;
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow; the checks above are EXPECTs and cannot return before this.
  fs::current_path(was);
  // The path is absolute, but the byte 0xff never occurs in UTF-8, so the value counts as unset.
  env.set("XDG_CONFIG_HOME", "/x/\xff");
  EXPECT_EQ(shell_config_dir(), (box.home / ".config/nexil").string());
}

// Does not follow a link; the mask drops the file type and keeps the permission, setuid, setgid
// and sticky bits.
mode_t mode_of(const fs::path& p) { return testkit::lstat_of(p).st_mode & 07777; }

TEST(CopyTree, CopiesNestedTreesOverAnExistingTarget) {
  testkit::Sandbox box;
  const fs::path src = box.root / "src", dst = box.root / "a/b/dst";
  testkit::write_file(src / "manifest.json", "{\"id\":\"x\"}");
  testkit::write_file(src / ".hidden", "h");
  testkit::write_file(src / "run.sh", "#!/bin/sh\n", fs::perms(0751));
  testkit::write_file(src / "sub/deeper/page.js", "js");
  fs::create_directories(src / "empty");
  testkit::write_file(box.root / "outside.txt", "through the link");
  fs::create_symlink(box.root / "outside.txt", src / "linked.txt");
  // Four bytes longer than the new manifest (14 against 10), so a copy that did not truncate would
  // leave a tail.
  testkit::write_file(dst / "manifest.json", "old and longer");
  testkit::write_file(dst / "keep.txt", "kept");
  ASSERT_TRUE(copy_tree(src.string(), dst.string()));
  EXPECT_EQ(testkit::read_file(dst / "manifest.json"), "{\"id\":\"x\"}");
  EXPECT_EQ(testkit::read_file(dst / "keep.txt"), "kept");
  EXPECT_EQ(testkit::read_file(dst / ".hidden"), "h");
  EXPECT_EQ(testkit::read_file(dst / "sub/deeper/page.js"), "js");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_FALSE(fs::is_symlink(dst / "linked.txt"));
  EXPECT_EQ(testkit::read_file(dst / "linked.txt"), "through the link");
  EXPECT_EQ(mode_of(dst / "run.sh"), 0751u);
}

TEST(CopyTree, AnEmptySourceGivesAnEmptyTarget) {
  testkit::Sandbox box;
  fs::create_directories(box.root / "src");
  ASSERT_TRUE(copy_tree((box.root / "src").string(), (box.root / "dst").string()));
  EXPECT_TRUE(fs::is_directory(box.root / "dst"));
  EXPECT_TRUE(fs::is_empty(box.root / "dst"));
  EXPECT_FALSE(copy_tree((box.root / "missing").string(), (box.root / "dst2").string()));
}

// The copy is not rolled back: the target directory is already there when the link is met, and it
// stays.
TEST(CopyTree, ALinkToADirectoryFailsWhereItIsReached) {
  testkit::Sandbox box;
  const fs::path src = box.root / "src", dst = box.root / "dst";
  fs::create_directories(box.root / "dir");
  fs::create_directories(src);
  fs::create_symlink(box.root / "dir", src / "link");
  auto r = copy_tree(src.string(), dst.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), EISDIR);
  EXPECT_TRUE(fs::is_directory(dst));
  EXPECT_FALSE(fs::exists(dst / "link"));
}

}  // namespace
}  // namespace accel::apps
