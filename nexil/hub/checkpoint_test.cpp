/*
 * Takes, validates and restores checkpoints of a sandboxed hub and compares exact error codes,
 * messages, file contents and modes. The fixture supplies a checkpoint path and puts the hub's
 * live state into one string, which a test takes before an operation and compares afterwards.
 * Tests driven by a table run their cases one after another on the same hub, so a case has to undo
 * or rebuild what the one before it left. The crash tests run an operation through killedAt at a
 * named fault point and then look at what is on disk. The last test stands apart from the fixture
 * and checks the environment that Default() builds.
 */
#include "nexil/hub/checkpoint.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "nexil/hub/crash_testing.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/journal_testing.h"
#include "nexil/hub/lock.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

// The whole checkpoint.json of a hub without a registry file. registryDigest is missing because
// encodeRecord leaves an empty one out. Tests compare it byte for byte, so another member order or
// added spacing in the encoder fails them.
constexpr std::string_view kEmpty = R"({"schema":1,"registry":false,"items":{}})";

// The inherited `records` map has to agree with installed.json: uninstall edits the map and saves
// it, and a test that restores must load the map again before it relies on it.
class CheckpointTest : public testing::JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    target = box.root / "snap" / "hub";
    // Only the parent is made. Checkpoint refuses a path where lstat finds anything, and its
    // mkdtemp needs the parent to exist already.
    fs::create_directories(target.parent_path());
  }

  std::string at() const { return target.string(); }

  // Names in the checkpoint's parent other than the checkpoint itself.
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
      // Checkpoint builds its private directory in this same parent, so one left behind by a
      // failed or killed run shows up here.
      if (e.path() != target) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Everything the hub's state is made of, in the home and the shell: every
  // entry with its mode and bytes or link text, and with `inodes` the
  // identity of every file, so that a rewrite with the same bytes shows
  // (without, empty directories are left out: the parents a change made).
  // The lock file and the shell's plugin list (rewritten by every change
  // of plugins) are left out.
  std::string live(bool inodes = true) const {
    std::string out;
    for (const fs::path& root : {box.home, fs::path(env.Shell)}) {
      // In name order: the order a directory lists its entries in is the
      // file system's (tmpfs gives the newest first).
      std::vector<fs::path> entries(fs::recursive_directory_iterator(root), fs::recursive_directory_iterator{});
      std::sort(entries.begin(), entries.end());
      for (const fs::path& path : entries) {
        const std::string name = path.filename().string();
        if (name == ".lock" || name == "plugins.list") continue;
        // lstat describes a link itself, so a link is recorded with its text and not with the
        // bytes of the file it points to.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        if (!inodes && S_ISDIR(st.st_mode) && !holdsFiles(path)) continue;
        out += path.string() + " " + std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
          if (inodes) out += " " + std::to_string(st.st_ino);
          out += " " + testkit::read_file(path);
        }
        if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(path).string();
        out += "\n";
      }
    }
    return out;
  }

  // The private ".hub-" names beside every kind's packages.
  std::vector<std::string> hidden() const {
    std::vector<std::string> out;
    std::set<std::string> parents;
    // Only the parent of the path is used, so the id "x" need not be installed. The set keeps a
    // parent shared by several kinds from being listed more than once.
    for (const Kind& kind : Kinds()) parents.insert(fs::path(env.target(kind.Name, "x")).parent_path().string());
    for (const auto& parent : parents) {
      for (const auto& name : privateNames(parent)) out.push_back(parent + "/" + name);
    }
    return out;
  }

  // True when something other than a directory lies at any depth. is_directory() follows links, so
  // the second test is what makes a link to a directory count as content. A tree of nothing but
  // directories gives false.
  static bool holdsFiles(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_directory() || e.is_symlink()) return true;
    }
    return false;
  }

  // Taken out as the hub removes an item: files, link and record.
  void uninstall(const std::string& id) {
    // The record tells where the package lies, so the kind is read before the record is erased. An
    // id without a record makes at() throw.
    const std::string kind = records.at(id).Kind;
    fs::remove_all(env.target(kind, id));
    // For an item that has no link this finds nothing and returns false, which is fine.
    fs::remove(link(id));
    records.erase(id);
    ASSERT_TRUE(env.saveRecords(records));
  }

  // The installed item at another version, as an update leaves it.
  void reinstall(const std::string& kind, const std::string& id, const std::string& version) {
    // The old tree goes first, so that no file of the earlier version is left among those of the
    // new one.
    fs::remove_all(env.target(kind, id));
    if (findKind(kind).Plugin) fs::remove(link(id));
    install(kind, id, version);
  }

  // Code and message must both match in full. The ASSERT keeps error() from being read on a
  // success; it leaves only this helper, so the caller's later checks still run.
  void expectRefused(const Result<>& r, int code, const std::string& msg) {
    ASSERT_FALSE(r) << "accepted; expected: " << msg;
    EXPECT_EQ(r.error().Code, code);
    EXPECT_EQ(r.error().Msg, msg);
  }

  // Where the checkpoint goes. Not to be confused with env.target(kind, id), which gives the place
  // of an installed item.
  fs::path target;
};

TEST_F(CheckpointTest, EmptyHubGivesTheEmptyRegistryCheckpointUnderTheLock) {
  // A strict umask separates the modes the hub sets itself from those it leaves to the process.
  mode_t old = ::umask(077);
  auto r = env.Checkpoint(target.string());
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(testkit::read_file(target / "checkpoint.json"), kEmpty);
  // mkdtemp creates the private directory with mode 0700, and the rename to the final name keeps
  // it.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0700));
  EXPECT_FALSE(fs::exists(target / "installed.json"));
  // 0644 without the bits of 077 is 0600: the lock file follows the umask, whereas the
  // installed.json inside a checkpoint is expected at 0644 under the same umask in the next test.
  EXPECT_EQ(fs::status(box.state / "nexil/hub/.lock").permissions(), fs::perms(0644) & ~fs::perms(077));
  // The token of a hub that has no registry file. Checkpoint sets it as its last step.
  EXPECT_EQ(env.RegistryToken, "absent");
  EXPECT_TRUE(siblings().empty());

  // A second checkpoint onto the same place is refused and writes nothing.
  auto again = env.Checkpoint(target.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Code, 3);
  EXPECT_EQ(again.error().Msg, "Hub checkpoint already exists: " + target.string());
  EXPECT_EQ(testkit::read_file(target / "checkpoint.json"), kEmpty);
  EXPECT_TRUE(siblings().empty());

  EXPECT_TRUE(env.ValidateCheckpoint(target.string()));
  auto restored = env.RestoreCheckpoint(target.string());
  EXPECT_TRUE(restored) << restored.error().Msg;
  // With no records on either side the batch is empty, so the restore goes straight to
  // writeStored. That unlinks the registry and accepts ENOENT, so none appears.
  EXPECT_FALSE(fs::exists(box.state / "nexil/hub/installed.json"));
}

TEST_F(CheckpointTest, HoldsTheRegistryBytesAndACopyOfEveryItemWithItsDigest) {
  install("family", "alpha", "1.0.0");
  install("theme", "dusk", "1.0.0");
  install("widget", "clock", "1.0.0");
  // Modes are part of what is proved and copied.
  fs::permissions(fs::path(env.target("family", "alpha")) / "files/content.txt", fs::perms(0600));
  fs::permissions(fs::path(env.target("widget", "clock")) / "files", fs::perms(0750));
  mode_t old = ::umask(077);
  auto r = env.Checkpoint(at());
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Msg;

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(target)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"checkpoint.json", "installed.json", "alpha", "clock", "dusk"}));
  // This digests the installed package, while the record holds the digest of the copy. Their being
  // equal shows that both trees are the same.
  auto digest = [&](const std::string& kind, const std::string& id) { return *treeDigest(env.target(kind, id)); };
  // The ids come out as alpha, clock, dusk although dusk was installed before clock: the record
  // keeps its items in a std::map, which orders them by key.
  EXPECT_EQ(testkit::read_file(target / "checkpoint.json"),
            R"({"schema":1,"registry":true,"registryDigest":")" + packageDigest(registry()) +
                R"(","items":{"alpha":")" + digest("family", "alpha") + R"(","clock":")" +
                digest("widget", "clock") + R"(","dusk":")" + digest("theme", "dusk") + R"("}})");
  EXPECT_EQ(testkit::read_file(target / "installed.json"), registry());
  EXPECT_EQ(fs::status(target / "installed.json").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0700));
  // A theme is a single file, so its copy is a file named by the bare id and not a directory.
  // symlink_status makes sure that it is no link to one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "dusk")));
  EXPECT_EQ(testkit::read_file(target / "dusk"), testkit::read_file(env.target("theme", "dusk")));
  EXPECT_EQ(fs::status(target / "alpha/files/content.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(target / "clock/files").permissions(), fs::perms(0750));
  EXPECT_EQ(env.RegistryToken, packageDigest(registry()));
  EXPECT_TRUE(siblings().empty());

  auto stored = readCheckpoint(at());
  ASSERT_TRUE(stored) << stored.error().Msg;
  EXPECT_EQ(stored->records, records);
  EXPECT_EQ(stored->bytes, registry());
  EXPECT_TRUE(env.ValidateCheckpoint(at()));
}

TEST_F(CheckpointTest, ACheckpointThatFailsLeavesNothingAtItsPath) {
  install("family", "alpha", "1.0.0");
  const std::string alpha = env.target("family", "alpha");
  // The missing package and the link fail inside copyPackage, when the private directory already
  // exists, so for these two siblings() shows whether Cleanup removed it. Their codes, 1 and 6,
  // are passed on from the copy's own error. The other three cases are refused before that
  // directory is made.
  struct Case {
    std::string name;
    std::function<void()> setup;
    int code;
    std::string msg;
  } cases[] = {
      {"the path taken", [&] { testkit::write_file(target, "mine"); }, 3, "Hub checkpoint already exists: " + at()},
      {"another registry expected", [&] { env.ExpectedRegistry = "absent"; }, 3,
       "Hub installed registry changed since the checkpoint; preserved without changes"},
      {"a registered package missing", [&] { fs::rename(alpha, box.root / "aside"); }, 1,
       "checkpoint alpha: lstat " + alpha + ": no such file or directory"},
      {"a link in a package", [&] { fs::create_symlink("content.txt", fs::path(alpha) / "files/again"); }, 6,
       "checkpoint alpha: unsupported file in managed package: " + alpha + "/files/again"},
      {"a damaged registry", [&] { testkit::write_file(fs::path(env.State) / "installed.json", R"({"schema":2})"); },
       6, "Hub installed.json is unreadable or has an unsupported schema; preserved without changes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = registry();
    c.setup();
    // Taken after the setup, so that only a change made by Checkpoint itself would show.
    const std::string before = live();
    expectRefused(env.Checkpoint(at()), c.code, c.msg);
    EXPECT_EQ(live(), before);
    EXPECT_TRUE(siblings().empty());
    if (c.name == "the path taken") {
      EXPECT_EQ(testkit::read_file(target), "mine");
    } else {
      // symlink_status also sees a dangling link, which a plain exists() would report as absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    // Back to the one sound item.
    fs::remove(target);
    // Every undo step runs after every case and has no effect where its case did not apply. The
    // package must be moved back before files/again can be removed from it.
    env.ExpectedRegistry.clear();
    if (fs::exists(box.root / "aside")) fs::rename(box.root / "aside", alpha);
    fs::remove(fs::path(alpha) / "files/again");
    testkit::write_file(fs::path(env.State) / "installed.json", saved);
  }
  // The expectation met, it goes through.
  env.ExpectedRegistry = packageDigest(registry());
  EXPECT_TRUE(env.Checkpoint(at()));
}

TEST_F(CheckpointTest, RestorePutsBackTheCheckpointedItemsAndNothingElse) {
  struct Case {
    std::string name;
    std::function<void()> before;  // the hub at the checkpoint
    std::function<void()> since;   // what changed after it
  } cases[] = {
      {"an item installed since is removed", [&] { install("family", "alpha", "1.0.0"); },
       [&] { install("component", "beta", "1.0.0"); }},
      {"an item updated since comes back", [&] { install("family", "alpha", "1.0.0"); },
       [&] { reinstall("family", "alpha", "2.0.0"); }},
      {"an item removed since comes back", [&] { install("family", "alpha", "1.0.0"); },
       [&] { uninstall("alpha"); }},
      {"a theme comes back through its one file", [&] { install("theme", "dusk", "1.0.0"); },
       [&] { reinstall("theme", "dusk", "2.0.0"); }},
      {"no registry: everything goes, the registry too", [] {},
       [&] {
         install("family", "alpha", "1.0.0");
         install("nexil-theme", "dusk", "1.0.0");
       }},
      {"all at once",
       [&] {
         install("family", "alpha", "1.0.0");
         install("theme", "dusk", "1.0.0");
         install("widget", "clock", "1.0.0");
         install("webapp", "mail", "1.0.0");
       },
       [&] {
         // clock is left alone, so the restore only checks its digest and skips it. alpha and mail
         // are staged at their old versions, dusk is staged though it is no longer installed, and
         // gamma gets a transaction with nothing staged because the checkpoint has no record of
         // it.
         reinstall("family", "alpha", "2.0.0");
         uninstall("dusk");
         install("design", "gamma", "1.0.0");
         reinstall("webapp", "mail", "1.1.0");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop runs over a copy, because uninstall erases from `records` and would invalidate both
    // the iterator and the id it was given.
    for (const auto& [id, r] : std::map(records)) uninstall(id);
    // The case without a registry needs the file itself gone, not just its records: Checkpoint
    // writes "registry":false only when it finds no file.
    fs::remove(fs::path(env.State) / "installed.json");
    fs::remove_all(target);
    c.before();
    // Inodes are left out because restored packages are new files, equal in content and mode but
    // not in identity.
    const std::string then = live(false);
    ASSERT_TRUE(env.Checkpoint(at()));
    const std::string token = env.RegistryToken;
    c.since();
    // If the change did not show in the snapshot, the comparison after the restore would prove
    // nothing.
    ASSERT_NE(live(false), then);

    auto r = env.RestoreCheckpoint(at());
    ASSERT_TRUE(r) << r.error().Msg;
    EXPECT_EQ(live(false), then);
    // The restore writes the checkpoint's registry bytes back unchanged, so the token comes out as
    // it was when the checkpoint was taken.
    EXPECT_EQ(env.RegistryToken, token);
    EXPECT_FALSE(pending());
    // The restore changed the registry without touching the fixture's map. The next case
    // uninstalls by that map, so it is loaded again from disk.
    auto back = env.loadRecords();
    ASSERT_TRUE(back);
    records = *back;
  }
}

TEST_F(CheckpointTest, RestoreWithNothingChangedRewritesTheRegistryAndJournalsNothing) {
  install("family", "alpha", "1.0.0");
  install("theme", "dusk", "1.0.0");
  ASSERT_TRUE(env.Checkpoint(at()));
  const std::string before = live(false);
  // Armed at the journal's write, a restore that journals would die there.
  EXPECT_FALSE(killedAt("hub_journal:1", [&] {
    if (!env.RestoreCheckpoint(at())) ::_exit(1);
  }));
  // Taken only after the run above, since that restore replaces the registry file too.
  struct stat was {};
  ::stat((fs::path(env.State) / "installed.json").c_str(), &was);
  ASSERT_TRUE(env.RestoreCheckpoint(at()));
  struct stat now {};
  ::stat((fs::path(env.State) / "installed.json").c_str(), &now);
  // Even with an empty batch writeStored goes through writeAtomic, so the same bytes now stand in
  // a different file.
  EXPECT_NE(now.st_ino, was.st_ino);
  EXPECT_EQ(live(false), before);
}

TEST_F(CheckpointTest, RestoreRefusesBeforeAnythingChanges) {
  struct Case {
    std::string name;
    std::function<void()> since;
    int code;
    std::string msg;
  } cases[] = {
      {"files of an unchanged record edited by hand",
       [&] { testkit::write_file(fs::path(env.target("family", "beta")) / "files/content.txt", "1.0.X"); }, 3,
       "beta changed outside the checkpointed update; preserved"},
      {"a file of an unchanged record made executable",
       [&] { fs::permissions(fs::path(env.target("family", "beta")) / "files/content.txt", fs::perms(0755)); }, 3,
       "beta changed outside the checkpointed update; preserved"},
      {"the package of an unchanged record gone", [&] { fs::remove_all(env.target("family", "beta")); }, 3,
       "beta changed outside the checkpointed update; preserved"},
      {"an item of another kind now",
       [&] {
         // Only the record changes here, not the files. Kinds are compared while the records are
         // merged, so this case is refused before anything is staged; in the other three alpha has
         // been staged by then and must be cleared away again.
         records["beta"] = record("component", "beta", "1.0.0");
         ASSERT_TRUE(env.saveRecords(records));
       },
       6, "beta changed kind since checkpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [id, r] : std::map(records)) uninstall(id);
    fs::remove_all(target);
    install("family", "alpha", "1.0.0");
    install("family", "beta", "1.0.0");
    ASSERT_TRUE(env.Checkpoint(at()));
    // alpha, first in order, would be put back: the refusal comes after
    // its copy was staged.
    reinstall("family", "alpha", "2.0.0");
    c.since();
    // Taken with inodes, so that even a file put back with identical bytes would count as a
    // change.
    const std::string before = live();
    expectRefused(env.RestoreCheckpoint(at()), c.code, c.msg);
    EXPECT_EQ(live(), before);
    EXPECT_FALSE(pending());
    fs::create_directories(env.Plugins);
  }
}

TEST_F(CheckpointTest, TamperedCheckpointsAreRefusedAndTouchNothing) {
  install("family", "alpha", "1.0.0");
  install("theme", "dusk", "1.0.0");
  const fs::path pristine = box.root / "pristine";
  ASSERT_TRUE(env.Checkpoint(pristine.string()));
  // The live hub moves away from the checkpoint, so that a tampered one restored by mistake would
  // alter alpha or remove beta and show in live().
  reinstall("family", "alpha", "2.0.0");
  install("component", "beta", "1.0.0");

  // Replaces the first occurrence of `from` in the record's text and leaves the other bytes alone.
  // The ASSERT catches a pattern that no longer matches the encoder's output, which would leave
  // the case untampered.
  auto rewrite = [&](const std::string& from, const std::string& to) {
    std::string text = testkit::read_file(target / "checkpoint.json");
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    testkit::write_file(target / "checkpoint.json", text);
  };
  // The messages follow the order of checks in readCheckpoint. The extra id, for example, makes
  // three items against two records, so the counts already disagree and no package is digested.
  struct Case {
    std::string name;
    std::function<void()> tamper;
    std::string msg;
  } cases[] = {
      {"one package byte", [&] { testkit::write_file(target / "alpha/files/content.txt", "1.0.1"); },
       "checkpoint package alpha is missing or corrupt"},
      {"a package mode", [&] { fs::permissions(target / "dusk", fs::perms(0600)); },
       "checkpoint package dusk is missing or corrupt"},
      {"a package gone", [&] { fs::remove_all(target / "alpha"); }, "checkpoint package alpha is missing or corrupt"},
      {"a link inside a package", [&] { fs::create_symlink("/etc/passwd", target / "alpha/files/passwd"); },
       "checkpoint package alpha is missing or corrupt"},
      {"an extra id", [&] { rewrite(R"("items":{)", R"("items":{"aaa":"00",)"); },
       "checkpoint package list disagrees with registry"},
      {"changed registry bytes",
       [&] { testkit::write_file(target / "installed.json", testkit::read_file(target / "installed.json") + " "); },
       "checkpoint registry checksum mismatch"},
      {"a registry although none was taken", [&] { rewrite(R"("registry":true)", R"("registry":false)"); },
       "unexpected checkpoint registry"},
      {"a stored record under an id that is not one",
       [&] {
         // The registry is decoded before its digest is compared, so the bad identity is reported
         // and not a checksum mismatch, though these bytes differ as well. The trailing space of
         // the earlier case still decodes and therefore gets as far as the checksum.
         auto stored = records;
         stored["Dusk_2"] = record("theme", "dusk", "1.0.0");
         testkit::write_file(target / "installed.json", encodeRecords(stored));
       },
       "Hub installed.json has an invalid identity for \"Dusk_2\"; preserved without changes"},
      {"another schema", [&] { rewrite(R"("schema":1)", R"("schema":2)"); }, "unreadable Hub checkpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new copy of the pristine checkpoint, so that one piece of tampering
    // does not add to the next.
    fs::remove_all(target);
    fs::copy(pristine, target, fs::copy_options::recursive);
    c.tamper();
    const std::string before = live();
    // Both operations go through readCheckpoint and must give the same answer; the restore does so
    // before it stages anything.
    expectRefused(env.ValidateCheckpoint(at()), 6, c.msg);
    expectRefused(env.RestoreCheckpoint(at()), 6, c.msg);
    EXPECT_EQ(live(), before);
  }
  // The pristine copy itself is sound and puts alpha back.
  ASSERT_TRUE(env.RestoreCheckpoint(pristine.string()));
  EXPECT_EQ(content("family", "alpha"), "1.0.0");
  // beta was installed after the checkpoint, so the restore takes it away and there is no content
  // to read.
  EXPECT_EQ(content("component", "beta"), "");
}

TEST_F(CheckpointTest, ExpectationsAreCheckedByEveryOperation) {
  install("family", "alpha", "1.0.0");
  ASSERT_TRUE(env.Checkpoint(at()));
  const std::string token = env.RegistryToken;
  const fs::path other = box.root / "snap" / "other";
  // The hub has a registry throughout, so "absent" is refused just like a digest of other bytes.
  // The real token stays right from case to case, because an accepted restore writes the same
  // registry bytes back.
  struct Case {
    std::string expected;
    bool ok;
  } cases[] = {{"", true}, {token, true}, {"absent", false}, {std::string(64, 'a'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // An accepted case leaves a checkpoint here, and the next accepted one would be refused
    // because the path is taken.
    fs::remove_all(other);
    env.ExpectedRegistry = c.expected;
    const std::string before = live();
    auto made = env.Checkpoint(other.string());
    auto valid = env.ValidateCheckpoint(at());
    auto restored = env.RestoreCheckpoint(at());
    for (const auto* r : {&made, &valid, &restored}) {
      if (c.ok) {
        EXPECT_TRUE(*r) << r->error().Msg;
      } else {
        expectRefused(*r, 3, "Hub installed registry changed since the checkpoint; preserved without changes");
      }
    }
    EXPECT_EQ(fs::exists(other), c.ok);
    // Compared only after a refusal: an accepted restore replaces installed.json, and the new
    // inode alone would change the snapshot.
    if (!c.ok) {
      EXPECT_EQ(live(), before);
    }
  }
}

TEST_F(CheckpointTest, OnlyAnIntactEmptyCheckpointValidates) {
  struct Case {
    std::string name;
    // Members are matched without regard to case and repeated items are merged. In "items given
    // twice" the second, empty object therefore removes nothing: "a" stays, and one item stands
    // against no records. A later null does clear them and counts as having no items. 1.0 is
    // refused as a schema because the parser holds it as a floating-point number, not an integer.
    std::optional<std::string> record;  // none: no checkpoint.json
    // Written as installed.json. It is decoded whatever the record says about a registry, so "{}"
    // fails as a registry before the digest "ab" is ever compared.
    std::optional<std::string> storedRegistry;
    // 0 means both operations accept the checkpoint. With 6 the whole message is compared; with
    // any other code the text only has to occur in it, since the message also carries the path.
    int code;
    std::string text;
  } cases[] = {
      {"keys in any case", R"({"Schema":1,"ITEMS":{},"registryDigest":""})", std::nullopt, 0, ""},
      {"items given twice", R"({"schema":1,"items":{"a":"1"},"Items":{}})", std::nullopt, 6,
       "checkpoint package list disagrees with registry"},
      {"items emptied by a null", R"({"schema":1,"items":{},"items":null})", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"schema 2", R"({"schema":2,"registry":false,"items":{}})", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"no items", R"({"schema":1,"registry":false})", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"null items", R"({"schema":1,"items":null})", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"schema as text", R"({"schema":"1","items":{}})", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"schema as a fraction", R"({"schema":1.0,"items":{}})", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"not JSON", "{", std::nullopt, 6, "unreadable Hub checkpoint"},
      {"an item", R"({"schema":1,"registry":false,"items":{"x":"00"}})", std::nullopt, 6,
       "checkpoint package list disagrees with registry"},
      {"a stray registry", std::string(kEmpty), R"({"items":{},"schema":1})", 6, "unexpected checkpoint registry"},
      {"a registry that is no registry", R"({"schema":1,"registry":true,"registryDigest":"ab","items":{}})", "{}", 6,
       "Hub installed.json is unreadable or has an unsupported schema; preserved without changes"},
      {"no record", std::nullopt, std::nullopt, 1, "open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::create_directories(target);
    if (c.record) testkit::write_file(target / "checkpoint.json", *c.record);
    if (c.storedRegistry) testkit::write_file(target / "installed.json", *c.storedRegistry);
    for (bool restore : {false, true}) {
      auto r = restore ? env.RestoreCheckpoint(target.string()) : env.ValidateCheckpoint(target.string());
      if (c.code == 0) {
        EXPECT_TRUE(r) << r.error().Msg;
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code, c.code);
      if (c.code == 6) {
        EXPECT_EQ(r.error().Msg, c.text);
      } else {
        EXPECT_NE(r.error().Msg.find(c.text), std::string::npos) << r.error().Msg;
      }
    }
    // This holds for the accepted case too: its record says there was no registry, so the restore
    // has none to write.
    EXPECT_FALSE(fs::exists(box.state / "nexil/hub/installed.json"));
  }
}

TEST_F(CheckpointTest, AKilledCheckpointLeavesAtMostItsPrivateDirectory) {
  install("family", "alpha", "1.0.0");
  install("theme", "dusk", "1.0.0");
  install("widget", "clock", "1.0.0");
  const std::string before = live();
  // Once the private directory is made, then after each of the three items.
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    // The count adds up to four: one pass when the private directory is made and one in proved()
    // for each item. On the loop's first turn proved() has no proof to wait for and returns before
    // the fault point.
    ASSERT_TRUE(killedAt("hub_checkpoint:" + std::to_string(n), [&] { (void)env.Checkpoint(at()); }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    auto left = siblings();
    // A killed process runs no destructors, so Cleanup never removes the directory. It is removed
    // by hand below, so that the next round again finds exactly one.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".hub-checkpoint-")) << left[0];
    fs::remove_all(target.parent_path() / left[0]);
    EXPECT_EQ(live(), before);
  }
  EXPECT_TRUE(env.Checkpoint(at()));
}

// A restore killed while it stages or inside its batch, and the next lock
// that settles it: the items are all the checkpoint's (killed after the
// commit) or all as they were before the restore, no private directory is
// left, and the restore run again ends as if it had not been interrupted.
class KilledRestore : public CheckpointTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(KilledRestore, IsSettledByTheNextLock) {
  // `forward` tells which state the next lock must settle on: the checkpoint's when true, the one
  // from just before the restore when false.
  const auto [point, forward] = GetParam();
  install("family", "alpha", "1.0.0");
  install("theme", "dusk", "1.0.0");
  const std::string then = live(false);
  ASSERT_TRUE(env.Checkpoint(at()));
  reinstall("family", "alpha", "2.0.0");
  uninstall("dusk");
  install("component", "beta", "1.0.0");
  const std::string now = live(false);

  ASSERT_TRUE(killedAt(point, [&] { (void)env.RestoreCheckpoint(at()); }));
  if (std::string_view(point) == "hub_journal:1") {
    // Journalled, nothing moved yet: the theme waits as item/theme.json in
    // its private directory, a copy of the checkpoint's file.
    auto batch = nlohmann::json::parse(testkit::read_file(env.batchPath()));
    // Without this flag a batch that lacks dusk would skip every check in the loop and still pass.
    bool seen = false;
    for (const auto& value : batch) {
      auto tx = transaction::fromJSON(value);
      ASSERT_TRUE(tx);
      if (tx->id != "dusk") continue;
      seen = true;
      // A theme is staged inside the item directory, so the restore keeps the directory it made.
      // It removes it only when the staging path is item itself, which the copy then creates.
      EXPECT_EQ(tx->staging(), tx->temp + "/item/theme.json");
      EXPECT_EQ(testkit::read_file(tx->staging()), testkit::read_file(target / "dusk"));
    }
    EXPECT_TRUE(seen);
  }
  // Taking the lock is what settles the interrupted batch. It is released at once because the
  // second restore takes the lock itself.
  auto lock = env.lock();
  ASSERT_TRUE(lock) << lock.error().Msg;
  lock->release();
  EXPECT_FALSE(pending());
  EXPECT_EQ(live(false), forward ? then : now);
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  // After a forward settlement the records already match, so this run only checks digests and
  // rewrites the registry. After a backward one it does the whole restore again.
  auto again = env.RestoreCheckpoint(at());
  ASSERT_TRUE(again) << again.error().Msg;
  EXPECT_EQ(live(false), then);
  EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// alpha, beta and dusk differ from the checkpoint and are staged in that order. hub_staged:1 thus
// dies with only alpha handled and hub_staged:3 with all three, both before applyBatch is called.
INSTANTIATE_TEST_SUITE_P(Points, KilledRestore,
                         ::testing::Values(std::pair{"hub_staged:1", false}, std::pair{"hub_staged:3", false},
                                           std::pair{"hub_journal:1", false}, std::pair{"hub_files:1", false},
                                           std::pair{"hub_files:3", false}, std::pair{"hub_registry:1", true},
                                           std::pair{"hub_recovery:2", true}, std::pair{"hub_settled:1", true}));

TEST(HubDefault, FollowsTheUsersDirectoriesAndTheInstalledShell) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  for (const auto& [k, v] : box.env) env.set(k.c_str(), v.c_str());
  env.set("NEXIL_RUNTIME_DIR", nullptr);
  env.set("NEXIL_HUB_CANDIDATE_BASE", "1");
  const fs::path shell = box.config / "quickshell/nexil";
  testkit::write_file(shell / "shell.qml", "");
  // The white space around the number is there to be trimmed: the expected version is "2.4.1".
  testkit::write_file(shell / "VERSION", "  2.4.1\n");
  Env e = Default();
  EXPECT_EQ(e.ConfigHome, box.config.string());
  EXPECT_EQ(e.State, (box.state / "nexil/hub").string());
  EXPECT_EQ(e.Cache, (box.cache / "nexil/hub").string());
  EXPECT_EQ(e.Plugins, (box.data / "nexil/plugins").string());
  EXPECT_EQ(e.Shell, fs::canonical(shell).string());
  EXPECT_EQ(e.Version, "2.4.1");
  EXPECT_TRUE(e.CandidateBase);

  // The XDG base directory specification has relative paths ignored, so the configuration
  // directory falls back to .config in the home.
  env.set("XDG_CONFIG_HOME", "relative");
  fs::remove(shell / "VERSION");
  e = Default();
  EXPECT_EQ(e.ConfigHome, (box.home / ".config").string());
  // The version given when there is no VERSION file to read.
  EXPECT_EQ(e.Version, "0.0.0");
}

}  // namespace
}  // namespace nexil::hub
