#include "nexil/hub/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmpty = R"({"schema":1,"registry":false,"items":{}})";

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.State = (box.state / "nexil/hub").string();
    env.ConfigHome = box.config.string();
    env.Plugins = (box.data / "nexil/plugins").string();
    target = box.root / "snap" / "hub";
    fs::create_directories(target.parent_path());
  }

  // Names in the checkpoint's parent other than the checkpoint itself.
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
      if (e.path() != target) out.push_back(e.path().filename().string());
    }
    return out;
  }

  testkit::Sandbox box;
  Env env;
  fs::path target;
};

TEST_F(CheckpointTest, EmptyHubGivesTheEmptyRegistryCheckpointUnderTheLock) {
  mode_t old = ::umask(077);
  auto r = env.Checkpoint(target.string());
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(testkit::read_file(target / "checkpoint.json"), kEmpty);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0700));
  EXPECT_FALSE(fs::exists(target / "installed.json"));
  EXPECT_EQ(fs::status(box.state / "nexil/hub/.lock").permissions(), fs::perms(0644) & ~fs::perms(077));
  EXPECT_EQ(env.RegistryToken, "absent");
  EXPECT_TRUE(siblings().empty());

  // A second checkpoint onto the same place is refused and writes nothing.
  auto again = env.Checkpoint(target.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Code, 3);
  EXPECT_EQ(again.error().Msg, "Hub checkpoint already exists: " + target.string());
  EXPECT_EQ(testkit::read_file(target / "checkpoint.json"), kEmpty);
  EXPECT_TRUE(siblings().empty());

  EXPECT_TRUE(env.ValidateCheckpoint(target.string()));
  auto restored = env.RestoreCheckpoint(target.string());
  EXPECT_TRUE(restored) << restored.error().Msg;
  EXPECT_FALSE(fs::exists(box.state / "nexil/hub/installed.json"));
}

TEST_F(CheckpointTest, RegistryExpectationsAndARegistryThisBuildCannotCarry) {
  // A sound registry with an item: the lock accepts it, the checkpoint
  // cannot carry it.
  const std::string registry =
      R"({"items":{"clock":{"kind":"component","version":"1.0.0","sha256":"00","source":"s","name":"Clock",)"
      R"("path":"/p","installed":"2026-01-01T00:00:00Z"}},"schema":1})";
  ASSERT_TRUE(env.Checkpoint(target.string()));
  const fs::path other = box.root / "snap" / "other";
  struct Case {
    std::string expected;
    bool registry;
    int code;
    std::string text;
  } cases[] = {
      {"absent", false, 0, ""},
      {"", false, 0, ""},
      {"0123abcd", false, 3, "Hub installed registry changed since the checkpoint; preserved without changes"},
      {"", true, 1,
       "Hub registry " + (box.state / "nexil/hub/installed.json").string() +
           ": hub items are not supported by this nexil yet"},
      {"absent", true, 1,
       "Hub registry " + (box.state / "nexil/hub/installed.json").string() +
           ": hub items are not supported by this nexil yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected + (c.registry ? " with a registry" : ""));
    fs::remove_all(other);
    fs::remove(box.state / "nexil/hub/installed.json");
    if (c.registry) testkit::write_file(box.state / "nexil/hub/installed.json", registry);
    env.ExpectedRegistry = c.expected;
    auto made = env.Checkpoint(other.string());
    auto valid = env.ValidateCheckpoint(target.string());
    auto restored = env.RestoreCheckpoint(target.string());
    for (const auto* r : {&made, &valid, &restored}) {
      if (c.code == 0) {
        EXPECT_TRUE(*r) << r->error().Msg;
      } else {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().Code, c.code);
        EXPECT_EQ(r->error().Msg, c.text);
      }
    }
    EXPECT_EQ(fs::exists(other), c.code == 0);
    if (c.registry) {
      EXPECT_EQ(testkit::read_file(box.state / "nexil/hub/installed.json"), registry);
    }
    for (const auto& name : siblings()) EXPECT_FALSE(name.starts_with(".hub-checkpoint-")) << name;
  }
}

TEST_F(CheckpointTest, OnlyAnIntactEmptyCheckpointValidates) {
  struct Case {
    std::string name;
    std::optional<std::string> record;  // none: no checkpoint.json
    bool storedRegistry;
    int code;
    std::string text;
  } cases[] = {
      {"keys in any case", R"({"Schema":1,"ITEMS":{},"registryDigest":""})", false, 0, ""},
      {"schema 2", R"({"schema":2,"registry":false,"items":{}})", false, 6, "unreadable Hub checkpoint"},
      {"no items", R"({"schema":1,"registry":false})", false, 6, "unreadable Hub checkpoint"},
      {"null items", R"({"schema":1,"items":null})", false, 6, "unreadable Hub checkpoint"},
      {"schema as text", R"({"schema":"1","items":{}})", false, 6, "unreadable Hub checkpoint"},
      {"not JSON", "{", false, 6, "unreadable Hub checkpoint"},
      {"an item", R"({"schema":1,"registry":false,"items":{"x":"00"}})", false, 6,
       "checkpoint package list disagrees with registry"},
      {"a stray registry", std::string(kEmpty), true, 6, "unexpected checkpoint registry"},
      {"a registry", R"({"schema":1,"registry":true,"registryDigest":"ab","items":{}})", true, 1, "holds a registry"},
      {"no record", std::nullopt, false, 1, "open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::create_directories(target);
    if (c.record) testkit::write_file(target / "checkpoint.json", *c.record);
    if (c.storedRegistry) testkit::write_file(target / "installed.json", "{}");
    for (bool restore : {false, true}) {
      auto r = restore ? env.RestoreCheckpoint(target.string()) : env.ValidateCheckpoint(target.string());
      if (c.code == 0) {
        EXPECT_TRUE(r) << r.error().Msg;
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code, c.code);
      if (c.code == 6) {
        EXPECT_EQ(r.error().Msg, c.text);
      } else {
        EXPECT_NE(r.error().Msg.find(c.text), std::string::npos) << r.error().Msg;
      }
    }
    EXPECT_FALSE(fs::exists(box.state / "nexil/hub/installed.json"));
  }
}

TEST(HubDefault, FollowsTheUsersDirectoriesAndTheInstalledShell) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  for (const auto& [k, v] : box.env) env.set(k.c_str(), v.c_str());
  env.set("NEXIL_RUNTIME_DIR", nullptr);
  env.set("NEXIL_HUB_CANDIDATE_BASE", "1");
  const fs::path shell = box.config / "quickshell/nexil";
  testkit::write_file(shell / "shell.qml", "");
  testkit::write_file(shell / "VERSION", "  2.4.1\n");
  Env e = Default();
  EXPECT_EQ(e.ConfigHome, box.config.string());
  EXPECT_EQ(e.State, (box.state / "nexil/hub").string());
  EXPECT_EQ(e.Cache, (box.cache / "nexil/hub").string());
  EXPECT_EQ(e.Plugins, (box.data / "nexil/plugins").string());
  EXPECT_EQ(e.Shell, fs::canonical(shell).string());
  EXPECT_EQ(e.Version, "2.4.1");
  EXPECT_TRUE(e.CandidateBase);

  env.set("XDG_CONFIG_HOME", "relative");
  fs::remove(shell / "VERSION");
  e = Default();
  EXPECT_EQ(e.ConfigHome, (box.home / ".config").string());
  EXPECT_EQ(e.Version, "0.0.0");
}

}  // namespace
}  // namespace nexil::hub
