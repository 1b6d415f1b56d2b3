/*
 * Exercises ResolveUpdateContext against real files: payloads that are refused, payloads described
 * by their records, and payloads traced to a checkout. Each test lays out runtimes, records and
 * checkouts in a Context of its own and then asks through resolve; the table tests build a new
 * Context for each row, so no row sees another's files. One test calls the walk of the home
 * directly to control its deadline. The last two tests also compare the profile record's bytes
 * before and after, which shows when resolving writes and when it leaves the record alone.
 */
#include "nexil/doctor/update_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "nexil/doctor/testing/repo_fixture.h"

namespace nexil::doctor {
namespace {

using testing::RepoHome;
namespace fs = std::filesystem;

// Enough of a checkout for the search: git metadata of any form, the setup
// script and shell.qml.
void looksLikeCheckout(const fs::path& dir) {
  // An empty .git directory is enough here. There are no commits behind it, so a test that needs
  // HEAD uses h.checkout instead.
  fs::create_directories(dir / ".git");
  testkit::write_file(dir / "setup", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(dir / "shell.qml", "");
}

// RepoHome supplies the sandbox, the variables and the runtime and profile paths. The constructor
// sets its variables before a test can call env().
struct Context : RepoHome {
  Context() {
    // No system runtime of this machine takes part.
    for (const char* name : {"NEXIL_SYSTEM_RUNTIME_DIR_LOCAL", "NEXIL_SYSTEM_RUNTIME_DIR",
                             "NEXIL_LEGACY_SYSTEM_RUNTIME_DIR_LOCAL", "NEXIL_LEGACY_SYSTEM_RUNTIME_DIR"})
      vars[name] = (box.root / "none" / name).string();
  }
  std::expected<UpdateContext, Error> resolve(const std::string& payload) { return env().ResolveUpdateContext(payload); }
  // An installed copy of the runtime: not a checkout.
  std::string installCopy(const std::string& record = {}) {
    // VERSION differs from the 1.0.0 that the records below carry, so LocalVersion shows which
    // source won: with such a record it is 1.0.0, not 4.5.6.
    payload(runtime(), {{"VERSION", "4.5.6\n"}});
    if (!record.empty()) testkit::write_file(runtime() / "version.json", record);
    return runtime().string();
  }
  // The marker keeps a missing profile record apart from an empty one, which would read as "".
  std::string profileBytes() const { return fs::exists(profile()) ? testkit::read_file(profile()) : "<none>"; }
};

// Three refusals share one message: no path, a relative path, and a directory that exists but
// holds no payload.
TEST(UpdateContext, InvalidPayloads) {
  Context h;
  h.payload(h.box.root / "p");
  fs::create_directories(h.box.root / "empty");
  for (std::string payload : {std::string(), std::string("p"), (h.box.root / "empty").string()}) {
    auto got = h.resolve(payload);
    ASSERT_FALSE(got) << payload;
    EXPECT_EQ(got.error().text, "invalid shell payload");
  }
}

TEST(UpdateContext, RecordsOfAPayloadThatIsNotInstalled) {
  struct Case {
    std::string name;
    std::string record;
    std::string version;  // VERSION's content
    UpdateContext want;
  };
  // RepoPath is left empty in the expected values because it depends on the row's sandbox; it is
  // compared with dir below. The second row covers two rules at once: a record of 0.0.0 gives way
  // to VERSION, and of "  7.0.2 \nnext\n" only the first line counts, without its spaces.
  const std::vector<Case> cases = {
      {"a package's runtime", R"({"packageName": "nexil-shell", "version": "1.9.0", "source": "aur"})", "",
       {"", false, "package-managed", "package-manager", "aur", "1.9.0"}},
      {"a package strategy with 0.0.0", R"({"update_strategy": "package-manager", "version": "0.0.0"})",
       "  7.0.2 \nnext\n", {"", false, "package-managed", "package-manager", "unknown", "7.0.2"}},
      {"a record of 0.0.0", R"({"version": "0.0.0", "commit": "abc1234", "install_source": "tarball"})",
       "3.1.4\n", {"", false, "unknown", "unknown", "tarball", "3.1.4"}},
      {"no record, no VERSION", "", "", {"", false, "unknown", "unknown", "unknown", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context h;
    const fs::path dir = h.box.root / "pkg";
    h.payload(dir);
    if (!c.record.empty()) testkit::write_file(dir / "version.json", c.record);
    if (!c.version.empty()) testkit::write_file(dir / "VERSION", c.version);
    // The payload is handed over through a link while RepoPath must equal dir, so the answer has
    // to carry the resolved path. It names the payload even though no checkout was found.
    fs::create_symlink(dir, h.box.root / "via-link");
    auto got = h.resolve((h.box.root / "via-link").string());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->RepoPath, dir.string());
    EXPECT_EQ(got->RepoFound, c.want.RepoFound);
    EXPECT_EQ(got->InstallMode, c.want.InstallMode);
    EXPECT_EQ(got->UpdateStrategy, c.want.UpdateStrategy);
    EXPECT_EQ(got->InstallSource, c.want.InstallSource);
    EXPECT_EQ(got->LocalVersion, c.want.LocalVersion);
  }
}

TEST(UpdateContext, HomeSearchOnlyForTheInstalledPayload) {
  struct Case {
    std::string name;
    std::vector<std::string> checkouts;  // under home
    // Where the link goes under the home, then its target as written. A relative target counts
    // from the link's own directory: "../a/nexil" at b/nexil leads to a/nexil.
    std::vector<std::pair<std::string, std::string>> links;
    std::string found;                   // under home; empty: none
  };
  // In the first row both directories are checkouts, so a walk that met both would find two and
  // answer nothing; getting Projects/nexil shows the fixed places are tried first. In the last row
  // the checkout lies three levels down, and only following x would bring it within two, as
  // x/nexil.
  const std::vector<Case> cases = {
      {"a fixed place wins over the walk", {"Projects/nexil", "a/vl"}, {}, "Projects/nexil"},
      {"one level down", {"work/nexil"}, {}, "work/nexil"},
      {"directly in the home, by another name", {"vl"}, {}, "vl"},
      {"two different checkouts", {"a/nexil", "b/nexil"}, {}, ""},
      {"three levels down", {"a/b/nexil"}, {}, ""},
      {"a hidden directory", {".hidden/nexil"}, {}, ""},
      {"a name that is not the shell's", {"a/shell"}, {}, ""},
      {"a linked name is no find", {"a/nexil"}, {{"b/nexil", "../a/nexil"}}, "a/nexil"},
      {"a link is not followed", {"elsewhere/deep/nexil"}, {{"x", "elsewhere/deep"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context h;
    const std::string payload = h.installCopy();
    for (const auto& dir : c.checkouts) looksLikeCheckout(h.box.home / dir);
    for (const auto& [at, target] : c.links) {
      // create_symlink does not make missing parents, and a row such as b/nexil has no b yet.
      fs::create_directories((h.box.home / at).parent_path());
      fs::create_symlink(target, h.box.home / at);
    }
    auto got = h.resolve(payload);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->RepoFound, !c.found.empty());
    // Without a find the payload itself is reported as RepoPath, so RepoFound has to be read along
    // with it.
    EXPECT_EQ(got->RepoPath, c.found.empty() ? payload : (h.box.home / c.found).string());
    EXPECT_EQ(got->InstallMode, c.found.empty() ? "unknown" : "repo-copy");

    // The same payload not installed: no search at all.
    const fs::path other = h.box.root / "other";
    fs::create_directories(other);
    // The same files at a path that is not the installed runtime. The row's checkouts are still in
    // the home, so a find here would mean the search had run for a payload it must not serve.
    fs::copy(h.runtime(), other, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto elsewhere = h.resolve(other.string());
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->RepoFound);
  }
}

// The 50,000 directories make the walk outlast 1 ms. The second call, on the same tree with a
// minute to spare, finds zz/nexil, which shows that the empty first answer comes from the deadline
// and not from the layout.
TEST(UpdateContext, WalkEndsAtItsDeadline) {
  Context h;
  for (int i = 0; i < 50000; ++i) fs::create_directory(h.box.home / ("d" + std::to_string(i)));
  looksLikeCheckout(h.box.home / "zz/nexil");
  const std::string home = h.box.home.string();
  EXPECT_EQ(detail::walkHome(home, base::clock::monotonic() + std::chrono::milliseconds(1)), "");
  EXPECT_EQ(detail::walkHome(home, base::clock::monotonic() + std::chrono::minutes(1)),
            (h.box.home / "zz/nexil").string());
}

TEST(UpdateContext, RecordPathsAreCandidates) {
  Context h;
  // Three levels down is beyond the walk's reach, so only repo_path in the record can lead here,
  // and its leading ~ has to be expanded to the home.
  looksLikeCheckout(h.box.home / "deep/er/nexil");
  const std::string payload = h.installCopy(R"({"version": "1.0.0", "commit": "abc1234", "repo_path": "~/deep/er/nexil"})");
  auto got = h.resolve(payload);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->RepoFound);
  EXPECT_EQ(got->RepoPath, (h.box.home / "deep/er/nexil").string());
  EXPECT_EQ(got->LocalVersion, "1.0.0");
  EXPECT_EQ(h.profileBytes(), "<none>") << "not marked installed: nothing written";
}

TEST(UpdateContext, MarkedCopyRecordsItsCheckout) {
  Context h;
  h.markInstalled();
  looksLikeCheckout(h.box.home / "nexil");
  const std::string runtimeRecord = R"({"version": "1.0.0", "commit": "abc1234", "installMode": "repo-copy"})";
  const std::string payload = h.installCopy(runtimeRecord);
  auto got = h.resolve(payload);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->InstallMode, "repo-copy");
  const std::string home = (h.box.home / "nexil").string();
  // The record names only installMode; the written one holds the mode, path and strategy in both
  // spellings, keys sorted. Commit and version are carried over unchanged.
  const std::string want = "{\n  \"commit\": \"abc1234\",\n  \"installMode\": \"repo-copy\",\n"
                           "  \"install_mode\": \"repo-copy\",\n  \"repoPath\": \"" + home + "\",\n"
                           "  \"repo_path\": \"" + home + "\",\n  \"updateStrategy\": \"repo-setup\",\n"
                           "  \"update_strategy\": \"repo-setup\",\n  \"version\": \"1.0.0\"\n}\n";
  EXPECT_EQ(h.profileBytes(), want) << "taken from the payload's record";

  // Already as it should be: left alone.
  struct stat before {};
  ::stat(h.profile().c_str(), &before);
  ASSERT_TRUE(h.resolve(payload));
  struct stat after {};
  ::stat(h.profile().c_str(), &after);
  // A replacement by rename would give the path another inode even with equal bytes, so the same
  // inode shows that the second resolve did not replace the file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(h.profileBytes(), want);
}

TEST(UpdateContext, LinkedCheckout) {
  Context h;
  h.markInstalled();
  const fs::path dir = h.checkout("checkout");
  fs::create_directories(h.runtime().parent_path());
  // The runtime path itself becomes the link, which makes this a linked install and not a copy.
  fs::create_symlink(dir, h.runtime());
  const std::string shortHead = h.repos.git(dir, {"rev-parse", "--short", "HEAD"});
  const std::string fullHead = h.repos.git(dir, {"rev-parse", "HEAD"});

  // Already right: the same version, a commit one is a prefix of, the
  // linked mode and the checkout.
  const std::string right = R"({"commit": ")" + fullHead + R"(", "installMode": "repo-link", "repoPath": ")" +
                            dir.string() + R"(", "updateStrategy": "repo-setup", "version": "2.0.1"})";
  // This record has only one spelling of each key and is not laid out as the writer would do it.
  // It must still stay byte for byte, so the comparison goes by meaning and not by text.
  testkit::write_file(h.profile(), right);
  auto got = h.resolve(h.runtime().string());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->RepoPath, dir.string());
  EXPECT_EQ(got->InstallMode, "repo-link");
  EXPECT_EQ(got->UpdateStrategy, "repo-setup");
  EXPECT_EQ(got->LocalVersion, "2.0.1");
  EXPECT_EQ(h.profileBytes(), right) << "nothing written";

  // A stale record is rebuilt from the checkout.
  testkit::write_file(h.profile(), R"({"version": "1.0.0", "commit": "0000000"})");
  ASSERT_TRUE(h.resolve(h.runtime().string()));
  auto rebuilt = versionObject(h.profileBytes());
  ASSERT_TRUE(rebuilt);
  // A rebuilt record gets the short commit, although the full one was accepted above.
  EXPECT_EQ(rebuilt->at("commit").text, shortHead);
  EXPECT_EQ(rebuilt->at("installMode").text, "repo-link");
  EXPECT_EQ(rebuilt->at("version").text, "2.0.1");
}

}  // namespace
}  // namespace nexil::doctor
