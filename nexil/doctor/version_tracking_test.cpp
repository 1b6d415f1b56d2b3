/*
 * Runs the version tracking check against a made-up home, runtime directory and checkout, and pins
 * the lines it reports and what its repairs write. A test lays out the record files, calls
 * h.lines(versionTracking) for the report, then h.mend() to apply the repair that was offered.
 * That order matters: two tests change the source between the two calls and expect the repair to
 * refuse. Each test and each table row builds its own RepoHome, so no record carries over.
 */
#include <gtest/gtest.h>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/repo_fixture.h"

namespace nexil::doctor {
namespace {

using testing::RepoHome;
using testing::Texts;
namespace fs = std::filesystem;

// Layout and final newline are part of the value: the byte-for-byte test would catch a repair that
// parsed the record and wrote it out in another form.
constexpr const char* kRuntimeRecord = "{\n  \"commit\": \"abc1234\",\n  \"version\": \"1.4.0\"\n}\n";

TEST(VersionTracking, LinesBySource) {
  // An unset optional leaves that file out altogether, which differs from a file with bad content:
  // with the installed mark set, no profile reports "missing" while "{broken" reports
  // "incomplete".
  struct Case {
    std::string name;
    bool marked;
    std::optional<std::string> profile;
    std::optional<std::string> runtimeRecord;
    std::optional<std::string> legacy;
    Texts lines;
  };
  const std::string valid = R"({"version": "1.0.0", "commit": "0123456"})";
  const std::string package = R"({"installMode": "package-managed", "version": "1.0.0", "commit": "0123456"})";
  const std::vector<Case> cases = {
      {"not marked and no record", false, {}, {}, {}, {"pass Version tracking OK (not marked installed)"}},
      {"a valid record", true, valid, {}, {}, {"pass Version tracking OK"}},
      {"created from the runtime", true, {}, kRuntimeRecord, {},
       {"fixable Version tracking missing / Created version tracking from runtime metadata"}},
      {"repaired from the runtime", true, "{broken", kRuntimeRecord, {},
       {"fixable Version tracking incomplete / Repaired version tracking from runtime metadata"}},
      {"the runtime record not valid either", true, "{broken", R"({"version": "1.0.0"})", {},
       {"fail Version tracking incomplete: no verified installed version record",
        "hint Restore the installed version.json from a snapshot, or reinstall the runtime"}},
      {"migrated from the older directory", false, {}, {}, valid,
       {"fixable Version tracking missing / Migrated version tracking to active config directory"}},
      {"the older directory only when missing", false, "{}", {}, valid,
       {"pass Version tracking OK (not marked installed)"}},
      {"a package's runtime", true, {}, package, {}, {"pass Version tracking is owned by the runtime package"}},
      {"a package's runtime and a record", true, valid, package, {}, {"pass Version tracking OK (package-managed)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoHome h;
    h.runtimeDir = h.runtime().string();
    h.payload(h.runtime());
    if (c.marked) h.markInstalled();
    if (c.profile) testkit::write_file(h.profile(), *c.profile);
    if (c.runtimeRecord) testkit::write_file(h.runtime() / "version.json", *c.runtimeRecord);
    if (c.legacy) testkit::write_file(h.box.config / "vivid-lattice/version.json", *c.legacy);
    EXPECT_EQ(h.lines(versionTracking), c.lines);
  }
}

TEST(VersionTracking, UnreadableRecord) {
  RepoHome h;
  // A directory in the record's place exists but cannot be read as a file, so the check has to
  // fail outright instead of treating the record as missing.
  fs::create_directories(h.profile());
  EXPECT_EQ(h.lines(versionTracking),
            (Texts{"fail Version tracking cannot be read: " + h.profile().string() + " is not a regular version record"}));
}

TEST(VersionTracking, MendCopiesTheRuntimeRecordByteForByte) {
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime());
  h.markInstalled();
  testkit::write_file(h.runtime() / "version.json", kRuntimeRecord);
  EXPECT_EQ(h.lines(versionTracking).size(), 1u);
  ASSERT_TRUE(h.mend());
  EXPECT_EQ(testkit::read_file(h.profile()), kRuntimeRecord);
  EXPECT_EQ(h.lines(versionTracking), (Texts{"pass Version tracking OK"}));
}

TEST(VersionTracking, MendRefusesASourceChangedMeanwhile) {
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime());
  h.markInstalled();
  const fs::path source = h.runtime() / "version.json";
  testkit::write_file(source, kRuntimeRecord);
  EXPECT_EQ(h.lines(versionTracking).size(), 1u);
  // The new record is valid and exactly as long as the old one, so a repair that compared nothing
  // but sizes would miss the change.
  testkit::write_file(source, "{\n  \"commit\": \"def5678\",\n  \"version\": \"1.5.0\"\n}\n");
  auto mended = h.mend();
  ASSERT_FALSE(mended);
  EXPECT_EQ(mended.error().text, source.string() + " changed meanwhile");
  // The refusal has to come before anything is written: no record may appear.
  EXPECT_FALSE(fs::exists(h.profile()));
}

TEST(VersionTracking, LinkedCheckout) {
  RepoHome h;
  const fs::path dir = h.checkout("checkout");
  fs::create_directories(h.runtime().parent_path());
  // The runtime directory is itself a symlink to the checkout. create_symlink makes no parent
  // directories, hence the line before.
  fs::create_symlink(dir, h.runtime());
  h.runtimeDir = h.runtime().string();
  h.repoRoot = dir.string();
  h.markInstalled();

  EXPECT_EQ(h.lines(versionTracking),
            (Texts{"fixable Version tracking missing / Reconstructed version tracking from the linked checkout"}));
  ASSERT_TRUE(h.mend());
  EXPECT_EQ(h.lines(versionTracking), (Texts{"pass Version tracking OK"}));

  // A valid record of an older commit is stale for the checkout.
  testkit::write_file(h.profile(), R"({"version": "2.0.1", "commit": "0000000", "installMode": "repo-link"})");
  EXPECT_EQ(h.lines(versionTracking),
            (Texts{"fixable Version tracking is stale for the linked checkout / "
                   "Reconstructed version tracking from the linked checkout"}));
  // The checkout moves on before the repair: what was rebuilt is no
  // longer its record.
  h.repos.commit(dir, "moved on");
  auto mended = h.mend();
  ASSERT_FALSE(mended);
  EXPECT_EQ(mended.error().text, "linked checkout changed meanwhile");

  // 34 is the length of the expected prefix up to and including the space after the colon, so the
  // reason that follows is left open.
  fs::remove(dir / "VERSION");
  EXPECT_EQ(h.lines(versionTracking).at(0).substr(0, 34), "fail Version tracking incomplete: ");
}

}  // namespace
}  // namespace nexil::doctor
