// `nexil cli user-modifications` as the setup script runs it before an
// update: a runtime copied from a fixture checkout by real rsync and given
// its manifest, the user's edit and additions found, saved into a backup,
// and still there after the next copy has deleted them from the runtime.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Each test gets its own sandbox holding a small checkout, a runtime copied from it and a manifest
// written from that checkout. The tests then change the runtime and drive the command through
// cli(), which hands back status, stdout and stderr. copy() is the same step for the first
// installation and for a later update, so a test can call it again to see what an update removes.
class UserModifications : public testing::Test {
 protected:
  void SetUp() override {
    // canonical() needs a path that exists, so only the sandbox root is resolved and the names are
    // appended. Resolving it lets a path the command prints compare equal to backups even if the
    // root is reached through a symlink.
    checkout = fs::canonical(box.root) / "checkout";
    runtime = fs::canonical(box.root) / "runtime";
    backups = fs::canonical(box.root) / "backups";
    // The name and the place both matter: the command refuses a manifest with another name or one
    // in a subdirectory of the runtime, as the rows in UsageAndFailures show.
    manifest = (runtime / ".nexil-manifest").string();
    testkit::write_file(checkout / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                        R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    testkit::write_file(checkout / "sdata/runtime-root-files.txt", "shell.qml\n");
    // Together with the root file list this covers the three fixture files below: shell.qml by
    // name, modules/bar.js and assets/a.png through their directories.
    testkit::write_file(checkout / "sdata/runtime-payload-dirs.txt", "modules\nassets\n");
    testkit::write_file(checkout / "shell.qml", "Item {}\n");
    testkit::write_file(checkout / "modules/bar.js", "var x;\n");
    testkit::write_file(checkout / "assets/a.png", "png");
    // The copy goes first because the manifest is written inside the runtime directory.
    copy();
    Result manifested = box.run("nexil", {"cli", "runtime-maintenance", "write", checkout.string(), manifest});
    ASSERT_EQ(manifested.status, 0) << manifested.err;
  }

  void copy() {
    // With --delete the target is made to match the checkout again, so files a user added are gone
    // after a second call.
    Result copied = box.run("nexil", {"cli", "runtime-payload", "copy", "--root", checkout.string(),
                                      "--target=" + runtime.string(), "--delete"});
    // An ASSERT may only stand in a function returning void, and its failure ends copy() alone,
    // not the caller.
    ASSERT_EQ(copied.status, 0) << copied.err;
  }

  Result cli(V args) {
    // args is taken by value so that the two leading words can be put in front without touching
    // the caller's list.
    args.insert(args.begin(), {"cli", "user-modifications"});
    return box.run("nexil", args);
  }

  testkit::Sandbox box;
  fs::path checkout, runtime, backups;
  std::string manifest;
};

TEST_F(UserModifications, SavedBeforeTheNextCopyDeletesThem) {
  testkit::write_file(runtime / "shell.qml", "Item { id: mine }\n");
  // The two additions get different modes, 0640 and 0600, so the checks on the backup can tell
  // kept permissions from one default mode.
  testkit::write_file(runtime / "modules/Mine.qml", "Item {}\n", fs::perms(0640));
  testkit::write_file(runtime / "modules/photo.png", "\x89PNG mine", fs::perms(0600));

  Result modified = cli({"modified", runtime.string(), manifest});
  ASSERT_EQ(modified.status, 0) << modified.err;
  // Only the edited file is listed. The untouched modules/bar.js and the two new files are absent,
  // since additions have their own verb.
  EXPECT_EQ(modified.out, "shell.qml\n");
  // With an empty last argument the list holds the QML file but not the picture; with the checkout
  // given there, as in the next call, both are listed.
  Result codeOnly = cli({"added", runtime.string(), manifest, ""});
  ASSERT_EQ(codeOnly.status, 0) << codeOnly.err;
  EXPECT_EQ(codeOnly.out, "modules/Mine.qml\n");
  Result added = cli({"added", runtime.string(), manifest, checkout.string()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "modules/Mine.qml\nmodules/photo.png\n");
  EXPECT_EQ(added.err, "");

  // The lists go in exactly as the two queries printed them, one relative path per line with a
  // trailing newline.
  Result preserved = cli({"preserve", runtime.string(), backups.string(), "abc1234", modified.out, added.out});
  ASSERT_EQ(preserved.status, 0) << preserved.err;
  ASSERT_TRUE(preserved.out.ends_with("\n"));
  // stdout is the backup path and one newline. The ASSERT above guarantees that newline, so
  // cutting the last character is valid even for the shortest output.
  const fs::path backup = preserved.out.substr(0, preserved.out.size() - 1);
  EXPECT_EQ(backup.parent_path(), backups);
  // Only the length of the directory name is fixed here; its text differs between runs.
  EXPECT_EQ(backup.filename().string().size(), 25u);

  // This stands for the update. The backup was made before it, and every check below reads either
  // the fresh runtime or the backup.
  copy();
  EXPECT_FALSE(fs::exists(runtime / "modules/photo.png"));
  EXPECT_EQ(testkit::read_file(runtime / "shell.qml"), "Item {}\n");

  // An edited file keeps its relative path directly under the backup, while added files go under
  // _additions, so the two kinds cannot collide.
  EXPECT_EQ(testkit::read_file(backup / "shell.qml"), "Item { id: mine }\n");
  EXPECT_EQ(testkit::read_file(backup / "_additions/modules/photo.png"), "\x89PNG mine");
  EXPECT_EQ(fs::status(backup / "_additions/modules/photo.png").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(backup / "_additions/modules/Mine.qml").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(backup / "metadata.json").permissions(), fs::perms(0600));
  const std::string metadata = testkit::read_file(backup / "metadata.json");
  // The start and the end of the file are compared separately because the time between them is not
  // known in advance. The counts follow from the lists above: one edited file, two added ones.
  EXPECT_TRUE(metadata.starts_with("{\n  \"preserved_at\": \"")) << metadata;
  EXPECT_TRUE(metadata.ends_with("\",\n  \"from_commit\": \"abc1234\",\n  \"modified_count\": 1,\n"
                                 "  \"additions_count\": 2\n}\n"))
      << metadata;
}

// Status 2 goes with a wrong verb or number of words, status 1 with words of the right shape whose
// values are refused. Each refusal leaves stdout empty and prints one line on stderr.
TEST_F(UserModifications, UsageAndFailures) {
  struct Case {
    V args;
    int status;
    std::string out, err;
  };
  const std::string rt = runtime.string();
  // Some rows differ from a valid call in one point. The manifest name .vl-manifest is accepted
  // besides .nexil-manifest, and gives success with no output although no such file was written.
  // In the last row shell.qml is named as both edited and added, which is refused as a duplicate.
  const Case cases[] = {
      {{"--probe"}, 0, "user-modifications-v1\n", ""},
      {{}, 2, "", "user-modifications: invalid arguments\n"},
      {{"--probe", "x"}, 2, "", "user-modifications: invalid arguments\n"},
      {{"modified", rt}, 2, "", "user-modifications: invalid arguments\n"},
      {{"added", rt, manifest}, 2, "", "user-modifications: invalid arguments\n"},
      {{"preserve", rt, backups.string(), "c", ""}, 2, "", "user-modifications: invalid arguments\n"},
      {{"restore", rt}, 2, "", "user-modifications: invalid arguments\n"},
      {{"modified", rt, rt + "/manifest"}, 1, "", "user-modifications: expected installed manifest\n"},
      {{"added", rt, rt + "/sub/.nexil-manifest", ""}, 1, "", "user-modifications: expected installed manifest\n"},
      {{"modified", rt, rt + "/.vl-manifest"}, 0, "", ""},
      {{"preserve", rt, rt + "/saved", "c", "", ""}, 1, "",
       "user-modifications: backup directory is inside the runtime\n"},
      {{"preserve", rt, backups.string(), "c", "shell.qml", "shell.qml"}, 1, "",
       "user-modifications: invalid or duplicate user modification: \"shell.qml\"\n"},
  };
  for (const Case& c : cases) {
    Result r = cli(c.args);
    // The row with no words has no args[0] to print, so the label falls back to an empty text.
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << " " << c.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  V left;
  // Every entry counts here, hidden ones too. This form of the iterator throws if the directory is
  // missing, so backups must exist once the cases have run.
  for (const auto& e : fs::directory_iterator(backups)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, V{});
}

}  // namespace

namespace {

// Hidden work a preserve run left in the backup directory.
std::vector<std::string> hiddenIn(const fs::path& dir) {
  std::vector<std::string> out;
  // With the error code a directory that does not exist gives an empty result instead of an
  // exception, which is what the caller wants after a run stopped early.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".user-mods-")) out.push_back(name);
  }
  return out;
}

// A preserve interrupted (Ctrl+C, SIGTERM, a closed terminal) removes its
// partial backup on its way out; one killed outright leaves it for the next
// run to remove. Either way the next run makes the backup as if nothing
// had happened.
TEST_F(UserModifications, AnInterruptedPreserveLeavesNothingBehind) {
  testkit::write_file(runtime / "shell.qml", "Item { id: mine }\n");
  testkit::write_file(runtime / "modules/Mine.qml", "Item {}\n");
  const V preserve = {"preserve", runtime.string(), backups.string(), "abc1234", "shell.qml\n", "modules/Mine.qml\n"};
  // point and signal go into the environment of the run to be stopped; sig is the signal it must
  // be seen to die from.
  struct Case {
    std::string point, signal;
    int sig;
  };
  // Each of the three points is tried twice, once with a signal the process can catch and once
  // with SIGKILL, which it cannot.
  const Case cases[] = {
      {"preserve:1", "TERM", SIGTERM}, {"preserve:2", "INT", SIGINT}, {"preserve:3", "HUP", SIGHUP},
      {"preserve:1", "", SIGKILL},     {"preserve:2", "", SIGKILL},   {"preserve:3", "", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point + " " + c.signal);
    // Each round starts without backups, so hidden entries found later come from this round only.
    fs::remove_all(backups);
    V args = {"cli", "user-modifications"};
    args.insert(args.end(), preserve.begin(), preserve.end());
    // The fault variables are given to this run alone. The second run through cli() does not get
    // them and goes to its end.
    Result stopped = box.run("nexil", args, {.env = {{"NEXIL_TEST_FAULT", c.point}, {"NEXIL_TEST_FAULT_SIGNAL", c.signal}}});
    // The process has to end by the signal itself, not exit with a status after cleaning up.
    EXPECT_EQ(stopped.signal, c.sig) << stopped.status << stopped.err;
    // No handler can run after SIGKILL, so a partial backup is allowed at this point and is
    // checked only after the next run.
    if (c.sig != SIGKILL) {
      EXPECT_EQ(hiddenIn(backups), V{}) << "removed on the way out";
    }

    Result again = cli(preserve);
    ASSERT_EQ(again.status, 0) << again.err;
    // After a SIGKILL this shows that the second run removed what the first one left; after the
    // other signals it shows that the second run left nothing of its own.
    EXPECT_EQ(hiddenIn(backups), V{});
    const fs::path backup = again.out.substr(0, again.out.size() - 1);
    EXPECT_EQ(testkit::read_file(backup / "shell.qml"), "Item { id: mine }\n");
    EXPECT_EQ(testkit::read_file(backup / "_additions/modules/Mine.qml"), "Item {}\n");
  }
}

}  // namespace
