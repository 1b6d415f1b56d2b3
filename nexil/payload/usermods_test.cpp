/*
 * Runs the saving, listing, restoring and legacy comparison of user changes against real files,
 * with no mocks. The fixture lays out a small installed runtime in a sandbox, and each test bends
 * that tree, makes the call and checks the result, the exact error text and what is left on disk.
 * The round trip shows the whole path: additions are searched, the lists saved into a backup, the
 * backup listed, and that listing handed to the restore. Clock, time zone, copy hook and name
 * resolution are process-wide settings, so the tests that change them put them back.
 */
#include "nexil/payload/usermods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/sha256.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Written into the checkout as its exclusion policy. AdditionsSearch leans on two of its entries:
// the .pyc suffix keeps out old.pyc, and assets/cache keeps out thumb.png.
const char* kRules = R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".pyc"],)"
                     R"("excludedPaths":["assets/cache"],"excludedDirectorySuffixes":{}})";

// Uses lstat, so a link would report itself and not its target. The mask drops the file type bits,
// which lets callers compare with plain octal such as 0700.
mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory iteration has no set order. Dot files are included, so leftover
// temporaries show up. A missing directory throws, so a comparison with an empty list also demands
// that the directory exists.
V names(const fs::path& dir) {
  V out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class UserChanges : public ::testing::Test {
 protected:
  // The umask is fixed first, since the modes checked later would otherwise depend on the
  // environment of the test run.
  void SetUp() override {
    ::umask(022);
    // Resolves links in the sandbox path, so that paths built from it can be compared as text with
    // returned ones.
    base = fs::canonical(box.root);
    runtime = base / "runtime";
    backups = base / "backups";
    // The installed runtime: one shipped code file, one shipped image,
    // and the manifest that lists them.
    testkit::write_file(runtime / "shell.qml", "// shell\n");
    testkit::write_file(runtime / "modules/bar/Bar.qml", "// bar\n");
    testkit::write_file(runtime / "assets/logo.png", "png");
    manifest("shell.qml:\nmodules/bar/Bar.qml:\nassets/logo.png:\n");
  }

  // Replaces the installed manifest. The two header lines stay the same whatever the body, so a
  // refused manifest is refused for its entries. An entry is a path followed by a colon.
  void manifest(const std::string& body) {
    testkit::write_file(runtime / ".nexil-manifest", "# nexil-manifest v2\n# commit: abc\n" + body);
  }

  // A checkout of the payload, with its policy.
  fs::path checkout() {
    // The three sdata files are what sets this apart from the bare repository in AdditionsSearch.
    // The payload files match the runtime of SetUp, so an untouched runtime has no additions
    // against it.
    fs::path repo = base / "checkout";
    testkit::write_file(repo / "sdata/runtime-exclusions.json", kRules);
    testkit::write_file(repo / "sdata/runtime-root-files.txt", "shell.qml\n");
    testkit::write_file(repo / "sdata/runtime-payload-dirs.txt", "modules\nassets\n");
    testkit::write_file(repo / "shell.qml", "// shell\n");
    testkit::write_file(repo / "modules/bar/Bar.qml", "// bar\n");
    testkit::write_file(repo / "assets/logo.png", "png");
    return repo;
  }

  std::expected<std::vector<std::string>, Error> additions(const std::string& repo) {
    // Emptied before the call, so the text checked afterwards comes from the latest search alone.
    warnings = {};
    return InstalledAdditions(Context{}, runtime.string(), (runtime / ".nexil-manifest").string(), repo, warnings);
  }

  std::expected<std::string, Error> preserve(std::string_view modified, std::string_view added, int keep = 5) {
    return preserveChanges(Context{}, runtime.string(), backups.string(), "abc1234", keep, modified, added, false);
  }

  Root open(const fs::path& dir) {
    auto r = Root::Open(dir.string());
    EXPECT_TRUE(r) << r.error().text;
    return std::move(*r);
  }

  testkit::Sandbox box;
  fs::path base, runtime, backups;
  base::proc::StringWriter warnings;
};

// The comparison is on the text of the path, not on the file it leads to: "/./.nexil-manifest"
// names the right file and is still refused.
TEST_F(UserChanges, ManifestMustBeTheRuntimesOwn) {
  const std::string rt = runtime.string();
  for (const auto& [given, ok] : std::vector<std::pair<std::string, bool>>{
           {rt + "/.nexil-manifest", true},
           {rt + "/.vl-manifest", true},
           {rt + "/./.nexil-manifest", false},
           {rt + "/modules/.nexil-manifest", false},
           {rt + "/.nexil-manifest.new", false},
           {base.string() + "/other/.nexil-manifest", false},
       }) {
    auto name = userManifest(rt, given);
    EXPECT_EQ(name.has_value(), ok) << given;
    if (!name) {
      EXPECT_EQ(name.error().text, "expected installed manifest") << given;
    }
  }
  // A trailing slash on the runtime adds no second slash in the join, so the manifest path still
  // matches.
  EXPECT_TRUE(userManifest(rt + "/", rt + "/.vl-manifest"));
}

// Which files count as the user's additions, with and without a
// repository, and with a repository that is a payload checkout.
TEST_F(UserChanges, AdditionsSearch) {
  testkit::write_file(runtime / "Mine.qml", "// mine\n");
  // Absent from all three expected lists, although Mine.qml beside it is in each of them. Being an
  // unlisted code file at the top is therefore not enough to count.
  testkit::write_file(runtime / "HubScan.qml", "// hub\n");
  // Hidden files at the top are passed over, while the hidden directory modules/.cache below is
  // searched.
  testkit::write_file(runtime / ".hidden.qml", "x");
  testkit::write_file(runtime / "notes.txt", "top-level note");
  testkit::write_file(runtime / "modules/bar/extra.js", "x");
  testkit::write_file(runtime / "modules/bar/wallpaper.jpg", "jpg");
  testkit::write_file(runtime / "modules/.cache/x.qml", "x");
  testkit::write_file(runtime / "modules/bar/old.pyc", "x");
  testkit::write_file(runtime / "assets/cache/thumb.png", "x");
  testkit::write_file(runtime / "assets/user.svg", "svg");
  // The manifest has no entry under unshipped/, so that directory is not searched, even for code
  // files.
  testkit::write_file(runtime / "unshipped/Other.qml", "x");
  testkit::write_file(runtime / "modules/bar/Shipped.qml", "x");
  // Neither a link nor a pipe is a regular file, so both must be passed over without an error.
  // Opening the pipe for plain reading would block until a writer came.
  fs::create_symlink("Bar.qml", runtime / "modules/bar/Link.qml");
  ASSERT_EQ(::mkfifo((runtime / "modules/bar/pipe.qml").c_str(), 0600), 0);

  auto plain = additions("");
  ASSERT_TRUE(plain) << plain.error().text;
  // Only .qml and .js files remain. Shipped.qml counts because the manifest does not list it and
  // there is no repository to say otherwise. The order is by byte, so "S" comes before "e".
  EXPECT_EQ(*plain, (V{"Mine.qml", "modules/.cache/x.qml", "modules/bar/Shipped.qml", "modules/bar/extra.js"}));

  // A repository that is no checkout passes over what it holds and
  // keeps to code files.
  fs::path repo = base / "repo";
  testkit::write_file(repo / "modules/bar/Shipped.qml", "x");
  testkit::write_file(repo / "modules/bar/wallpaper.jpg", "x");
  auto other = additions(repo.string());
  ASSERT_TRUE(other) << other.error().text;
  // Shipped.qml drops out because the repository holds it. The wallpaper was missing already,
  // since it is not a code file.
  EXPECT_EQ(*other, (V{"Mine.qml", "modules/.cache/x.qml", "modules/bar/extra.js"}));

  // A checkout: every file its installed-side policy keeps, the user's
  // images and notes included; excluded names and suffixes, and excluded
  // paths under assets/, stay out.
  fs::path co = checkout();
  testkit::write_file(co / "modules/bar/Shipped.qml", "x");
  auto full = additions(co.string());
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(*full, (V{"Mine.qml", "assets/user.svg", "modules/.cache/x.qml", "modules/bar/extra.js",
                      "modules/bar/wallpaper.jpg", "notes.txt"}));
  // Links, pipes and excluded files are passed over silently; a warning is kept for names that no
  // payload path can hold.
  EXPECT_EQ(warnings.text(), "");
}

TEST_F(UserChanges, AdditionsNamesNoPathCanHold) {
  testkit::write_file(runtime / "modules/bar/a:b.png", "x");
  auto found = additions(checkout().string());
  ASSERT_TRUE(found) << found.error().text;
  // The image is left out and the search still succeeds, so one odd name does not hide the other
  // additions.
  EXPECT_EQ(*found, V{});
  EXPECT_EQ(warnings.text(), "skipping a file whose name a payload path cannot hold: \"modules/bar/a:b.png\"\n");

  // A code file so named still fails the search.
  testkit::write_file(runtime / "modules/bar/a:b.qml", "x");
  // The checkout was made by the earlier call. With it the image is still only skipped, so the
  // error has to come from the code file, and it does so without a repository too.
  for (const std::string& repo : {std::string(), (base / "checkout").string()}) {
    auto failed = additions(repo);
    ASSERT_FALSE(failed) << repo;
    EXPECT_EQ(failed.error().text, "unsupported path in installed runtime: \"modules/bar/a:b.qml\"");
  }
}

TEST_F(UserChanges, AdditionsManifestProblems) {
  // An addition that a working search would find, so the empty result at the end comes from the
  // missing manifest and not from an empty runtime.
  testkit::write_file(runtime / "modules/bar/Mine.qml", "x");
  // A repeated entry, a path that climbs out and a carriage return each fail the whole search. The
  // message shows the entry quoted, with control characters escaped.
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {"shell.qml:\nshell.qml:\n", "invalid installed manifest entry: \"shell.qml\""},
           {"../x.qml:\n", "invalid installed manifest entry: \"../x.qml\""},
           {"modules/a\r:\n", "invalid installed manifest entry: \"modules/a\\r\""},
       }) {
    manifest(body);
    auto found = additions("");
    ASSERT_FALSE(found) << body;
    EXPECT_EQ(found.error().text, message);
  }
  // A missing manifest is no error: nothing is known to be shipped, so no directory is searched
  // and the list is empty.
  fs::remove(runtime / ".nexil-manifest");
  auto none = additions("");
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none, V{});
}

// Edits and additions saved with their modes, listed from the backup and
// restored into a runtime that lost them, directories made 0700.
TEST_F(UserChanges, PreserveListRestoreRoundTrip) {
  testkit::write_file(runtime / "modules/bar/Bar.qml", "// edited\n", fs::perms(0750));
  testkit::write_file(runtime / "modules/bar/Mine.qml", "// mine\n", fs::perms(0600));
  // These bytes are not valid UTF-8, so the copy must carry content as raw bytes.
  testkit::write_file(runtime / "modules/bar/photo.jpg", "\xff\xd8jpeg", fs::perms(0644));
  auto found = additions(checkout().string());
  ASSERT_TRUE(found) << found.error().text;
  // Bar.qml is edited but not added, since the checkout holds it. That is why it is passed in the
  // modified list below.
  ASSERT_EQ(*found, (V{"modules/bar/Mine.qml", "modules/bar/photo.jpg"}));

  // Local time two hours east of UTC names the backup and dates it.
  testkit::ScopedEnv env;
  // 1767225600 is 2026-01-01 00:00:00 UTC. At two hours east that is 02:00:00, and the fraction
  // .000001234 is 1234 nanoseconds, which gives 20260101-020000-000001234.
  env.set("NEXIL_TEST_CLOCK", "1767225600.000001234");
  // POSIX zone strings count hours west of UTC as positive, so -2 means two hours east. The tzset
  // call makes the process take up the new value.
  env.set("TZ", "EET-2");
  ::tzset();
  auto made = preserve("modules/bar/Bar.qml\n", "modules/bar/Mine.qml\nmodules/bar/photo.jpg\n");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, (backups / "20260101-020000-000001234").string());
  fs::path backup = *made;
  // With the umask at 022, default modes would be 0755 and 0644. The backup's directories and
  // metadata are private, while saved files keep the mode of their source.
  EXPECT_EQ(modeOf(backup), 0700u);
  EXPECT_EQ(modeOf(backup / "_additions/modules/bar"), 0700u);
  EXPECT_EQ(modeOf(backup / "metadata.json"), 0600u);
  EXPECT_EQ(modeOf(backup / "modules/bar/Bar.qml"), 0750u);
  // source_dir, label and full_runtime_copy are missing because they are empty or false here. The
  // nanoseconds appear in the directory name only.
  EXPECT_EQ(testkit::read_file(backup / "metadata.json"),
            "{\n  \"preserved_at\": \"2026-01-01T02:00:00+02:00\",\n  \"from_commit\": \"abc1234\",\n"
            "  \"modified_count\": 1,\n  \"additions_count\": 2\n}\n");
  EXPECT_EQ(names(backups), V{"20260101-020000-000001234"});

  Root saved = open(backup);
  auto listed = SavedUserChanges(saved);
  ASSERT_TRUE(listed) << listed.error().text;
  // metadata.json is not listed as a saved change. Walk order puts _additions before modules, so
  // the edited file comes last.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].Source, "_additions/modules/bar/Mine.qml");
  EXPECT_EQ((*listed)[0].Path, "modules/bar/Mine.qml");
  EXPECT_TRUE((*listed)[0].Added);
  EXPECT_EQ((*listed)[2].Source, "modules/bar/Bar.qml");
  EXPECT_EQ((*listed)[2].Path, "modules/bar/Bar.qml");
  EXPECT_FALSE((*listed)[2].Added);

  fs::remove_all(runtime / "modules");
  // Brings back modules but not modules/bar, so the restore has to make bar itself, and the 0700
  // checked below is the mode it gave.
  testkit::write_file(runtime / "modules/keep.qml", "x");
  base::proc::StringWriter out;
  auto restored = RestoreUserChanges(saved, runtime.string(), *listed, out);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(out.text(),
            "Restored: modules/bar/Mine.qml\nRestored: modules/bar/photo.jpg\nRestored: modules/bar/Bar.qml\n");
  EXPECT_EQ(testkit::read_file(runtime / "modules/bar/Bar.qml"), "// edited\n");
  EXPECT_EQ(testkit::read_file(runtime / "modules/bar/photo.jpg"), "\xff\xd8jpeg");
  EXPECT_EQ(modeOf(runtime / "modules/bar/Bar.qml"), 0750u);
  EXPECT_EQ(modeOf(runtime / "modules/bar/Mine.qml"), 0600u);
  EXPECT_EQ(modeOf(runtime / "modules/bar"), 0700u);
  // An exact listing, so a temporary sibling left by the restore would fail here.
  EXPECT_EQ(names(runtime / "modules/bar"), (V{"Bar.qml", "Mine.qml", "photo.jpg"}));

  // A second backup at the same instant would take the same name.
  auto again = preserve("", "");
  // The clock is still fixed, so the name is already taken. The rename must fail and leave the
  // first backup in place, and the directory the second was assembled in must be gone too.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(names(backups), V{"20260101-020000-000001234"});
  // The C library may keep the zone it last read, so a known one is loaded before the variable is
  // put back at the end of the scope.
  env.set("TZ", "UTC");
  ::tzset();
}

TEST_F(UserChanges, EmptyListsStillMakeABackup) {
  // Blank lines are skipped and not taken as empty paths. With nothing to save, no _additions
  // directory is made.
  auto made = preserve("", "\n\n");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(names(*made), V{"metadata.json"});
  auto m = decodeUserChangesMetadata(testkit::read_file(fs::path(*made) / "metadata.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->modified_count, 0);
  EXPECT_EQ(m->additions_count, 0);
  // Retention does not count a directory whose metadata lacks preserved_at, so even an empty
  // backup has to carry it.
  EXPECT_FALSE(m->preserved_at.empty());
}

TEST_F(UserChanges, PreserveRefusesBadListsAndLeavesNothing) {
  // These exist so that the reserved names are refused as names, and not because a file is
  // missing.
  testkit::write_file(runtime / "metadata.json", "x");
  testkit::write_file(runtime / "_additions/x", "x");
  ASSERT_EQ(::mkfifo((runtime / "modules/pipe").c_str(), 0600), 0);
  // One path may appear once across both lists. Lines end at the line feed alone, so a carriage
  // return stays in the path and is refused. The path through ".." leads back to a real file and
  // is refused all the same.
  for (const auto& [modified, added, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"shell.qml", "shell.qml", "invalid or duplicate user modification: \"shell.qml\""},
           {"shell.qml\nshell.qml", "", "invalid or duplicate user modification: \"shell.qml\""},
           {"", "_additions/x", "invalid or duplicate user modification: \"_additions/x\""},
           {"_additions", "", "invalid or duplicate user modification: \"_additions\""},
           {"metadata.json", "", "invalid or duplicate user modification: \"metadata.json\""},
           {"shell.qml\r\n", "", "invalid or duplicate user modification: \"shell.qml\\r\""},
           {"../runtime/shell.qml", "", "invalid or duplicate user modification: \"../runtime/shell.qml\""},
           {"modules/pipe", "", "not a regular source file: modules/pipe"},
       }) {
    auto made = preserve(modified, added);
    ASSERT_FALSE(made) << modified << "|" << added;
    EXPECT_EQ(made.error().text, message);
    EXPECT_EQ(names(backups), V{}) << message;
  }
  auto missing = preserve("gone.qml", "");
  ASSERT_FALSE(missing);
  // A listed file that is gone is reported as missing, so callers can tell it from a malformed
  // list.
  EXPECT_TRUE(missing.error().missing()) << missing.error().text;
}

TEST_F(UserChanges, PreserveRefusesBadPlaces) {
  for (const auto& [rt, bk, keep, message] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
           {"runtime", backups.string(), 5, "expected absolute runtime and backup paths and positive retention"},
           {runtime.string(), "backups", 5, "expected absolute runtime and backup paths and positive retention"},
           {runtime.string(), backups.string(), 0, "expected absolute runtime and backup paths and positive retention"},
           {runtime.string(), runtime.string(), 5, "backup directory is inside the runtime"},
           {runtime.string(), (runtime / "modules/saved").string(), 5, "backup directory is inside the runtime"},
       }) {
    auto made = preserveChanges(Context{}, rt, bk, "", keep, "", "", false);
    ASSERT_FALSE(made) << bk;
    EXPECT_EQ(made.error().text, message);
  }
  // Through a link that leads into the runtime, too.
  fs::create_symlink(runtime / "modules", base / "into");
  // No part of this path's text points into the runtime, so the check must work on the resolved
  // directory.
  auto made = preserveChanges(Context{}, runtime.string(), (base / "into/saved").string(), "", 5, "", "", false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "backup directory is inside the runtime");
  EXPECT_EQ(names(runtime / "modules/saved"), V{});
}

// Five newest backups kept by name, the new one among them; directories
// that only look like backups are neither counted nor removed.
TEST_F(UserChanges, RetentionKeepsFiveValidBackups) {
  const std::string good = "{\"preserved_at\":\"2025-01-01T00:00:00Z\"}";
  const V valid = {"20250101-000000", "20250102-000000-000000000", "20250103-000000-000000001",
                   "20250104-000000", "20250105-000000-123456789", "20250106-000000-000000000"};
  for (const auto& n : valid) testkit::write_file(backups / n / "metadata.json", good);
  // In order: a letter in the nanoseconds, metadata that is too large, metadata without
  // preserved_at, metadata that is a directory, a month 13, and metadata that is a link.
  const V lookalikes = {"20250107-000000-00000000x", "20250108-000000-000000000", "20250109-000000-000000000",
                        "20250110-000000-000000000", "20251301-000000",           "20250111-000000"};
  testkit::write_file(backups / lookalikes[0] / "metadata.json", good);
  // The label alone is 1 << 20 = 1048576 bytes, so the file passes 1 MiB while its JSON stays well
  // formed.
  testkit::write_file(backups / lookalikes[1] / "metadata.json",
                      "{\"preserved_at\":\"x\",\"label\":\"" + std::string(1 << 20, 'a') + "\"}");
  testkit::write_file(backups / lookalikes[2] / "metadata.json", "{\"from_commit\":\"abc\"}");
  fs::create_directories(backups / lookalikes[3] / "metadata.json");
  testkit::write_file(backups / lookalikes[4] / "metadata.json", good);
  testkit::write_file(backups / "elsewhere.json", good);
  fs::create_symlink(backups / "elsewhere.json", backups / (lookalikes[5] + "-link"));
  fs::create_directories(backups / lookalikes[5]);
  fs::create_symlink(backups / "elsewhere.json", backups / lookalikes[5] / "metadata.json");

  auto made = preserve("", "");
  ASSERT_TRUE(made) << made.error().text;
  const std::string fresh = fs::path(*made).filename().string();
  // Six valid backups and the new one make seven. Keeping five removes the two oldest, 20250101
  // and 20250102. Had one lookalike been counted, a third would have gone.
  V want = {valid.begin() + 2, valid.end()};
  want.push_back(fresh);
  want.insert(want.end(), lookalikes.begin(), lookalikes.end());
  want.push_back(lookalikes[5] + "-link");
  want.push_back("elsewhere.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(backups), want);

  // Retention of one never removes the backup just made, even when older
  // names sort above it.
  testkit::write_file(backups / "29991231-235959" / "metadata.json", good);
  // The name from 2999 sorts highest and takes the single place, yet the new backup stays as well,
  // so two remain. The backup made earlier in this test is the one removed.
  auto latest = preserve("", "", 1);
  ASSERT_TRUE(latest) << latest.error().text;
  EXPECT_TRUE(fs::exists(*latest));
  EXPECT_TRUE(fs::exists(backups / "29991231-235959"));
  EXPECT_FALSE(fs::exists(*made));
}

TEST_F(UserChanges, AFileChangedWhileSavedLeavesNoBackup) {
  testkit::write_file(runtime / "modules/bar/Mine.qml", "// mine\n");
  // The hook runs for each copied file, so the path test picks out the one to change. The write
  // falls between the copy and the second check of the source.
  detail::afterPreserveCopy = [&](std::string_view path) {
    if (path == "modules/bar/Mine.qml") testkit::write_file(runtime / path, "// changed meanwhile\n");
  };
  auto made = preserve("shell.qml", "modules/bar/Mine.qml");
  // Cleared before the assertions, because a failed ASSERT leaves the test at once and the hook
  // refers to this test's own objects.
  detail::afterPreserveCopy = nullptr;
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "source file changed while preserving: modules/bar/Mine.qml");
  // One changed file gives up the whole backup, shell.qml included.
  EXPECT_EQ(names(backups), V{});
}

TEST_F(UserChanges, RestoreRefusesBeforeAnyWrite) {
  testkit::write_file(base / "saved/modules/bar/Bar.qml", "// saved\n");
  testkit::write_file(base / "saved/shell.qml", "// saved\n");
  Root saved = open(base / "saved");
  fs::create_directories(base / "elsewhere");
  // Now assets leads out of the runtime, while inner, made below, is a link that stays inside it.
  // Both must be refused.
  fs::rename(runtime / "assets", base / "elsewhere/assets");
  fs::create_symlink(base / "elsewhere/assets", runtime / "assets");
  fs::create_directories(runtime / "modules/bar/Dir.qml");
  fs::create_symlink("modules", runtime / "inner");

  // A valid change placed ahead of each bad one. If checks and writes took turns, shell.qml would
  // already read "// saved" when the bad one was refused.
  const SavedUserChange first{"shell.qml", "shell.qml", false};
  // Both ways of resolving names give the same answers.
  for (Resolution form : {Resolution::Beneath, Resolution::Walk}) {
    forceResolution(form);
    // Covers a directory as destination, links among the parents, a destination already chosen by
    // the first change, a source outside the backup and an absolute destination. For an invalid
    // pair the message names the destination, even when the source is at fault.
    for (const auto& [bad, message] : std::vector<std::pair<SavedUserChange, std::string>>{
             {{"modules/bar/Bar.qml", "modules/bar/Dir.qml", false},
              "refusing to restore through non-regular path: modules/bar/Dir.qml"},
             {{"modules/bar/Bar.qml", "inner/bar/Bar.qml", false},
              "refusing to restore through non-regular path: inner"},
             {{"modules/bar/Bar.qml", "inner/new/x.png", true}, "refusing to restore through non-regular path: inner"},
             // A link that leaves the runtime fails at the first path met.
             {{"modules/bar/Bar.qml", "assets/logo.png", false},
              "refusing to restore through non-regular path: assets/logo.png"},
             {{"modules/bar/Bar.qml", "shell.qml", false}, "invalid restore path: \"shell.qml\""},
             {{"../saved/shell.qml", "modules/x.qml", false}, "invalid restore path: \"modules/x.qml\""},
             {{"shell.qml", "/abs.qml", false}, "invalid restore path: \"/abs.qml\""},
         }) {
      base::proc::StringWriter out;
      const std::vector<SavedUserChange> chosen = {first, bad};
      auto restored = RestoreUserChanges(saved, runtime.string(), chosen, out);
      ASSERT_FALSE(restored) << message;
      EXPECT_EQ(restored.error().text, message);
      EXPECT_EQ(out.text(), "");
      EXPECT_EQ(testkit::read_file(runtime / "shell.qml"), "// shell\n") << message;
      EXPECT_EQ(testkit::read_file(base / "elsewhere/assets/logo.png"), "png");
    }
  }
  resetResolution();
  EXPECT_EQ(names(runtime), (V{".nexil-manifest", "assets", "inner", "modules", "shell.qml"}));
  EXPECT_EQ(names(runtime / "modules/bar"), (V{"Bar.qml", "Dir.qml"}));
}

TEST_F(UserChanges, RestoreFailingPartWayKeepsEarlierAndLeavesNoTemporary) {
  testkit::write_file(base / "saved/shell.qml", "// saved shell\n");
  ASSERT_EQ(::mkfifo((base / "saved/pipe").c_str(), 0600), 0);
  Root saved = open(base / "saved");
  // The pipe's destination is sound, so the check made before any write passes. The source is
  // found unfit only when its turn to be copied comes.
  const std::vector<SavedUserChange> chosen = {{"shell.qml", "shell.qml", false},
                                               {"pipe", "modules/bar/Bar.qml", false}};
  base::proc::StringWriter out;
  auto restored = RestoreUserChanges(saved, runtime.string(), chosen, out);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text, "not a regular source file: pipe");
  // Nothing is rolled back: the first file stays restored and is the only one reported.
  EXPECT_EQ(out.text(), "Restored: shell.qml\n");
  EXPECT_EQ(testkit::read_file(runtime / "shell.qml"), "// saved shell\n");
  EXPECT_EQ(testkit::read_file(runtime / "modules/bar/Bar.qml"), "// bar\n");
  EXPECT_EQ(names(runtime / "modules/bar"), V{"Bar.qml"});
}

TEST_F(UserChanges, SavedChangesRefuseRepeatedPaths) {
  testkit::write_file(base / "saved/metadata.json", "{}");
  testkit::write_file(base / "saved/modules/a.qml", "x");
  // Both files belong at modules/a.qml in the runtime, so a restore could not tell which to use.
  // The additions are walked first, so the error falls on the second one met.
  testkit::write_file(base / "saved/_additions/modules/a.qml", "y");
  auto listed = SavedUserChanges(open(base / "saved"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text, "invalid or duplicate saved path: \"modules/a.qml\"");

  fs::remove_all(base / "saved/modules");
  // metadata.json is reserved at the top of the runtime paths as well, so an addition of that name
  // is refused. The message gives the path inside the backup.
  testkit::write_file(base / "saved/_additions/metadata.json", "x");
  listed = SavedUserChanges(open(base / "saved"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text, "invalid or duplicate saved path: \"_additions/metadata.json\"");
}

TEST_F(UserChanges, LegacyCopyTakesTheWholeRuntime) {
  testkit::write_file(runtime / ".git/HEAD", "ref\n");
  testkit::write_file(runtime / ".vl-manifest", "old\n");
  testkit::write_file(runtime / "modules/bar/notes.txt", "n");
  auto made = preserveChanges(Context{}, runtime.string(), backups.string(), "", 5, "", "modules/bar/notes.txt", true);
  ASSERT_TRUE(made) << made.error().text;
  fs::path legacy = fs::path(*made) / "legacy-runtime";
  // The copy leaves out .git and both manifest names, keeping just the runtime's content.
  EXPECT_EQ(names(legacy), (V{"assets", "modules", "shell.qml"}));
  EXPECT_EQ(testkit::read_file(fs::path(*made) / "_additions/modules/bar/notes.txt"), "n");
  auto m = decodeUserChangesMetadata(testkit::read_file(fs::path(*made) / "metadata.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->source_dir, runtime.string());
  EXPECT_EQ(m->label, "legacy-runtime");
  EXPECT_TRUE(m->full_runtime_copy);
  // The modified list was empty, so this counts the files of the full copy: shell.qml, Bar.qml,
  // notes.txt and logo.png. notes.txt is counted again as the one addition.
  EXPECT_EQ(m->modified_count, 4);
  EXPECT_EQ(m->additions_count, 1);
  EXPECT_TRUE(testkit::read_file(fs::path(*made) / "metadata.json").starts_with("{\n  \"source_dir\": "));
}

TEST_F(UserChanges, MetadataDecoding) {
  // A null leaves the field at its default. A number in quotes, a fraction, a number for a
  // boolean, an array at the top and text after the object are each refused.
  for (const auto& [json, ok, at] : std::vector<std::tuple<std::string, bool, std::string>>{
           {R"({"Preserved_At":"t","MODIFIED_COUNT":3,"extra":[1]})", true, "t"},
           {R"({"preserved_at":null,"label":null})", true, ""},
           {R"({"preserved_at":"t","modified_count":"3"})", false, ""},
           {R"({"preserved_at":"t","modified_count":1.5})", false, ""},
           {R"({"preserved_at":"t","full_runtime_copy":1})", false, ""},
           {R"(["preserved_at"])", false, ""},
           {R"({"preserved_at":"t"} x)", false, ""},
       }) {
    auto m = decodeUserChangesMetadata(json);
    EXPECT_EQ(m.has_value(), ok) << json;
    if (m) {
      EXPECT_EQ(m->preserved_at, at) << json;
    }
  }
}

TEST_F(UserChanges, CompareLegacyPrintsDifferingCodeFiles) {
  fs::path co = checkout();
  testkit::write_file(co / "modules/bar/Other.qml", "// other\n");
  fs::path legacy = base / "legacy";
  fs::create_directories(legacy);
  base::proc::StringWriter out;
  // Against an empty legacy runtime every payload file is absent, which is neither an error nor a
  // difference.
  auto none = compareLegacy(Context{}, legacy.string(), co.string(), out);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(out.text(), "");

  testkit::write_file(legacy / "shell.qml", "// shell\n");
  testkit::write_file(legacy / "modules/bar/Bar.qml", "// old bar\n");
  testkit::write_file(legacy / "assets/logo.png", "other png");
  fs::create_directories(legacy / "modules/bar");
  // Read through the link, Other.qml would hold other content and be printed. It is not, so links
  // are passed over, as is the differing image, which is not a code file.
  fs::create_symlink("Bar.qml", legacy / "modules/bar/Other.qml");
  auto found = compareLegacy(Context{}, legacy.string(), co.string(), out);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(out.text(), "modules/bar/Bar.qml\n");
}

}  // namespace
}  // namespace nexil::payload
