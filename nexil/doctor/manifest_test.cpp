/*
 * Runs the manifest check and its repair against real files in a temporary home. The table test
 * covers the line reported for each state of the manifest, and the later tests run the repair and
 * read the result from disk. A repair test first runs the check through h.lines, since that offers
 * the repair which h.mend then carries out. What changes between those two calls decides whether
 * the repair may still write.
 */
#include "nexil/doctor/manifest.h"

#include <gtest/gtest.h>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/repo_fixture.h"

namespace nexil::doctor {
namespace {

using testing::RepoHome;
using testing::Texts;
namespace fs = std::filesystem;

// A runtime payload with the policy the manifest writer reads.
void runtimePayload(const fs::path& dir) {
  testkit::write_file(dir / "sdata/runtime-exclusions.json",
                      R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                      R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
  testkit::write_file(dir / "sdata/runtime-root-files.txt", "shell.qml\n");
  testkit::write_file(dir / "sdata/runtime-payload-dirs.txt", "modules\n");
  testkit::write_file(dir / "shell.qml", "import QtQuick\n");
  testkit::write_file(dir / "modules/a.qml", "Item {}\n");
}

// Returns at most the first three lines. The min keeps a shorter file short instead of padding it
// with empty strings, so a missing header line shows up in the size or makes at(2) throw.
std::vector<std::string> manifestHeader(const fs::path& dir) {
  auto lines = testkit::split_lines(testkit::read_file(dir / ".nexil-manifest"));
  lines.resize(std::min<std::size_t>(lines.size(), 3));
  return lines;
}

TEST(ManifestCheck, Lines) {
  struct Case {
    std::string name;
    std::function<void(RepoHome&)> arrange;
    Texts lines;
  };
  const Texts notRegular = {"fail File manifest is not a non-empty regular file",
                            "hint Restore the installed manifest from a verified backup or reinstall the runtime"};
  const std::vector<Case> cases = {
      {"package-managed",
       [](RepoHome& h) {
         // No manifest is written here: the install mode is looked at before the file, so its
         // absence goes unreported.
         testkit::write_file(h.runtime() / "version.json", R"({"installMode": "package-managed"})");
       },
       {"pass File manifest not required for externally managed install"}},
      {"present", [](RepoHome& h) { testkit::write_file(h.runtime() / ".nexil-manifest", "# x\n"); },
       {"pass File manifest OK"}},
      {"a link to a good manifest",
       [](RepoHome& h) {
         // The target holds the same text as the "present" case, so only the link can make this
         // one fail.
         testkit::write_file(h.box.root / "good", "# x\n");
         fs::create_symlink(h.box.root / "good", h.runtime() / ".nexil-manifest");
       },
       notRegular},
      {"empty", [](RepoHome& h) { testkit::write_file(h.runtime() / ".nexil-manifest", ""); }, notRegular},
      {"a directory", [](RepoHome& h) { fs::create_directories(h.runtime() / ".nexil-manifest"); }, notRegular},
      {"missing from an unfinished install", [](RepoHome&) {}, {"pass File manifest OK"}},
      {"missing from a finished install", [](RepoHome& h) { h.markInstalled(); },
       {"fixable File manifest missing / Created file manifest from installed runtime"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoHome h;
    h.runtimeDir = h.runtime().string();
    runtimePayload(h.runtime());
    // Arranged last, on top of a complete payload without a manifest, so each case differs from
    // the next only in what it adds.
    c.arrange(h);
    EXPECT_EQ(h.lines(manifest), c.lines);
  }
}

TEST(ManifestCheck, NoRuntime) {
  // runtimeDir stays unset, which takes the check's first early return.
  RepoHome h;
  EXPECT_EQ(h.lines(manifest), (Texts{"fail Runtime payload missing (run ./setup install)",
                                      "info File manifest skipped (runtime payload missing)"}));
}

TEST(ManifestCheck, RepairOfACopyRecordsNoCommit) {
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  runtimePayload(h.runtime());
  h.markInstalled();
  // The lines are dropped here; the call is needed for the repair it offers.
  h.lines(manifest);
  ASSERT_TRUE(h.mend());
  auto header = manifestHeader(h.runtime());
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0], "# nexil-manifest v2");
  EXPECT_EQ(header[2], "# commit: unknown");
  EXPECT_EQ(h.lines(manifest), (Texts{"pass File manifest OK"}));
}

TEST(ManifestCheck, RepairOfACheckoutRecordsItsShortHead) {
  RepoHome h;
  const fs::path dir = h.checkout("checkout");
  runtimePayload(dir);
  fs::create_directories(h.runtime().parent_path());
  // The runtime is a link to the checkout, so git has to run in the resolved directory, and the
  // manifest is read back from there.
  fs::create_symlink(dir, h.runtime());
  h.runtimeDir = h.runtime().string();
  h.markInstalled();
  h.lines(manifest);
  ASSERT_TRUE(h.mend());
  const std::string head = h.repos.git(dir, {"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(manifestHeader(dir).at(2), "# commit: " + head);
}

TEST(ManifestCheck, RepairRefusesARuntimeMovedMeanwhile) {
  RepoHome h;
  const fs::path a = h.box.root / "a", b = h.box.root / "b";
  runtimePayload(a);
  runtimePayload(b);
  fs::create_directories(h.runtime().parent_path());
  fs::create_symlink(a, h.runtime());
  h.runtimeDir = h.runtime().string();
  h.markInstalled();
  EXPECT_EQ(h.lines(manifest), (Texts{"fixable File manifest missing / Created file manifest from installed runtime"}));
  // The check saw the runtime resolve to a. Now it resolves to b, so the comparison fails before
  // the tree is opened and neither directory gets a manifest.
  fs::remove(h.runtime());
  fs::create_symlink(b, h.runtime());
  auto mended = h.mend();
  ASSERT_FALSE(mended);
  EXPECT_EQ(mended.error().text, "runtime identity changed meanwhile");
  EXPECT_FALSE(fs::exists(a / ".nexil-manifest"));
  EXPECT_FALSE(fs::exists(b / ".nexil-manifest"));

  // The marker gone is a change of identity too.
  fs::remove(h.runtime());
  fs::create_symlink(a, h.runtime());
  // A new check records a as the resolved path again, so the marker is the only difference left
  // when the repair runs. It has to be removed after this call: without it the check would pass
  // and offer no repair.
  h.lines(manifest);
  fs::remove(h.confDir() / "installed_true");
  ASSERT_FALSE(h.mend());
  EXPECT_FALSE(fs::exists(a / ".nexil-manifest"));
}

}  // namespace
}  // namespace nexil::doctor
