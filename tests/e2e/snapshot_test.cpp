// `nexil cli snapshot` as the setup script runs it: the probe, a creation
// in a fixture installation, the listing it shows first, and the errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Drives the snapshot words of the nexil program in one sandbox, in an order the checks depend on.
// The probe and the listing of a store that nothing has made yet come first. Two creations follow,
// and the ids they print are what the later listing and file checks are compared with. The
// refusals come last and are told apart by status: 1 for a bad value, 2 for a wrong call.
TEST(SnapshotWord, CreatesAndListsThroughTheCliTable) {
  testkit::Sandbox box;
  const fs::path runtime = box.config / "quickshell/nexil";
  testkit::write_file(runtime / "shell.qml", "import QtQuick\n");
  testkit::write_file(runtime / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(box.config / "nexil/version.json", R"({"version":"2.0.0","commit":"0123456789ab"})");
  const fs::path pins = box.root / "prebuilt.json";
  testkit::write_file(pins, R"({"Parts":{}})");
  const fs::path store = box.state / "quickshell/snapshots";
  const std::string cli = (box.root / "nexil-build").string();
  testkit::write_file(cli, "nexil program", fs::perms(0700));
  // The arguments are positional, empty ones included, so dropping one shifts the rest. Only the
  // commit varies: "0123456" is the start of the "0123456789ab" in version.json and passes, while
  // "fedcba9" is not and is refused.
  auto create = [&](const std::string& commit) {
    return V{"cli", "snapshot", "create", store.string(), box.config.string(), (box.config / "nexil").string(),
             box.state.string(), box.data.string(), pins.string(), cli, "", commit, "2.0.0", "manual", "", "", "3"};
  };

  auto probe = box.run("nexil", {"cli", "snapshot", "--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "snapshot-v1\n");

  // The store folder does not exist yet, which has to read as an empty list and not as an error.
  auto empty = box.run("nexil", {"cli", "snapshot", "list", store.string()});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  auto first = box.run("nexil", create("0123456"));
  ASSERT_EQ(first.status, 0) << first.err;
  auto second = box.run("nexil", create("0123456"));
  ASSERT_EQ(second.status, 0) << second.err;
  auto listed = box.run("nexil", {"cli", "snapshot", "list", store.string()});
  EXPECT_EQ(listed.status, 0);
  // A creation prints its id and a newline, so this sum is the listing with the newest first. It
  // also shows that two creations of the same commit get separate entries.
  EXPECT_EQ(listed.out, second.out + first.out);
  // Drops the newline, leaving the id that names the folder in the store.
  const std::string id = second.out.substr(0, second.out.size() - 1);
  EXPECT_EQ(testkit::read_file(store / id / "nexil-cli"), testkit::read_file(cli));
  EXPECT_NE(testkit::read_file(store / id / "snapshot.json").find("\"native_restore\": true"), std::string::npos);

  auto mismatch = box.run("nexil", create("fedcba9"));
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(mismatch.err, "snapshot: saved version identity does not match the snapshot\n");
  auto relative = box.run("nexil", {"cli", "snapshot", "list", "snapshots"});
  EXPECT_EQ(relative.status, 1);
  EXPECT_EQ(relative.err, "snapshot: snapshot directory must be absolute\n");
  auto usage = box.run("nexil", {"cli", "snapshot", "create"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with("snapshot: expected list DIR or create DIR ")) << usage.err;
}

}  // namespace
