// `nexil cli version-record` as the setup script runs it: its probe and
// usage, a record written from a real checkout that an identical second
// call leaves byte for byte, the plain version file of `set`, and the
// errors with their status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A call takes eight words, the verb and seven values. The same text is expected for every wrong
// shape, whatever is wrong with it.
constexpr std::string_view kUsage =
    "version-record: expected write|set FILE REPO CONFIG_HOME PROFILE VERSION COMMIT SOURCE\n";

// The fixture commits a minimal shell checkout and keeps its commit id in head. words() builds a
// complete valid call around it, so a test changes one word and leaves the rest right.
class VersionRecordWord : public ::testing::Test {
 protected:
  void SetUp() override {
    // These point at a path the fixture does not create, so a system installation on the test
    // machine cannot affect the result.
    for (const char* v : {"NEXIL_SYSTEM_RUNTIME_DIR", "NEXIL_SYSTEM_RUNTIME_DIR_LOCAL", "NEXIL_LEGACY_SYSTEM_RUNTIME_DIR",
                          "NEXIL_LEGACY_SYSTEM_RUNTIME_DIR_LOCAL"})
      box.env[v] = (box.root / "no-system").string();
    // Each value is dereferenced, so every entry of this environment has to hold one.
    for (const auto& [k, v] : testkit::GitRepos::env()) box.env[k] = *v;
    // The fixed clock stands at 2026-01-01T00:00:00Z, the time the written record is expected to
    // show.
    box.env["NEXIL_TEST_CLOCK"] = "1767225600";
    repo = repos.upstream;
    testkit::write_file(repo / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(repo / "shell.qml", "");
    // The same version that words() passes as VERSION; change both together.
    testkit::write_file(repo / "VERSION", "2.0.1\n");
    // The commit comes after the three files are written, so head names a state that contains
    // them.
    head = repos.commit(repo, "payload");
  }

  testkit::Result nexil(const V& args) {
    V all = {"cli", "version-record"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all);
  }
  V words(const std::string& verb, const fs::path& file, const std::string& commit, const std::string& source) {
    // The order is that of kUsage. The version is fixed, while the verb, file, commit and source
    // are the caller's choice.
    return {verb, file.string(), repo.string(), box.config.string(), profile().string(), "2.0.1", commit, source};
  }
  fs::path profile() const { return box.config / "nexil"; }

  testkit::Sandbox box;
  // Built from box, so it has to be declared after it: members are initialised in the order of
  // declaration.
  testkit::GitRepos repos{box};
  fs::path repo;
  std::string head;
};

TEST_F(VersionRecordWord, ProbeAndUsage) {
  auto r = nexil({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "version-record-v1\n");
  EXPECT_EQ(r.err, "");
  // The counts lie on both sides of the valid eight: write with six values makes seven words, with
  // eight values nine. The last shape has the right count and fails on its verb alone.
  const V shapes[] = {
      {},
      {"--probe", "extra"},
      {"write"},
      {"write", "a", "b", "c", "d", "e", "f"},
      {"write", "a", "b", "c", "d", "e", "f", "g", "h"},
      {"update", "a", "b", "c", "d", "e", "f", "g"},
  };
  for (const auto& shape : shapes) {
    r = nexil(shape);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(shape);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST_F(VersionRecordWord, WritesTheRecordOnceAndSetsThePlainVersion) {
  const fs::path file = profile() / "version.json";
  auto r = nexil(words("write", file, head, "install"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string record = testkit::read_file(file);
  EXPECT_NE(record.find("  \"installedAt\": \"2026-01-01T00:00:00Z\",\n"), std::string::npos) << record;
  // The closing brace follows directly, so version must be the last key of the record.
  EXPECT_NE(record.find("  \"version\": \"2.0.1\"\n}\n"), std::string::npos) << record;
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so none of those may be set
  // either.
  EXPECT_EQ(first.st_mode & 07777, 0600u);
  // write leaves the plain file alone; that one appears only after set below.
  EXPECT_FALSE(fs::exists(profile() / "version"));

  // The same words a day later: not a byte, not an inode changed.
  box.env["NEXIL_TEST_CLOCK"] = "1767312000";
  r = nexil(words("write", file, head, "install"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  struct stat again {};
  ASSERT_EQ(::stat(file.c_str(), &again), 0);
  EXPECT_EQ(testkit::read_file(file), record);
  // Writing the same bytes in place would move the modification time, and replacing the file by a
  // rename would change the inode. Checking both rules out either kind of rewrite, even one within
  // the same second.
  EXPECT_EQ(again.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(again.st_ino, first.st_ino);

  // set is given the path of version.json as well, and writes its plain file named version beside
  // it.
  r = nexil(words("set", file, head, "install"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(profile() / "version"), "2.0.1\n");
}

TEST_F(VersionRecordWord, FailuresExitOne) {
  struct Case {
    std::string name;
    V args;
    // Each row spoils one word of an otherwise valid call: a commit that is not the checkout's
    // head, a destination in the runtime copy for set, or a path that is not absolute.
    std::string err;
  } cases[] = {
      {"another commit", words("write", profile() / "version.json", "0123456789abcdef", "install"),
       "version-record: source checkout version changed during installation\n"},
      {"runtime copy with set", words("set", box.config / "quickshell/nexil/version.json", head, "install"),
       "version-record: invalid installed version destination\n"},
      {"relative file", words("write", "version.json", head, "install"),
       "version-record: installation paths must be absolute\n"},
  };
  for (const auto& c : cases) {
    auto r = nexil(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // The refusals come before any directory is made: the first row names a file in the profile, and
  // even the profile must not exist afterwards.
  EXPECT_FALSE(fs::exists(profile()));
}

}  // namespace
