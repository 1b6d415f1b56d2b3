/*
 * Exercises the installer and the login refresh on real files in a sandbox, with fake programs
 * standing in for the compositors' tools and the accelerator. InstallTest builds a small payload,
 * pins clock and zone, and compares whole directory trees, so a stray file fails a test as surely
 * as a missing one. LoginTest extends it with session environments and reads back the calls the
 * fakes recorded. The publish hook plays the part of a user who edits a file in the middle of a
 * write.
 */
#include "nexil/session/compositor_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

// The default main files below start with these lines, which is what lets a second run recognise
// an installed file as the shell's own.
const std::string kHyprHeader = "-- nexil \xE2\x80\x94 Hyprland configuration";
const std::string kUmbrielHeader = "# nexil \xE2\x80\x94 Umbriel configuration";

// 2025-12-31 23:59:59 UTC.
constexpr const char* kClock = "1767225599";
// kClock as backupStamp writes it in UTC.
constexpr const char* kStamp = "20251231-235959";

// Every entry below `dir` by its relative path: a file's bytes, "<dir>"
// for a directory, "-> target" for a link.
Tree treeOf(const fs::path& dir) {
  Tree out;
  // A missing directory gives an empty map. symlink_status looks at the name itself, so a dangling
  // link does not count as missing.
  if (!fs::exists(fs::symlink_status(dir))) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    // Asked first because is_directory follows links and would report a linked directory as a
    // plain one.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = testkit::read_file(it->path());
    }
  }
  return out;
}

// One record line as the installer writes it, so expected records are built from the contents and
// not from fixed hashes.
std::string sumLine(const std::string& bytes, const std::string& rel) { return configHash(bytes) + " " + rel + "\n"; }

// Removes the hook however a test ends.
struct Hook {
  explicit Hook(std::function<void(std::string_view, const std::string&)> f) {
    detail::setCompositorPublishHook(std::move(f));
  }
  ~Hook() { detail::setCompositorPublishHook({}); }
};

class InstallTest : public testing::Test {
 protected:
  // Lays out both payloads. The README has the wrong extension and the alias is a link, so neither
  // may turn up in an installed tree. tzset is needed because localtime_r need not notice a
  // changed TZ by itself.
  InstallTest() {
    scoped_.set("NEXIL_TEST_CLOCK", kClock);
    scoped_.set("TZ", "UTC");
    ::tzset();
    hyprDefaults_ = box_.root / "payload/defaults/hyprland";
    testkit::write_file(hyprDefaults_ / "hyprland.lua", kMain);
    testkit::write_file(hyprDefaults_ / "config.d/10-base.lua", kBase);
    testkit::write_file(hyprDefaults_ / "config.d/sub/20-rules.lua", kRules);
    testkit::write_file(hyprDefaults_ / "config.d/90-user-extra.lua", kExtra);
    testkit::write_file(hyprDefaults_ / "config.d/README.txt", "not a drop-in\n");
    // A link in the payload is not one of the files it ships.
    fs::create_symlink("10-base.lua", hyprDefaults_ / "config.d/11-alias.lua");
    hypr_ = box_.config / "hypr";

    umbrielDefaults_ = box_.root / "payload/defaults/umbriel";
    testkit::write_file(umbrielDefaults_ / "config.toml", kUmbrielHeader + "\n[input]\n");
    testkit::write_file(umbrielDefaults_ / "config.d/10-keys.toml", "[keys]\n");
    testkit::write_file(umbrielDefaults_ / "config.d/90-user-extra.toml", "# yours\n");
    umbriel_ = box_.config / "umbriel";
  }
  std::expected<CompositorInstall, std::string> hypr(bool take = false) {
    return InstallCompositorConfig("hyprland", hyprDefaults_.string(), hypr_.string(), take);
  }

  // What a first install leaves in `hypr`.
  Tree installed() const {
    return {
        {".nexil-sums", kSums},
        {"config.d", "<dir>"},
        {"config.d/10-base.lua", kBase},
        {"config.d/90-user-extra.lua", kExtra},
        {"config.d/sub", "<dir>"},
        {"config.d/sub/20-rules.lua", kRules},
        {"hyprland.lua", kMain},
    };
  }

  static void expectResult(const std::expected<CompositorInstall, std::string>& got, const std::string& status,
                           const V& kept = {}, const std::string& backup = "") {
    // A fatal assertion in a helper leaves only the helper. That protects the reads of `got`
    // below, but the calling test goes on.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->Status, status);
    EXPECT_EQ(got->Kept, kept);
    EXPECT_EQ(got->Backup, backup);
  }

  // Members are initialised in declaration order, and kSums is built from the strings above it, so
  // it has to stay below them.
  const std::string kMain = kHyprHeader + "\nrequire(\"config.d\")\n";
  const std::string kBase = "hl.base = 1\n";
  const std::string kRules = "hl.rules = 1\n";
  const std::string kExtra = "-- your own settings\n";
  // The lines stand in byte order of their paths, as managedFiles sorts them, with the main file
  // last.
  const std::string kSums = sumLine(kBase, "config.d/10-base.lua") + sumLine(kRules, "config.d/sub/20-rules.lua") +
                            sumLine(kMain, "hyprland.lua");

  testkit::Sandbox box_;
  // Gone after scoped_ has put TZ back, so that the zone is read again.
  struct ZoneReset {
    ~ZoneReset() { ::tzset(); }
  } zoneReset_;
  testkit::ScopedEnv scoped_;
  fs::path hyprDefaults_, hypr_, umbrielDefaults_, umbriel_;
};

TEST_F(InstallTest, FirstInstallWritesEveryManagedFileAndTheRecord) {
  // Guards the premise: with the directory already there, mkdirAll would go untested.
  ASSERT_FALSE(fs::exists(hypr_));
  expectResult(hypr(), "installed");
  EXPECT_EQ(treeOf(hypr_), installed());
  for (const char* rel : {"hyprland.lua", "config.d/10-base.lua", ".nexil-sums", "config.d/90-user-extra.lua"})
    EXPECT_EQ(testkit::lstat_of(hypr_ / rel).st_mode & 07777, 0644u) << rel;
  // Directories come from mkdir and lose the umask's bits, while the published files above have
  // exactly 0644 whatever the umask is.
  EXPECT_EQ(testkit::lstat_of(hypr_ / "config.d/sub").st_mode & 07777, testkit::under_umask(0755));
}

TEST_F(InstallTest, ARerunWritesNothing) {
  expectResult(hypr(), "installed");
  std::map<std::string, ino_t> before;
  // Files are replaced by a rename, so even a rewrite with the same bytes would show as a new
  // inode.
  for (const auto& [rel, _] : installed()) before[rel] = testkit::lstat_of(hypr_ / rel).st_ino;
  struct stat sums = testkit::lstat_of(hypr_ / ".nexil-sums");

  expectResult(hypr(), "current");
  EXPECT_EQ(treeOf(hypr_), installed());
  for (const auto& [rel, ino] : before) EXPECT_EQ(testkit::lstat_of(hypr_ / rel).st_ino, ino) << rel;
  struct stat again = testkit::lstat_of(hypr_ / ".nexil-sums");
  // The record is published on every run, so its time is compared as well, to show that identical
  // content is not written again.
  EXPECT_EQ(again.st_mtim.tv_sec, sums.st_mtim.tv_sec);
  EXPECT_EQ(again.st_mtim.tv_nsec, sums.st_mtim.tv_nsec);
}

TEST_F(InstallTest, AUsersEditIsKeptWithItsRecordedHashUntilItIsUndone) {
  expectResult(hypr(), "installed");
  testkit::write_file(hypr_ / "config.d/10-base.lua", "hl.base = 2 -- mine\n");

  // The edited file matches neither defaults nor record, so it is kept. Nothing else was written,
  // which makes the status "current" although the kept list is not empty.
  expectResult(hypr(), "current", {"config.d/10-base.lua"});
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), "hl.base = 2 -- mine\n");
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), kSums);

  // New defaults leave the edited file alone and update the others.
  const std::string base3 = "hl.base = 3\n", rules3 = "hl.rules = 3\n";
  testkit::write_file(hyprDefaults_ / "config.d/10-base.lua", base3);
  testkit::write_file(hyprDefaults_ / "config.d/sub/20-rules.lua", rules3);
  expectResult(hypr(), "updated", {"config.d/10-base.lua"});
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), "hl.base = 2 -- mine\n");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/sub/20-rules.lua"), rules3);
  // The first line still has the hash of kBase, the last content the shell wrote there, and not
  // that of base3 or of the user's text. That is what makes the undo below recognisable.
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), sumLine(kBase, "config.d/10-base.lua") +
                                                           sumLine(rules3, "config.d/sub/20-rules.lua") +
                                                           sumLine(kMain, "hyprland.lua"));

  // Back to what the shell wrote: ours again, and brought up to date.
  testkit::write_file(hypr_ / "config.d/10-base.lua", kBase);
  // The bytes hash to the recorded value again, so the file counts as the shell's and moves from
  // kBase straight to base3.
  expectResult(hypr(), "updated");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), base3);
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), sumLine(base3, "config.d/10-base.lua") +
                                                           sumLine(rules3, "config.d/sub/20-rules.lua") +
                                                           sumLine(kMain, "hyprland.lua"));
}

TEST_F(InstallTest, AnEditNeverRecordedIsKeptWithoutALine) {
  // A file already there before the first install, unlike the defaults.
  testkit::write_file(hypr_ / "config.d/10-base.lua", "mine\n");
  // No main file means state "none", hence "installed", even though a drop-in was there first and
  // is kept.
  expectResult(hypr(), "installed", {"config.d/10-base.lua"});
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), "mine\n");
  // With no earlier hash to carry over, the kept file has no line at all, so the shell never
  // claims it.
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"),
            sumLine(kRules, "config.d/sub/20-rules.lua") + sumLine(kMain, "hyprland.lua"));
  // One equal to the defaults is taken as ours.
  testkit::write_file(hypr_ / "config.d/10-base.lua", kBase);
  // Equal bytes are adopted without a write: the status stays "current", yet the record gains the
  // missing line.
  expectResult(hypr(), "current");
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), kSums);
}

TEST_F(InstallTest, ALinkIsKeptAndNeverFollowed) {
  expectResult(hypr(), "installed");
  const fs::path mine = box_.root / "dotfiles/base.lua";
  testkit::write_file(mine, "dotfiles\n");
  fs::remove(hypr_ / "config.d/10-base.lua");
  fs::create_symlink(mine, hypr_ / "config.d/10-base.lua");
  // Changed so that the installer has a reason to write; a write through the link would then show
  // up in the dotfiles.
  testkit::write_file(hyprDefaults_ / "config.d/10-base.lua", "hl.base = 3\n");

  expectResult(hypr(), "current", {"config.d/10-base.lua"});
  EXPECT_TRUE(fs::is_symlink(hypr_ / "config.d/10-base.lua"));
  EXPECT_EQ(testkit::read_file(mine), "dotfiles\n");
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), kSums) << "the recorded hash is carried over";
}

TEST_F(InstallTest, DeletedFilesComeBackAndTheExtraFileIsOnlySeeded) {
  expectResult(hypr(), "installed");
  fs::remove(hypr_ / "config.d/sub/20-rules.lua");
  testkit::write_file(hypr_ / "config.d/90-user-extra.lua", "-- edited\n");
  // A different seed makes the two cases distinguishable: the edited file must survive now, and
  // only a deleted one may receive the new text.
  testkit::write_file(hyprDefaults_ / "config.d/90-user-extra.lua", "-- new seed\n");
  // The restored rules file alone accounts for "updated".
  expectResult(hypr(), "updated");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/sub/20-rules.lua"), kRules);
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/90-user-extra.lua"), "-- edited\n");

  // A deleted extra file is seeded again; it is never in the record, and
  // seeding it is not counted as an update.
  fs::remove(hypr_ / "config.d/90-user-extra.lua");
  // "current" although a file was written, because seeding does not count as a change to the
  // managed files.
  expectResult(hypr(), "current");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/90-user-extra.lua"), "-- new seed\n");
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), kSums);

  // Defaults without a seed seed nothing.
  fs::remove(hypr_ / "config.d/90-user-extra.lua");
  fs::remove(hyprDefaults_ / "config.d/90-user-extra.lua");
  // The read of the seed fails and is passed over, so the run still succeeds.
  expectResult(hypr(), "current");
  EXPECT_FALSE(fs::exists(hypr_ / "config.d/90-user-extra.lua"));
}

TEST_F(InstallTest, AForeignHyprlandIsLeftUnlessTakenAndThenBackedUp) {
  testkit::write_file(hypr_ / "hyprland.lua", "-- my own\n");
  testkit::write_file(hypr_ / "config.d/mine.lua", "mine\n");
  // Taken before the first run, to show that a refusal for a foreign configuration leaves no
  // directory or record behind.
  const Tree before = treeOf(hypr_);

  expectResult(hypr(), "foreign");
  EXPECT_EQ(treeOf(hypr_), before);

  const std::string backup = (hypr_ / "hyprland.lua.nexil-old-").string() + kStamp;
  // Without a `.nexil-sums` the whole drop-in directory is the user's and is moved as one. The
  // result names only the main file's backup, though the tree below holds both.
  expectResult(hypr(true), "replaced", {}, backup);
  Tree want = installed();
  want["hyprland.lua.nexil-old-" + std::string(kStamp)] = "-- my own\n";
  want["config.d.nexil-old-" + std::string(kStamp)] = "<dir>";
  want["config.d.nexil-old-" + std::string(kStamp) + "/mine.lua"] = "mine\n";
  EXPECT_EQ(treeOf(hypr_), want);
}

// Differs from the test above only in the record left by the first install. With it the drop-in
// directory stays in place, its files are judged one by one, and a file the defaults do not ship
// is simply left there.
TEST_F(InstallTest, TakingOverKeepsADropInDirectoryThatIsOurs) {
  expectResult(hypr(), "installed");
  testkit::write_file(hypr_ / "hyprland.lua", "-- rewritten by the user\n");
  testkit::write_file(hypr_ / "config.d/mine.lua", "mine\n");

  const std::string backup = (hypr_ / "hyprland.lua.nexil-old-").string() + kStamp;
  expectResult(hypr(true), "replaced", {}, backup);
  Tree want = installed();
  want["hyprland.lua.nexil-old-" + std::string(kStamp)] = "-- rewritten by the user\n";
  want["config.d/mine.lua"] = "mine\n";
  EXPECT_EQ(treeOf(hypr_), want);
}

TEST_F(InstallTest, AnEarlierGenerationIsBackedUpWithoutTake) {
  // The marker sits on the second line, which suffices for Hyprland, where it may stand anywhere
  // in the file.
  testkit::write_file(hypr_ / "hyprland.lua", "general {\n  autogenerated = true\n}\n");
  testkit::write_file(hypr_ / "config.d/mine.lua", "mine\n");
  const std::string backup = (hypr_ / "hyprland.lua.nexil-old-").string() + kStamp;
  // No `take` is passed: an earlier generation of the shell's own file gives way without being
  // asked for.
  expectResult(hypr(), "replaced", {}, backup);
  EXPECT_EQ(testkit::read_file(backup), "general {\n  autogenerated = true\n}\n");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/mine.lua"), "mine\n") << "only a foreign config.d is moved";
  EXPECT_EQ(testkit::read_file(hypr_ / "hyprland.lua"), kMain);
}

// For Umbriel the whole directory moves, the user's own drop-in with it, so the new one starts
// empty. The Hyprland case above moves the main file alone.
TEST_F(InstallTest, UmbrielsEarlierDirectoryMovesToItsSibling) {
  testkit::write_file(umbriel_ / "config.toml", "# nexil defaults for Umbriel\n[old]\n");
  testkit::write_file(umbriel_ / "config.d/mine.toml", "[mine]\n");
  const std::string backup = box_.config.string() + "/umbriel.nexil-old-" + kStamp;

  auto got = InstallCompositorConfig("umbriel", umbrielDefaults_.string(), umbriel_.string(), false);
  expectResult(got, "replaced", {}, backup);
  // The backup has to hold the old tree unchanged, including the file the shell never wrote.
  EXPECT_EQ(treeOf(backup), (Tree{{"config.d", "<dir>"},
                                  {"config.d/mine.toml", "[mine]\n"},
                                  {"config.toml", "# nexil defaults for Umbriel\n[old]\n"}}));
  const std::string main = kUmbrielHeader + "\n[input]\n";
  EXPECT_EQ(treeOf(umbriel_), (Tree{{".nexil-sums", sumLine("[keys]\n", "config.d/10-keys.toml") +
                                                        sumLine(main, "config.toml")},
                                    {"config.d", "<dir>"},
                                    {"config.d/10-keys.toml", "[keys]\n"},
                                    {"config.d/90-user-extra.toml", "# yours\n"},
                                    {"config.toml", main}}));

  // Take is for Hyprland only: a foreign Umbriel stays as it is.
  fs::remove_all(umbriel_);
  testkit::write_file(umbriel_ / "config.toml", "[mine]\n");
  // `take` is true here and still changes nothing.
  got = InstallCompositorConfig("umbriel", umbrielDefaults_.string(), umbriel_.string(), true);
  expectResult(got, "foreign");
  EXPECT_EQ(treeOf(umbriel_), (Tree{{"config.toml", "[mine]\n"}}));
}

// The backup name carries only seconds, so two runs can ask for the same one. The second must fail
// before it writes, and must not overwrite the earlier backup.
TEST_F(InstallTest, ABackupNameTakenInTheSameSecondStopsTheInstall) {
  testkit::write_file(hypr_ / "hyprland.lua", "-- my own\n");
  const fs::path taken = hypr_ / ("hyprland.lua.nexil-old-" + std::string(kStamp));
  testkit::write_file(taken, "an earlier backup\n");
  auto got = hypr(true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "backup already exists: " + taken.string());
  // There is no config.d in this tree, since the refused move comes before the directories are
  // made.
  EXPECT_EQ(treeOf(hypr_), (Tree{{"hyprland.lua", "-- my own\n"}, {taken.filename().string(), "an earlier backup\n"}}));

  // A dangling link takes the name too.
  testkit::write_file(umbriel_ / "config.toml", "# nexil defaults for Umbriel\n");
  const fs::path sibling = box_.config / ("umbriel.nexil-old-" + std::string(kStamp));
  // lstat sees the link itself, so a link to nowhere occupies the name just as a file does.
  fs::create_symlink("nowhere", sibling);
  got = InstallCompositorConfig("umbriel", umbrielDefaults_.string(), umbriel_.string(), false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "backup already exists: " + sibling.string());
  EXPECT_EQ(treeOf(umbriel_), (Tree{{"config.toml", "# nexil defaults for Umbriel\n"}}));

  // A second later the name is free.
  scoped_.set("NEXIL_TEST_CLOCK", "1767225600");
  // 1767225600 is one second past kClock and crosses into the new year, giving 20260101-000000.
  // The main file left in place by the refused run can now be moved.
  expectResult(hypr(true), "replaced", {}, (hypr_ / "hyprland.lua.nexil-old-20260101-000000").string());
}

TEST_F(InstallTest, TheStampIsTheLocalTime) {
  // Nine hours east of UTC, in a zone that needs no time zone database.
  scoped_.set("TZ", "XYZ-9");
  ::tzset();
  testkit::write_file(hypr_ / "hyprland.lua", "autogenerated = true\n");
  // The date changes as well as the hour, so a stamp made in UTC could not pass.
  expectResult(hypr(), "replaced", {}, (hypr_ / "hyprland.lua.nexil-old-20260101-085959").string());
}

TEST_F(InstallTest, LinkedDirectoriesAreRefusedBeforeAnythingIsWritten) {
  const fs::path dotfiles = box_.root / "dotfiles";
  // One refusal: `setup` builds the layout, `config` is the directory handed to the installer, and
  // `error` is the full message expected.
  struct Case {
    std::string what;
    std::function<void()> setup;
    fs::path config;
    std::string error;
  };
  const fs::path linkedHome = box_.root / "linked-home";
  // The cases cover the three levels that are checked: the parent of the configuration directory,
  // the directory itself, and the drop-ins below it. A plain file in place of the directory is
  // caught even earlier, by the ownership look.
  const std::vector<Case> cases = {
      {"configuration home through a link",
       [&] {
         fs::create_directories(dotfiles / "config");
         fs::create_symlink(dotfiles / "config", linkedHome);
       },
       linkedHome / "hypr", "refusing linked compositor directory: " + linkedHome.string()},
      {"configuration directory is a link",
       [&] {
         fs::create_directories(dotfiles / "hypr");
         fs::create_symlink(dotfiles / "hypr", hypr_);
       },
       hypr_, "not a regular configuration directory: " + hypr_.string()},
      // The ownership look comes first and fails on the way.
      {"configuration directory is a file", [&] { testkit::write_file(hypr_, "x"); }, hypr_,
       "lstat " + (hypr_ / "hyprland.lua").string() + ": not a directory"},
      {"config.d is a link",
       [&] {
         fs::create_directories(dotfiles / "config.d");
         fs::create_directories(hypr_);
         fs::create_symlink(dotfiles / "config.d", hypr_ / "config.d");
       },
       hypr_, "refusing linked compositor directory: " + (hypr_ / "config.d").string()},
  };
  for (const Case& c : cases) {
    // Each case starts from nothing. fs::remove takes away the link alone, and remove_all does not
    // follow a link given to it either.
    fs::remove_all(dotfiles);
    fs::remove_all(hypr_);
    fs::remove(linkedHome);
    c.setup();
    auto got = InstallCompositorConfig("hyprland", hyprDefaults_.string(), c.config.string(), false);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    // With the home reached through a link, a directory made too early would turn up here, behind
    // the link.
    EXPECT_EQ(treeOf(dotfiles).count("config/hypr"), 0u) << c.what;
    // The setups put only directories into the link targets, so anything else found there was
    // written through a link.
    for (const auto& [rel, what] : treeOf(dotfiles)) EXPECT_EQ(what, "<dir>") << c.what << ": " << rel;
  }
}

TEST_F(InstallTest, RefusalsOfArgumentsDefaultsAndRecord) {
  // As above, but the name and the defaults vary too; a case that needs no files has an empty
  // setup.
  struct Case {
    std::string what, name, defaults, config;
    std::function<void()> setup;
    std::string error;
  };
  const std::string defaults = hyprDefaults_.string(), config = hypr_.string();
  const fs::path bare = box_.root / "bare";
  // The cases follow the order of the checks: name, absolute paths, main file in the defaults,
  // then the drop-ins and the record. The Umbriel case is pointed at the Hyprland payload, which
  // has no config.toml.
  const std::vector<Case> cases = {
      {"unknown compositor", "sway", defaults, config, [] {}, "unsupported compositor \"sway\""},
      {"relative defaults", "hyprland", "payload/defaults/hyprland", config, [] {},
       "expected absolute compositor paths"},
      {"relative config", "hyprland", defaults, ".config/hypr", [] {}, "expected absolute compositor paths"},
      {"no main file in the defaults", "umbriel", defaults, config, [] {},
       "missing compositor defaults: " + defaults},
      {"a main file that is a directory", "hyprland", bare.string(), config,
       [&] { fs::create_directories(bare / "hyprland.lua"); }, "missing compositor defaults: " + bare.string()},
      {"defaults without config.d", "hyprland", bare.string(), config,
       [&] { testkit::write_file(bare / "hyprland.lua", kMain); },
       "lstat " + (bare / "config.d").string() + ": no such file or directory"},
      {"a linked ownership record", "hyprland", defaults, config,
       [&] {
         // The target is an ordinary readable file, so the refusal can only come from the link.
         testkit::write_file(box_.root / "sums", "");
         fs::create_directories(hypr_);
         fs::create_symlink(box_.root / "sums", hypr_ / ".nexil-sums");
       },
       "refusing linked ownership record: " + (hypr_ / ".nexil-sums").string()},
  };
  for (const Case& c : cases) {
    fs::remove_all(bare);
    fs::remove_all(hypr_);
    c.setup();
    auto got = InstallCompositorConfig(c.name, c.defaults, c.config, false);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    // Only the main file is checked, because the later refusals come after config.d has been made.
    EXPECT_FALSE(fs::exists(hypr_ / "hyprland.lua")) << c.what;
  }
}

TEST_F(InstallTest, RecordLinesAreReadAtTheirFirstSpaceAndTheLastWins) {
  expectResult(hypr(), "installed");
  // This text matches neither the defaults nor the first recorded hash, so it counts as the
  // shell's only if the later line wins.
  testkit::write_file(hypr_ / "config.d/10-base.lua", "changed by an older shell\n");
  // The older shell's line comes last and wins; a line without a space
  // and one for a file not managed are ignored.
  testkit::write_file(hypr_ / ".nexil-sums", kSums + "garbage\n" +
                                                 sumLine("changed by an older shell\n", "config.d/10-base.lua") +
                                                 sumLine("x", "config.d/gone.lua"));
  // "updated" proves which line was used: with the first one the file would have been kept as a
  // user's edit.
  expectResult(hypr(), "updated");
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), kBase);
  // The line for gone.lua has disappeared, since the new record lists only the files the defaults
  // ship.
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), kSums);
}

TEST_F(InstallTest, AWriteRefusedHalfwayLeavesTheRecordAndTheNextRunConverges) {
  // Someone else's file appears while the shell's main file is prepared.
  {
    // "prepared" lies between the writer's two looks, so the first look finds no file and the
    // second finds the user's.
    Hook hook([&](std::string_view stage, const std::string& path) {
      if (stage == "prepared" && path == (hypr_ / "hyprland.lua").string())
        testkit::write_file(hypr_ / "hyprland.lua", "-- the user's\n");
    });
    auto got = hypr();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "generated file appeared: " + (hypr_ / "hyprland.lua").string());
  }
  EXPECT_EQ(testkit::read_file(hypr_ / "hyprland.lua"), "-- the user's\n");
  // The record is written after all files, so a run that stops at the main file leaves none.
  EXPECT_FALSE(fs::exists(hypr_ / ".nexil-sums"));
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), kBase) << "what was written stays written";
  // The refused write must take its temporary file away with it.
  for (const auto& e : fs::directory_iterator(hypr_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-sync.")) << e.path();

  // The user's main file is now foreign.
  expectResult(hypr(), "foreign");
  // With the user's file gone, the state is "none" again.
  fs::remove(hypr_ / "hyprland.lua");
  // "installed" although the drop-ins of the broken run are still there: the status looks at the
  // main file, and equal drop-ins are adopted without a write.
  expectResult(hypr(), "installed");
  expectResult(hypr(), "current");
  EXPECT_EQ(treeOf(hypr_), installed());

  // A file changed by the user between the look and the write is kept.
  testkit::write_file(hyprDefaults_ / "config.d/10-base.lua", "hl.base = 4\n");
  {
    // This time the file existed at the first look, so the writer reports changed content, not a
    // file that appeared.
    Hook hook([&](std::string_view stage, const std::string& path) {
      if (stage == "prepared" && path == (hypr_ / "config.d/10-base.lua").string())
        testkit::write_file(hypr_ / "config.d/10-base.lua", "typed meanwhile\n");
    });
    auto got = hypr();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "generated file content changed: " + (hypr_ / "config.d/10-base.lua").string());
  }
  EXPECT_EQ(testkit::read_file(hypr_ / "config.d/10-base.lua"), "typed meanwhile\n");
  // The record still has the hash of kBase, so the next run sees the typed text as a user's edit
  // and keeps it.
  EXPECT_EQ(testkit::read_file(hypr_ / ".nexil-sums"), kSums);
}

TEST(MoveCompositorBackup, OnlyIntoAnEmptyName) {
  testkit::Sandbox box;
  const fs::path from = box.root / "from", to = box.root / "to";
  testkit::write_file(from / "a", "a");
  // A directory moves with what is in it, as one rename.
  ASSERT_TRUE(moveCompositorBackup(from.string(), to.string()));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(testkit::read_file(to / "a"), "a");

  testkit::write_file(from, "file");
  auto got = moveCompositorBackup(from.string(), to.string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "backup already exists: " + to.string());
  // The refused source has to stay where it was, with its content.
  EXPECT_EQ(testkit::read_file(from), "file");

  // A name that cannot be looked at counts as taken.
  testkit::write_file(box.root / "plain", "x");
  // A path below a regular file fails with ENOTDIR, not ENOENT, which is the case where a free
  // name cannot be proved.
  const std::string under = (box.root / "plain/backup").string();
  got = moveCompositorBackup(from.string(), under);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "backup already exists: " + under);

  const std::string missing = (box.root / "missing").string(), free = (box.root / "free").string();
  got = moveCompositorBackup(missing, free);
  ASSERT_FALSE(got);
  // The target is free, so the check passes and the rename itself fails; the message names both
  // paths.
  EXPECT_EQ(got.error(), "rename " + missing + " " + free + ": no such file or directory");
}

// A session of Hyprland or Umbriel with fake tools on PATH: `hyprctl`,
// `umbriel` and a scripted accelerator through NEXIL_ACCEL that fails
// every call (so the bind sync fails, as it may).
class LoginTest : public InstallTest {
 protected:
  // PATH is changed in this process because the programs are looked up here, not in the session's
  // environment. The manifests make the accelerator the default way to the colours; tests that
  // want the script remove them.
  LoginTest() {
    scoped_.set("PATH", box_.env["PATH"].c_str());
    payload_ = box_.root / "payload";
    accel_ = box_.fake("nexil-accel");
    accel_.answer({.exit_code = 1, .err = "scripted failure\n"});
    hyprctl_ = box_.fake("hyprctl");
    umbrielTool_ = box_.fake("umbriel");
    testkit::write_file(payload_ / "defaults/colors/targets/hyprland.json", R"({"module":"hyprland.sh"})");
    testkit::write_file(payload_ / "defaults/colors/targets/umbriel.json", R"({"module":"umbriel.sh"})");
    conf_ = box_.config / "nexil";
  }

  // Adds the accelerator and the sandbox's own variables to whatever the test names, so that no
  // login reaches outside the sandbox.
  Env session(const V& extra) const {
    V entries = extra;
    entries.push_back("NEXIL_ACCEL=" + accel_.path().string());
    for (const auto& [k, v] : box_.env) entries.push_back(k + "=" + v);
    return NewEnv(entries);
  }
  Env hyprSession(const V& extra = {}) const {
    V all = {"XDG_CURRENT_DESKTOP=Hyprland", "HYPRLAND_INSTANCE_SIGNATURE=sig-1"};
    all.insert(all.end(), extra.begin(), extra.end());
    return session(all);
  }
  Env umbrielSession(const V& extra = {}) const {
    V all = {"XDG_CURRENT_DESKTOP=umbriel", "UMBRIEL_SOCKET=/run/umbriel.sock"};
    all.insert(all.end(), extra.begin(), extra.end());
    return session(all);
  }

  // Takes the environment by value because CompositorLogin wants one it may change; each login
  // then starts from the test's own.
  std::expected<void, std::string> login(Env env) { return CompositorLogin(env, payload_.string()); }

  // The accelerator's colour runs: the arguments after the program.
  std::vector<V> colourRuns() const {
    std::vector<V> runs;
    // The bind sync calls the same accelerator with other arguments, so the calls are filtered by
    // their first one.
    for (const auto& call : accel_.calls()) {
      if (call.argv.size() > 1 && call.argv[1] == "app-target-native") runs.emplace_back(call.argv.begin() + 1, call.argv.end());
    }
    return runs;
  }

  fs::path payload_, conf_;
  // Placeholders until the constructor assigns the real fakes, which need the sandbox.
  testkit::FakeProgram accel_{nullptr, ""}, hyprctl_{nullptr, ""}, umbrielTool_{nullptr, ""};
};

TEST_F(LoginTest, OtherSessionsAndMissingSocketsAreNotTouched) {
  // The desktop's name outranks a socket variable: niri with a Hyprland signature, and an unknown
  // desktop with an Umbriel socket, are both left alone.
  for (const V& extra : {V{}, V{"XDG_CURRENT_DESKTOP=niri", "HYPRLAND_INSTANCE_SIGNATURE=x"},
                         V{"XDG_CURRENT_DESKTOP=jay"}, V{"XDG_CURRENT_DESKTOP=kelbo", "UMBRIEL_SOCKET=/s"}}) {
    EXPECT_TRUE(login(session(extra))) << testing::PrintToString(extra);
  }
  // Named by its socket alone.
  auto got = login(session({"UMBRIEL_SOCKET=", "HYPRLAND_INSTANCE_SIGNATURE=sig"}));
  EXPECT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::exists(hypr_ / "hyprland.lua"));
  fs::remove_all(hypr_);
  hyprctl_.answer({});

  // Here the name is known but the socket is missing, which is an error and not a silent return.
  got = login(session({"XDG_CURRENT_DESKTOP=Hyprland"}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "missing hyprland session socket");
  // The name is recognised in capitals and with a second entry after the colon.
  got = login(session({"XDG_CURRENT_DESKTOP=UMBRIEL:wlroots"}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "missing umbriel session socket");
  // The socket is checked before the install, so neither directory has been made.
  EXPECT_FALSE(fs::exists(hypr_));
  EXPECT_FALSE(fs::exists(umbriel_));
  EXPECT_TRUE(umbrielTool_.calls().empty());
}

TEST_F(LoginTest, HyprlandFirstLoginInstallsColoursAndReloads) {
  auto got = login(hyprSession());
  ASSERT_TRUE(got) << got.error();
  // No binds file is in the tree, because the scripted accelerator fails and the sync's failure is
  // tolerated.
  EXPECT_EQ(treeOf(hypr_), installed());
  EXPECT_EQ(colourRuns(), (std::vector<V>{{"app-target-native", (payload_ / "defaults/colors").string(), "hyprland"}}));
  auto reloads = hyprctl_.calls();
  // One reload covers install, colours and binds, since it comes after all three.
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].argv, (V{"hyprctl", "reload"}));
  // The whole session environment goes to the tools.
  EXPECT_EQ(reloads[0].env.at("HYPRLAND_INSTANCE_SIGNATURE"), "sig-1");
  EXPECT_EQ(reloads[0].env.at("HOME"), box_.home.string());
  EXPECT_TRUE(umbrielTool_.calls().empty());
}

// The status decides here: the fixture's accelerator fails every call, so the sync never succeeds
// and cannot be the reason for a reload.
TEST_F(LoginTest, HyprlandReloadsOnlyWhenSomethingChangedOrTheBindsAreNew) {
  ASSERT_TRUE(login(hyprSession()));
  ASSERT_EQ(hyprctl_.calls().size(), 1u);

  // Current, and the sync failed: nothing new to load.
  auto got = login(hyprSession());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(hyprctl_.calls().size(), 1u);

  // Updated: always.
  testkit::write_file(hyprDefaults_ / "config.d/10-base.lua", "hl.base = 5\n");
  got = login(hyprSession());
  ASSERT_TRUE(got) << got.error();
  // The count is cumulative: the first login, and this one after the changed default.
  EXPECT_EQ(hyprctl_.calls().size(), 2u);

  // A failing reload is the login's error, with what hyprctl said.
  testkit::write_file(hyprDefaults_ / "config.d/10-base.lua", "hl.base = 6\n");
  hyprctl_.answer({.exit_code = 3, .out = "  no instance\n"});
  got = login(hyprSession());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "hyprctl: exit status 3: no instance");
}

TEST_F(LoginTest, ACurrentHyprlandReloadsOnlyForANewBindsFile) {
  // A sync that works: the accelerator lists no binds.
  accel_.answer({.out = R"({"binds":[]})"});
  testkit::write_file(payload_ / "defaults/niri/config.d/70-binds.kdl", "binds {\n}\n");
  testkit::write_file(box_.config / "niri/config.kdl", "input {\n}\n");
  const fs::path binds = hypr_ / "config.d/60-from-niri.lua";

  ASSERT_TRUE(login(hyprSession()));
  ASSERT_TRUE(fs::exists(binds));
  // This reload is due to the fresh install, whether or not the binds are new.
  EXPECT_EQ(hyprctl_.calls().size(), 1u);

  auto got = login(hyprSession());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(hyprctl_.calls().size(), 1u) << "current, and the binds file was there";

  // The defaults are unchanged, so the status stays "current" and only the recreated binds file
  // can cause the next reload.
  fs::remove(binds);
  got = login(hyprSession());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::exists(binds));
  EXPECT_EQ(hyprctl_.calls().size(), 2u) << "the binds file is new";

  // The sync ran with the shell named for the accelerator.
  std::size_t reads = 0;
  for (const auto& call : accel_.calls()) {
    if (call.argv.size() < 2 || call.argv[1] != "niri-config") continue;
    ++reads;
    EXPECT_EQ(call.env.at("NEXIL_SHELL"), payload_.string());
  }
  // One read for each of the three logins: the sync runs even when nothing was installed.
  EXPECT_EQ(reads, 3u);
}

TEST_F(LoginTest, HyprlandPolicyGates) {
  // The marker, in the directory of config.json or in DOTS_CORE_CONFDIR.
  testkit::write_file(conf_ / "hyprland-off", "off\n");
  EXPECT_TRUE(login(hyprSession()));
  EXPECT_FALSE(fs::exists(hypr_));
  const fs::path other = box_.root / "confdir";
  fs::create_directories(other);
  ASSERT_TRUE(login(hyprSession({"DOTS_CORE_CONFDIR=" + other.string()})));
  EXPECT_TRUE(fs::exists(hypr_ / "hyprland.lua"));
  // An empty marker works as well as one with text: its presence is what counts.
  testkit::write_file(other / "hyprland-off", "");
  fs::remove_all(hypr_);
  ASSERT_TRUE(login(hyprSession({"DOTS_CORE_CONFDIR=" + other.string()})));
  EXPECT_FALSE(fs::exists(hypr_));

  // A user's own configuration is never taken at login.
  fs::remove(conf_ / "hyprland-off");
  testkit::write_file(hypr_ / "hyprland.lua", "-- my own\n");
  ASSERT_TRUE(login(hyprSession()));
  // The whole tree is compared, to show that no drop-ins or record were put beside the user's
  // file.
  EXPECT_EQ(treeOf(hypr_), (Tree{{"hyprland.lua", "-- my own\n"}}));
  EXPECT_EQ(hyprctl_.calls().size(), 1u) << "only the DOTS_CORE_CONFDIR login reloaded";
  EXPECT_EQ(colourRuns().size(), 1u);
}

TEST_F(LoginTest, ColoursFallBackToThePayloadsScript) {
  fs::remove_all(payload_ / "defaults/colors/targets");
  // A manifest that is not a regular file does not count.
  fs::create_directories(payload_ / "defaults/colors/targets/hyprland.json");
  auto script = box_.fake_at(payload_ / "scripts/colors/modules/17-hyprland.sh");
  ASSERT_TRUE(login(hyprSession()));
  EXPECT_TRUE(colourRuns().empty());
  auto scriptRuns = script.calls();
  ASSERT_EQ(scriptRuns.size(), 1u);
  // The script gets no arguments and learns what it needs from the session's environment.
  EXPECT_EQ(scriptRuns[0].argv.size(), 1u);
  EXPECT_EQ(scriptRuns[0].env.at("HYPRLAND_INSTANCE_SIGNATURE"), "sig-1");

  // Neither: no colours, and the login goes on.
  fs::remove_all(payload_ / "scripts");
  // Removed so that this login installs again and therefore reloads, which the count of two below
  // relies on.
  fs::remove_all(hypr_);
  ASSERT_TRUE(login(hyprSession()));
  EXPECT_TRUE(fs::exists(hypr_ / "hyprland.lua"));
  EXPECT_EQ(hyprctl_.calls().size(), 2u);

  // The accelerator from the data home when NEXIL_ACCEL is not set; a
  // failing colour run is not the login's failure.
  testkit::write_file(payload_ / "defaults/colors/targets/umbriel.json", "{}");
  auto stock = box_.fake_at(box_.data / "nexil/accel/current/nexil-accel");
  stock.answer({.exit_code = 9});
  Env env = umbrielSession();
  // An empty value counts as unset, so the accelerator is looked for under the data home.
  env.Set("NEXIL_ACCEL", "");
  // The colour run exits with 9 and the login still succeeds, since that result is dropped.
  ASSERT_TRUE(login(env));
  std::vector<V> stockRuns;
  for (const auto& call : stock.calls()) {
    if (call.argv.at(1) == "app-target-native") stockRuns.emplace_back(call.argv.begin() + 1, call.argv.end());
  }
  EXPECT_EQ(stockRuns, (std::vector<V>{{"app-target-native", (payload_ / "defaults/colors").string(), "umbriel"}}));
}

TEST_F(LoginTest, UmbrielFirstLoginInstallsReplacesTheConfigurationAndColours) {
  auto got = login(umbrielSession());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::exists(umbriel_ / "config.toml"));
  EXPECT_TRUE(fs::exists(umbriel_ / ".nexil-sums"));
  auto calls = umbrielTool_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Umbriel is told the path of its main file, where Hyprland gets a plain reload.
  EXPECT_EQ(calls[0].argv, (V{"umbriel", "config-replace", (umbriel_ / "config.toml").string()}));
  EXPECT_EQ(calls[0].env.at("UMBRIEL_SOCKET"), "/run/umbriel.sock");
  EXPECT_EQ(colourRuns(), (std::vector<V>{{"app-target-native", (payload_ / "defaults/colors").string(), "umbriel"}}));
  EXPECT_TRUE(hyprctl_.calls().empty());

  // Ours already: only the bind sync runs, whatever the defaults say now.
  testkit::write_file(umbrielDefaults_ / "config.d/10-keys.toml", "[keys.new]\n");
  got = login(umbrielSession());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testkit::read_file(umbriel_ / "config.d/10-keys.toml"), "[keys]\n");
  EXPECT_EQ(umbrielTool_.calls().size(), 1u);
  EXPECT_EQ(colourRuns().size(), 1u);
  std::size_t reads = 0;
  // Adds one for each matching call, as true converts to 1; the size test guards the index.
  for (const auto& call : accel_.calls()) reads += call.argv.size() > 1 && call.argv[1] == "niri-config";
  // Two logins, two reads, although the second installed nothing.
  EXPECT_EQ(reads, 2u) << "the sync runs at every login, and its failure is no error";
}

TEST_F(LoginTest, UmbrielEarlierConfigurationIsReplacedAndAFailedReplaceStopsTheColours) {
  testkit::write_file(umbriel_ / "config.toml", "# nexil defaults for Umbriel\n");
  umbrielTool_.answer({.exit_code = 2, .out = "config-replace: refused\n"});
  auto got = login(umbrielSession());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "umbriel: exit status 2: config-replace: refused");
  // The old directory was moved before the command ran and stays in its backup although the login
  // failed.
  EXPECT_TRUE(fs::exists(box_.config / ("umbriel.nexil-old-" + std::string(kStamp)) / "config.toml"));
  // The failure returns before the colour step, so none may have run.
  EXPECT_TRUE(colourRuns().empty());
}

TEST_F(LoginTest, UmbrielPolicyAndForeignConfiguration) {
  // These three choices keep the shell out of an Umbriel session; each login succeeds without
  // creating the directory.
  for (const char* choice : {"niri", "jay", "hyprland"}) {
    testkit::write_file(conf_ / "compositor", std::string(choice) + "\n");
    ASSERT_TRUE(login(umbrielSession())) << choice;
    EXPECT_FALSE(fs::exists(umbriel_)) << choice;
  }
  // "both" lets the login past the policy, so what stops it next is the foreign main file.
  testkit::write_file(conf_ / "compositor", "both\n");
  testkit::write_file(umbriel_ / "config.toml", "[mine]\n");
  ASSERT_TRUE(login(umbrielSession()));
  EXPECT_EQ(treeOf(umbriel_), (Tree{{"config.toml", "[mine]\n"}}));
  EXPECT_TRUE(umbrielTool_.calls().empty());
  EXPECT_TRUE(accel_.calls().empty()) << "a foreign configuration gets neither colours nor binds";

  fs::remove_all(umbriel_);
  // With the user's file gone and Umbriel chosen, the full first login takes place. The single
  // recorded call shows that none of the earlier ones reached the tool.
  testkit::write_file(conf_ / "compositor", "umbriel\n");
  ASSERT_TRUE(login(umbrielSession()));
  EXPECT_EQ(umbrielTool_.calls().size(), 1u);
}

}  // namespace
}  // namespace nexil::session
