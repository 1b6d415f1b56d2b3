// `nexil cli mascot-pack` as the setup script runs it: the probe, the
// usage it refuses without a word, an install from a mirror directory
// (which never loads libcurl) and one over HTTP (which does), and a
// failure's message.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// Builds a small release directory in a sandbox and runs the mascot-pack command against it,
// checking exit status, output and the files left behind. SetUp packs the pictures and their
// checksum before each test, and cli() then runs the command on the shared target and record
// paths. box is declared ahead of the paths because their initialisers read it.
class MascotPackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path pics = box.root / "pics";
    V names = {"nexil-mascot-presence-idle-loop.gif"};
    // One GIF and eleven PNGs make the 12 assets that the install message counts.
    for (int i = 0; i < 11; ++i) names.push_back("nexil-mascot-pose-" + std::to_string(i) + ".png");
    for (const auto& n : names) testkit::write_file(pics / n, n + "\n");
    fs::create_directories(release);
    // With -C and bare names the archive is flat, so the GIF lands directly in the target folder.
    V tar = {"tar", "-czf", (release / "nexil-mascot-pack.tar.gz").string(), "-C", pics.string()};
    tar.insert(tar.end(), names.begin(), names.end());
    Result r = testkit::run_process("/usr/bin/tar", tar, box.env, {});
    ASSERT_EQ(r.status, 0) << r.err;
    // Running inside the release directory keeps the sandbox path out of the checksum line, which
    // names just the archive.
    r = box.run("/bin/sh", {"-c", "cd '" + release.string() + "' && sha256sum nexil-mascot-pack.tar.gz > nexil-mascot-pack.sha256"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  Result cli(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "mascot-pack"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  testkit::Sandbox box;
  fs::path release = box.root / "release";
  std::string target = (box.data / "nexil/mascot").string();
  std::string record = (box.state / "nexil/mascot-pack.json").string();
};

TEST_F(MascotPackCli, ProbeAndUsage) {
  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "mascot-pack-v1\n");
  EXPECT_EQ(r.err, "");
  std::string src = "file://" + release.string();
  // In order: no arguments, a probe with an extra word, a missing version, one argument too many,
  // an unknown verb, a relative target and a relative record.
  for (const V& args : {V{}, V{"--probe", "x"}, V{"install", target, record, src},
                        V{"install", target, record, src, "v1", "extra"}, V{"update", target, record, src, "v1"},
                        V{"install", "share/mascot", record, src, "v1"}, V{"refresh", target, "mascot.json", src, "v1"}}) {
    r = cli(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out + r.err, "") << testing::PrintToString(args);
  }
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(MascotPackCli, InstallsFromAMirrorWithoutLibcurlAndOverHttpWithIt) {
  testkit::RunOptions traced;
  // The dynamic loader now lists its library searches on standard error, so a traced run's error
  // text cannot be expected to be empty.
  traced.env["LD_DEBUG"] = "libs";
  Result r = cli({"install", target, record, "file://" + release.string(), "v1"}, traced);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Mascot pack installed and verified (12 assets in " + target + ")\n");
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(target) / "nexil-mascot-presence-idle-loop.gif"));

  // Refreshing to the version already installed prints nothing; this run is untraced so that
  // silence can be checked.
  r = cli({"refresh", target, record, "file://" + release.string(), "v1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  testkit::HttpServer server{{.root = release, .log = box.root / "access.log"}};
  ASSERT_GT(server.port(), 0);
  r = cli({"install", target, record, server.url("/files"), "v2"}, traced);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Mascot pack installed and verified (12 assets in " + target + ")\n");
  EXPECT_NE(r.err.find("libcurl.so.4"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 3u);  // the metadata (missing), the checksum, the archive
}

TEST_F(MascotPackCli, AFailureIsReportedOnce) {
  // The checksum file stays, so the run fails on opening the archive.
  fs::remove(release / "nexil-mascot-pack.tar.gz");
  Result r = cli({"install", target, record, "file://" + release.string(), "v1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mascot pack: could not download or verify the pinned artifact: open " + release.string() +
                       "/nexil-mascot-pack.tar.gz: no such file or directory\n");
  // A failed install must not leave a record behind.
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
