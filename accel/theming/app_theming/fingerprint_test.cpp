/*
 * Builds a small theming world on disk and checks which edits move the fingerprint and which leave
 * it alone. Each test takes a baseline, changes one thing and compares. The cases cover metadata
 * against content, links in the two kinds of tree, and items that appear only once a native target
 * is declared.
 */
#include "accel/theming/app_theming/fingerprint.h"
#include "accel/theming/app_theming/test_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/testkit/testkit.h"

namespace accel::app_theming {
namespace {

namespace fs = std::filesystem;

struct Fixture : ThemingWorld {
  Fixture() {
    testkit::write_file(colors / "targets/mod.json", R"({"module":"10-a.sh"})");
    testkit::write_file(colors / "modules/10-a.sh", "exit 0\n");
    testkit::write_file(colors / "templates/kitty.conf", "fg ${fg}\n");
    testkit::write_file(generated / "palette.json", R"({"primary":"#112233"})");
  }
  std::string fp() {
    auto f = fingerprint(paths);
    EXPECT_TRUE(f) << f.error().text;
    // EXPECT_TRUE does not stop the test, so a failed call still needs a value to return; the
    // empty string stands for failure.
    return f ? *f : "";
  }
};

TEST(InputFingerprint, IsStableAndFollowsWhatChanged) {
  Fixture f;
  std::string first = f.fp();
  EXPECT_TRUE(first.starts_with("native-v1:"));
  // The prefix "native-v1:" is 10 characters and a SHA-1 in hex is 40.
  EXPECT_EQ(first.size(), 10u + 40u);
  EXPECT_EQ(f.fp(), first);

  // Reading a file changes nothing; a new modification time does.
  (void)testkit::read_file(f.colors / "templates/kitty.conf");
  EXPECT_EQ(f.fp(), first);
  fs::last_write_time(f.colors / "templates/kitty.conf",
                      fs::last_write_time(f.colors / "templates/kitty.conf") + std::chrono::seconds(5));
  std::string touched = f.fp();
  EXPECT_NE(touched, first);

  // The same bytes in a new inode count as a change.
  fs::path tpl = f.colors / "templates/kitty.conf";
  auto when = fs::last_write_time(tpl);
  // The copy is made while the original still exists, so it must get another inode. Restoring the
  // time afterwards leaves the inode as the one difference from the touched state.
  fs::copy_file(tpl, f.colors / "templates/.copy");
  fs::rename(f.colors / "templates/.copy", tpl);
  fs::last_write_time(tpl, when);
  EXPECT_NE(f.fp(), touched);

  // A palette file's content counts, its time does not.
  std::string before = f.fp();
  fs::last_write_time(f.generated / "palette.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(f.fp(), before);
  testkit::write_file(f.generated / "palette.json", R"({"primary":"#445566"})");
  EXPECT_NE(f.fp(), before);
}

TEST(InputFingerprint, LinksCountOnlyInModuleFolders) {
  Fixture f;
  testkit::write_file(f.box.root / "outside/file", "x");
  std::string base = f.fp();
  fs::create_symlink(f.box.root / "outside", f.colors / "linked");
  EXPECT_EQ(f.fp(), base) << "a link inside the colors root adds nothing";

  fs::path mod = f.shell / "modules/extra/colors";
  fs::create_directories(mod);
  // Taken after the module directory exists, so the link is all that separates this value from the
  // next.
  std::string with_module = f.fp();
  fs::create_symlink(f.box.root / "outside", mod / "linked");
  std::string followed = f.fp();
  EXPECT_NE(followed, with_module) << "the same link in a module's colors is followed";
  // A loop back to the module's own directory ends the walk.
  fs::create_symlink(mod, mod / "loop");
  // An empty string would mean that fingerprint returned an error.
  EXPECT_NE(f.fp(), "");
}

TEST(InputFingerprint, NativeTargetsBringPresenceAndTheProgram) {
  Fixture f;
  std::string no_native = f.fp();
  f.box.fake("oh-my-posh");
  EXPECT_EQ(f.fp(), no_native) << "presence counts only with a native manifest";

  testkit::write_file(f.colors / "targets/terminals.json", R"({"id":"terminals","native":"terminals"})");
  std::string with = f.fp();
  EXPECT_NE(with, no_native);
  // The manifest stays in place, so the changed value comes from the presence flag alone.
  fs::remove(f.box.bin / "oh-my-posh");
  EXPECT_NE(f.fp(), with) << "terminal:omp follows oh-my-posh on PATH";
}

}  // namespace
}  // namespace accel::app_theming
