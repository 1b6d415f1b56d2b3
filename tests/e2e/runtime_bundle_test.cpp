// `nexil cli runtime-bundle` as the setup script runs it: a runtime part
// from a mirror fetched, switched in and reported, the exit code that
// tells a failed artifact apart, and kill -9 during the switch leaving
// `current` at the old or the new generation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class RuntimeBundleWord : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(box.root);
    fs::create_directories(root / "mirror");
    pins = root / "prebuilt.json";
    box.env["NEXIL_PREBUILT_FROM"] = (root / "mirror").string();
  }

  // The runtime part `version`, its archive in the mirror and its pin.
  void release(const std::string& version) {
    fs::path top = root / "tree" / version / "velmo";
    fs::create_directories(top / "bin");
    testkit::write_file(top / "bin/qs", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
    std::string file = "velmo-" + version + ".tar.gz";
    auto tar = box.run("/usr/bin/tar", {"-czf", (root / "mirror" / file).string(), "-C", top.parent_path().string(),
                                        "velmo"});
    ASSERT_EQ(tar.status, 0) << tar.err;
    auto sum = box.run("/usr/bin/sha256sum", {(root / "mirror" / file).string()});
    testkit::write_file(pins, R"({"Parts":{"velmo":{"Dest":"runtime","Version":")" + version + R"(","File":")" +
                                  file + R"(","Sha256":")" + sum.out.substr(0, 64) + R"("}}})");
  }

  testkit::Result nexil(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "runtime-bundle"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  fs::path current() const { return box.data / "nexil/runtime/current"; }

  testkit::Sandbox box;
  fs::path root, pins;
};

TEST_F(RuntimeBundleWord, FetchActivateBehindAndAFailedArtifact) {
  auto probe = nexil({"--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "runtime-bundle-v1\n");

  release("1.0.0");
  const std::string p = pins.string();
  EXPECT_EQ(nexil({"behind", p}).out, "velmo\tnone\t1.0.0\n");
  auto fetch = nexil({"fetch", p});
  ASSERT_EQ(fetch.status, 0) << fetch.err;
  auto activate = nexil({"activate", p});
  ASSERT_EQ(activate.status, 0) << activate.err;
  EXPECT_EQ(fs::read_symlink(current()), "1.0.0");
  auto behind = nexil({"behind", p});
  EXPECT_EQ(behind.status, 0);
  EXPECT_EQ(behind.out, "");

  // A newer pin whose mirror serves other bytes: 25, and nothing changed.
  release("1.1.0");
  testkit::write_file(root / "mirror/velmo-1.1.0.tar.gz", "not the pinned bytes");
  auto wrong = nexil({"fetch", p});
  EXPECT_EQ(wrong.status, 25);
  EXPECT_TRUE(wrong.err.starts_with("runtime-bundle: could not download or verify the pinned artifact: "))
      << wrong.err;
  EXPECT_FALSE(fs::exists(box.data / "nexil/runtime/1.1.0"));
  EXPECT_EQ(fs::read_symlink(current()), "1.0.0");
  EXPECT_EQ(nexil({"behind", p}).out, "velmo\t1.0.0\t1.1.0\n");
}

TEST_F(RuntimeBundleWord, KilledDuringTheSwitchLeavesOldOrNew) {
  release("1.0.0");
  const std::string p = pins.string();
  ASSERT_EQ(nexil({"fetch", p}).status, 0);
  ASSERT_EQ(nexil({"activate", p}).status, 0);
  release("2.0.0");
  ASSERT_EQ(nexil({"fetch", p}).status, 0);
  for (const char* point : {"links-journal:1", "links-switch:1", "links-sync:1", "links-commit:1"}) {
    SCOPED_TRACE(point);
    testkit::RunOptions killed;
    killed.env["NEXIL_TEST_FAULT"] = point;
    auto r = nexil({"activate", p}, killed);
    if (r.signal == 0) GTEST_SKIP() << "built without the test hooks";
    EXPECT_EQ(r.signal, SIGKILL);
    std::string target = fs::read_symlink(current());
    EXPECT_TRUE(target == "1.0.0" || target == "2.0.0") << target;
    // The next run settles the switch and then makes it.
    auto again = nexil({"activate", p});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(fs::read_symlink(current()), "2.0.0");
    EXPECT_FALSE(fs::exists(box.data / "nexil/.prebuilt.pending.json"));
    EXPECT_EQ(nexil({"behind", p}).out, "");
    // Back to the old generation for the next point.
    testkit::write_file(root / "links.txt", "runtime 1.0.0\n");
    auto restore = nexil({"restore-links", p, (root / "links.txt").string()});
    ASSERT_EQ(restore.status, 0) << restore.err;
    ASSERT_EQ(fs::read_symlink(current()), "1.0.0");
  }
}

}  // namespace
