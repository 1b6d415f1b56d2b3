// `nexil cli cli-stage` as the setup script runs it: its probe and usage,
// and a release of the nexil just built staged, tested and published, then
// a release that no longer verifies falling back on the executable in place.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>

#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr std::string_view kUsage =
    "cli-stage: expected prepare PINS DEST PREVIOUS or activate STAGE DEST PREVIOUS SNAPSHOT\n";

// The release asset of this machine's build.
std::string assetName() {
  struct utsname u {};
  EXPECT_EQ(::uname(&u), 0);
  return std::string("nexil_linux_") + (std::string_view(u.machine) == "aarch64" ? "arm64" : "amd64") + ".tar.gz";
}

class CliStageWord : public ::testing::Test {
 protected:

  testkit::Result nexil(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "cli-stage"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }
  testkit::Sandbox box;
};

TEST_F(CliStageWord, ProbeAndUsage) {
  auto probe = nexil({"--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "cli-stage-v1\n");
  EXPECT_EQ(probe.err, "");

  const V usage[] = {{},
                     {"--probe", "x"},
                     {"prepare", "/p", "/d"},
                     {"prepare", "/p", "/d", "", ""},
                     {"activate", "/d/.nexil-preflight-x", "/d", ""},
                     {"stage", "/p", "/d", ""}};
  for (const V& args : usage) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = nexil(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }

  auto failed = nexil({"activate", "/d/.nexil-preflight-", "/d", "", ""});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "cli-stage: invalid CLI stage\n");
}

// The release packs the nexil just built, so the candidate that is tested
// and published is the real program.
TEST_F(CliStageWord, PreparesAndActivatesTheBuiltRelease) {
  const fs::path root = fs::canonical(box.root);
  const fs::path built = testkit::bin_dir() / "nexil";
  auto answer = box.run(built.string(), {"cli", "version"});
  ASSERT_EQ(answer.status, 0) << answer.err;
  const std::string version = testkit::words(answer.out).at(1);
  const fs::path pins = root / "prebuilt.json";
  testkit::write_file(pins, R"({"CLI":{"Version":")" + version.substr(0, version.find('-')) + R"(","Sha256":{}}})");

  const fs::path releases = root / "release";
  fs::create_directories(releases / "pack");
  fs::copy_file(built, releases / "pack/nexil");
  const fs::path asset = releases / assetName();
  auto tar = box.run("/bin/tar", {"-I", "gzip -1", "-cf", asset.string(), "-C", (releases / "pack").string(), "nexil"},
                     {.timeout = std::chrono::minutes(3)});
  ASSERT_EQ(tar.status, 0) << tar.err;
  fs::remove_all(releases / "pack");
  testkit::write_file(releases / "checksums.txt", testkit::sha256sum(asset) + "  " + assetName() + "\n");
  // The failed downloads' retries are logged instead of waited for.
  const testkit::RunOptions opts{
      .env = {{"NEXIL_CLI_RELEASES", releases.string()}, {"NEXIL_TEST_SLEEP_LOG", (root / "sleeps").string()}},
      .timeout = std::chrono::minutes(2)};

  const fs::path dest = root / "home/.local/bin";
  const fs::path installed = dest / "nexil";
  auto prepared = nexil({"prepare", pins.string(), dest.string(), ""}, opts);
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  EXPECT_EQ(prepared.err, "");
  ASSERT_TRUE(prepared.out.ends_with("\n"));
  const std::string stage = prepared.out.substr(0, prepared.out.size() - 1);
  EXPECT_TRUE(stage.starts_with((dest / ".nexil-preflight-native-").string())) << stage;
  EXPECT_FALSE(fs::exists(installed));

  auto activated = nexil({"activate", stage, dest.string(), "", ""}, opts);
  ASSERT_EQ(activated.status, 0) << activated.err;
  EXPECT_EQ(activated.out, "");
  auto runs = box.run(installed.string(), {"cli", "version"});
  EXPECT_EQ(runs.out, answer.out);
  fs::remove_all(stage);

  // The release no longer verifies: with a previous executable, prepare
  // warns once, keeps it as the candidate and still succeeds.
  testkit::write_file(releases / "checksums.txt", std::string(64, 'f') + "  " + assetName() + "\n");
  auto kept = nexil({"prepare", pins.string(), dest.string(), installed.string()}, opts);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(kept.err.starts_with("CLI download failed; retaining the previous usable executable: "
                                   "could not download or verify the pinned artifact: "))
      << kept.err;
  EXPECT_EQ(testkit::split_lines(kept.err).size(), 1u) << kept.err;
  const std::string second = kept.out.substr(0, kept.out.size() - 1);
  auto again = nexil({"activate", second, dest.string(), installed.string(), second + "/previous"}, opts);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(box.run(installed.string(), {"cli", "version"}).out, answer.out);

  // Without a previous executable the same failure is the command's.
  fs::remove_all(second);
  auto bare = nexil({"prepare", pins.string(), (root / "elsewhere").string(), ""}, opts);
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(bare.err.starts_with("cli-stage: could not download or verify the pinned artifact: ")) << bare.err;
}

}  // namespace
