// prewarm through the built accelerator: the report, and the guards that
// keep pruning away from anything but a mirror.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs `nexil-accel prewarm` on a small shell tree in a sandbox and checks the JSON report, the
// mirror it builds and the paths it refuses. The first test covers the options, the default places
// and mirrors that would endanger other files. The second takes away the runtime directory and
// checks the modes and owners of the fallback under a temporary directory. Refusals end with
// status 1 and name the offending path.
TEST(PrewarmCommand, ReportsAndRefusesWhatIsNoMirror) {
  testkit::Sandbox box;
  const fs::path root = box.root / "shell";
  testkit::write_file(root / "shell.qml", "Item {}\n");
  auto run = [&](std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), "prewarm");
    testkit::RunOptions o;
    o.env = env;
    return box.run("nexil-accel", args, o);
  };
  const fs::path mirror = box.root / "mirror";
  // The last --vfs wins, the stray word is passed over, and the final --root without a value
  // leaves the earlier root in force.
  auto r = run({"--vfs", "ignored-first", "--root", root.string(), "stray", "--vfs", mirror.string(), "--root"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The root is reported in canonical form, the mirror as it was given. One directory and one QML
  // file match the single shell.qml above.
  EXPECT_TRUE(r.out.starts_with("{\n  \"root_dir\": \"" + fs::canonical(root).string() + "\",\n  \"vfs_dir\": \"" +
                                mirror.string() + "\",\n  \"directories_scanned\": 1,\n  \"qml_files_scanned\": 1,\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));

  // The default root and mirror.
  r = run({}, {{"NEXIL_SHELL", root.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(box.runtime / "quickshell/by-shell/nexil/vfs/qs/qmldir"));

  const fs::path notes = box.root / "docs";
  testkit::write_file(notes / "sub/notes.txt", "mine");
  struct Case {
    std::string vfs, reason;
  } cases[] = {
      {box.home.string(), "it is the home directory or holds it"},
      {box.root.string(), "it is the home directory or holds it"},
      {"/", "it is the file system's root"},
      {(root / "inside").string(), "it is the shell root, lies inside it or holds it"},
      {notes.string(), "it holds " + (notes / "sub/notes.txt").string() + ", which no mirror holds"},
  };
  // The sandbox root is refused because it holds the home directory, and docs because of a file
  // two levels down, so the check has to look below the top.
  for (const Case& c : cases) {
    r = run({"--root", root.string(), "--vfs", c.vfs});
    EXPECT_EQ(r.status, 1) << c.vfs;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil-accel prewarm failed: refusing " + c.vfs + " as the VFS mirror: " + c.reason + "\n");
  }
  EXPECT_EQ(testkit::read_file(notes / "sub/notes.txt"), "mine");
  r = run({"--root", (box.root / "missing").string(), "--vfs", mirror.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil-accel prewarm failed: No such file or directory (os error 2)\n");
}

TEST(PrewarmCommand, TheTmpFallbackIsPrivate) {
  testkit::Sandbox box;
  const fs::path root = box.root / "shell";
  testkit::write_file(root / "A.qml", "Item {}\n");
  const fs::path tmp = box.root / "tmp";
  fs::create_directories(tmp);
  testkit::RunOptions o;
  o.env = {{"XDG_RUNTIME_DIR", std::nullopt}, {"NEXIL_TEST_PREWARM_TMP", tmp.string()}, {"NEXIL_SHELL", root.string()}};
  auto r = box.run("nexil-accel", {"prewarm"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // Each level is checked, since a directory further up that others can write to would let them
  // swap what lies below it.
  for (const char* d : {"quickshell", "quickshell/by-shell", "quickshell/by-shell/nexil", "quickshell/by-shell/nexil/vfs",
                        "quickshell/by-shell/nexil/vfs/qs"})
    EXPECT_EQ(testkit::lstat_of(tmp / d).st_mode & 07777, 0700u) << d;
  EXPECT_TRUE(fs::exists(tmp / "quickshell/by-shell/nexil/vfs/qs/qmldir"));

  // Writable by others: refused.
  fs::remove_all(tmp / "quickshell");
  fs::create_directories(tmp / "quickshell");
  // Set apart from the creation because the umask would take bits away from a mode given there.
  fs::permissions(tmp / "quickshell", fs::perms(0777));
  r = box.run("nexil-accel", {"prewarm"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil-accel prewarm failed: unsafe VFS mirror path " + (tmp / "quickshell").string() + "\n");

  // Made first by another user: refused too, nothing written.
  if (auto why = testkit::needs_root("a directory given to another owner")) GTEST_SKIP() << *why;
  fs::remove_all(tmp / "quickshell");
  fs::create_directories(tmp / "quickshell/by-shell");
  fs::permissions(tmp / "quickshell", fs::perms(0700));  // whatever the umask made it
  ASSERT_EQ(::chown((tmp / "quickshell/by-shell").c_str(), 4242, 4242), 0);
  r = box.run("nexil-accel", {"prewarm"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil-accel prewarm failed: unsafe VFS mirror path " + (tmp / "quickshell/by-shell").string() + "\n");
  // The command stopped at the foreign directory and made nothing inside it.
  EXPECT_FALSE(fs::exists(tmp / "quickshell/by-shell/nexil"));
}

}  // namespace
