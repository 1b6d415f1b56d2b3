/*
 * Builds small QML trees in a sandbox and checks which files and directories the walk reaches and
 * which directories get a watch. The sets have no order, so results are compared as sorted paths
 * relative to the root.
 */
#include "accel/session/daemons/reach.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::daemons {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted(const PathSet& s, const fs::path& root) {
  std::vector<std::string> out;
  // lexically_relative works on the text alone, so root must be spelled the way the paths in the
  // set are.
  for (const auto& p : s) out.push_back(fs::path(p).lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ScannerReach, FollowsImportsAndComponents) {
  testkit::Sandbox box;
  // The walk resolves imported directories to canonical paths; a sandbox that lies behind a link
  // would otherwise give two spellings of one root.
  const fs::path r = fs::canonical(box.root);
  const std::string root = r.string();
  // Covers each import form. The brace behind "./widgets" must not end the header, "missing" is no
  // directory and is dropped, and the "{" after ShellRoot ends the header, so modules/after is not
  // reached.
  testkit::write_file(r / "shell.qml",
                      "import QtQuick\n"
                      "import qs.modules.bar\n"
                      "import qs\n"
                      "import \"root:\"\n"
                      "import \"root://services\"\n"
                      "  import \"./widgets\" // {\n"
                      "import \"lib.js\" as Lib\n"
                      "import \"missing\"\n"
                      "\n"
                      "ShellRoot {\n"
                      "import qs.modules.after\n");
  testkit::write_file(r / "Top.qml", "Item {}\n");
  testkit::write_file(r / "lib.js", "");
  // Not expected in the result: a component starts with a capital.
  testkit::write_file(r / "lower.qml", "Item {}\n");
  testkit::write_file(r / "modules/bar/Bar.qml", "import \"../common\"\nItem {}\n");
  testkit::write_file(r / "modules/bar/helper.js", "");
  testkit::write_file(r / "modules/bar/x.qml", "");
  // A directory with a component's name, which must not be taken for a file.
  fs::create_directories(r / "modules/bar/Sub.qml");
  // Imports the directory that led here, so the walk has to end a cycle.
  testkit::write_file(r / "modules/common/Style.qml", "import qs.modules.bar\nItem {}\n");
  // Mode 0 is set below; the file is expected all the same, since it is recorded before it is
  // read.
  testkit::write_file(r / "modules/common/Unread.qml", "");
  ::chmod((r / "modules/common/Unread.qml").c_str(), 0);
  testkit::write_file(r / "modules/after/After.qml", "");
  testkit::write_file(r / "services/Audio.qml", "");
  testkit::write_file(r / "services/.hidden.js", "");
  // Has no stem and is left out, unlike .hidden.js beside it.
  testkit::write_file(r / "services/.js", "");
  testkit::write_file(r / "widgets/Clock.qml", "");
  testkit::write_file(r / "widgets/A.qml", "");
  // No import leads here.
  testkit::write_file(r / "other/Unreached.qml", "");
  // Through a link the directory is scanned under its canonical path.
  fs::create_directory_symlink(r / "widgets", r / "linked");
  // The link resolves to widgets, so no path beginning with linked may turn up in either result.
  testkit::write_file(r / "modules/bar/Link.qml", "import \"../../linked\"\nItem {}\n");
  std::vector<std::string> want = {"Top.qml",
                                   "lib.js",
                                   "modules/bar/Bar.qml",
                                   "modules/bar/Link.qml",
                                   "modules/bar/helper.js",
                                   "modules/common/Style.qml",
                                   "modules/common/Unread.qml",
                                   "services/.hidden.js",
                                   "services/Audio.qml",
                                   "shell.qml",
                                   "widgets/A.qml",
                                   "widgets/Clock.qml"};
  EXPECT_EQ(sorted(scanner_reach(root), r), want);

  PathSet files, dirs;
  scan_file((r / "shell.qml").string(), root, files, dirs);
  // "." is the root itself, scanned as the directory of shell.qml.
  EXPECT_EQ(sorted(dirs, r), (std::vector<std::string>{".", "modules/bar", "modules/common", "services", "widgets"}));
}

TEST(ScannerReach, TheHeaderEndsNamesAndRepeats) {
  testkit::Sandbox box;
  const fs::path r = fs::canonical(box.root);
  const std::string root = r.string();
  // A short line holding "{" ends the header as a long one does; the
  // sibling directory is reached twice but scanned once; only names
  // from A to Z in UTF-8 count as types.
  testkit::write_file(r / "app/Main.qml", "import \"../widgets\"\nimport qs.widgets\n{\nimport \"../late\"\n");
  testkit::write_file(r / "widgets/Clock.qml", "");
  // The bytes C3 84 are a capital A with umlaut, outside A to Z. The FF in the next name is never
  // valid in UTF-8.
  testkit::write_file(r / "widgets/\xc3\x84rger.qml", "");
  testkit::write_file(r / "widgets/B\xff.qml", "");
  testkit::write_file(r / "widgets/9lives.qml", "");
  testkit::write_file(r / "late/Late.qml", "");
  // Both scans below use these sets; the second one depends on what the first left in them.
  PathSet files, dirs;
  scan_file((r / "app/Main.qml").string(), root, files, dirs);
  EXPECT_EQ(sorted(files, r), (std::vector<std::string>{"app/Main.qml", "widgets/Clock.qml"}));
  EXPECT_EQ(sorted(dirs, r), (std::vector<std::string>{"app", "widgets"}));
  // A file already visited is not read again.
  testkit::write_file(r / "widgets/Clock.qml", "import \"../late\"\n");
  scan_file((r / "widgets/Clock.qml").string(), root, files, dirs);
  // Clock.qml now imports ../late, so Late.qml would show up here if the file were read a second
  // time.
  EXPECT_EQ(files.count((r / "late/Late.qml").string()), 0u);
}

TEST(ScannerReach, NothingWithoutShellQml) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "Top.qml", "");
  // Top.qml alone gives nothing, as the walk starts from shell.qml.
  EXPECT_TRUE(scanner_reach(box.root.string()).empty());
}

TEST(AddTree, WatchesTheTreeButTheSkippedNames) {
  testkit::Sandbox box;
  const fs::path m = box.root / "modules";
  // .cache is not in the skip list below, so it is watched: a leading dot alone does not exclude a
  // directory.
  for (const char* d : {"a/b", ".git/x", "node_modules/y", "prebuilt", "native", ".cache/c", "loop"}) {
    fs::create_directories(m / d);
  }
  // Leads back to modules, which has been entered already, so loop is watched but loop/back is
  // not.
  fs::create_directory_symlink(m, m / "loop/back");
  testkit::write_file(m / "file.qml", "");
  const int fd = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  WatchTable watches;
  add_tree(fd, m.string(), watches, {".git", "node_modules", "prebuilt", "native"});
  // A directory that does not exist adds nothing and leaves the table as it was.
  add_tree(fd, (box.root / "missing").string(), watches, {});
  std::vector<std::string> watched;
  for (const auto& [wd, path] : watches) watched.push_back(fs::path(path).lexically_relative(m).string());
  std::sort(watched.begin(), watched.end());
  // file.qml has no entry of its own, since only directories are watched.
  EXPECT_EQ(watched, (std::vector<std::string>{".", ".cache", ".cache/c", "a", "a/b", "loop"}));
  ::close(fd);
}

}  // namespace
}  // namespace accel::daemons
