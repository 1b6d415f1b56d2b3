/*
 * Runs writeProviderRecord in a sandbox and checks what is left on disk, for a first write, a
 * replacement and two paths that must be refused.
 */
#include "nexil/deps/provider_record.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;

using testkit::read_file;

TEST(ProviderRecord, WritesTheTextWithALineFeedAt0644InNewDirectories) {
  testkit::Sandbox box;
  const std::string path = (box.root / "nexil/providers/umbriel").string();
  ::umask(077);
  // Under umask 077 a plain create would give 0600 and 0700, so the 0644 and 0755 below show modes
  // that do not hang on the caller's umask.
  ASSERT_TRUE(writeProviderRecord(path, "abc"));
  ::umask(022);
  EXPECT_EQ(read_file(path), "abc\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((box.root / "nexil").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_TRUE(writeProviderRecord(path, "def"));
  EXPECT_EQ(read_file(path), "def\n");
  // One name in the listing means neither write left its temporary sibling behind.
  for (const auto &e : fs::directory_iterator(box.root / "nexil/providers"))
    EXPECT_EQ(e.path().filename(), "umbriel");
}

TEST(ProviderRecord, KeepsAnythingButARegularFile) {
  testkit::Sandbox box;
  const fs::path target = box.root / "elsewhere";
  testkit::write_file(target, "theirs\n");
  const fs::path link = box.root / "link";
  fs::create_symlink(target, link);
  const fs::path sub = box.root / "dir";
  fs::create_directory(sub);
  // A writer that followed the link would change "elsewhere", hence the check of its text after
  // the loop.
  for (const fs::path &p : {link, sub}) {
    auto written = writeProviderRecord(p.string(), "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "preserving nonregular build record: " + p.string());
  }
  EXPECT_EQ(read_file(target), "theirs\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

} // namespace
} // namespace nexil::deps
