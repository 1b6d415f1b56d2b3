// `nexil cli hub-update` end to end: the built nexil in a sandbox HOME with
// hub items installed from a local catalogue folder, the restart of the
// shell either scripted through the test seam or left to the session as
// the sandbox has it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "tests/e2e/hub_home.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

using namespace hubhome;

Package widget(const std::string& version = "1.0.0") {
  return {"clock-face", "widget", version,
          {{"widget.json", R"({"id": "clock-face", "version": ")" + version + R"("})"},
           {"Clock.qml", "import QtQuick\nItem {}\n"}}};
}
Package core(const std::string& version = "1.0.0") { return plugin("meteo", "component", version); }

// A hub with a widget and a plugin at their first versions, and both
// updated in the catalogue.
class HubUpdate : public testing::Test {
 protected:
  void SetUp() override {
    home_.publish({widget(), core()});
    Result r = home_.nexil({"install", "clock-face", "meteo"});
    ASSERT_EQ(r.status, 0) << r.err;
    home_.publish({widget("1.1.0"), core("1.2.0")});
  }

  Result update(const V& args, const testkit::RunOptions& opts = {}) const {
    V all = {"cli", "hub-update"};
    all.insert(all.end(), args.begin(), args.end());
    return home_.box.run("nexil", all, opts);
  }
  // A run whose restart answers in turn as the seam scripts them.
  Result scripted(const std::string& answers) const {
    testkit::RunOptions opts;
    opts.env["NEXIL_TEST_RESTART_PROBE"] = answers;
    return update({"all", ""}, opts);
  }

  std::string version(const std::string& id) const {
    json records = home_.registry();
    return records.contains(id) ? records[id]["version"].get<std::string>() : "";
  }
  V runs(const std::string& prefix) const {
    V out;
    for (const auto& e : fs::directory_iterator(home_.hubState())) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
    }
    return out;
  }
  std::string lastGood() const {
    const fs::path file = home_.hubState() / "last-good/checkpoint.json";
    return fs::exists(file) ? testkit::read_file(file) : "";
  }

  HubHome home_;
};

TEST_F(HubUpdate, ProbeAndTheShapesOfItsArguments) {
  Result r = update({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hub-update-v1\n");
  EXPECT_EQ(r.err, "");

  for (const V& args : {V{}, V{"all", "x"}, V{"data"}, V{"all", "", "extra"}, V{"some", ""}, V{"--probe", "x"},
                        V{"all"}}) {
    r = update(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hub-update: expected all '' or data REGISTRY\n");
  }

  // A malformed token is the hub's usage failure, yet only exit 1 here.
  r = update({"data", std::string(63, 'a')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hub-update: invalid Hub registry identity\n");
  EXPECT_EQ(version("meteo"), "1.0.0");
}

TEST_F(HubUpdate, NothingReachableOrAMovedRegistryChangesNothing) {
  const std::string before = testkit::read_file(home_.hubState() / "installed.json");
  testkit::RunOptions down;
  down.env["NEXIL_HUB_SOURCES"] = (home_.box.root / "no-catalogue").string();
  Result r = update({"all", ""}, down);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // Another process changed installed.json after the token was taken.
  r = update({"data", std::string(64, 'a')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hub-update: Hub installed registry changed since the checkpoint; preserved without changes\n");
  EXPECT_EQ(testkit::read_file(home_.hubState() / "installed.json"), before);
  EXPECT_TRUE(runs(".update-").empty());
}

TEST_F(HubUpdate, AShellThatDoesNotLoadGetsItsItemsBack) {
  if (!base::kTestHooks) GTEST_SKIP() << "the restart is scripted through the test hooks";
  Result r = scripted("1 0");
  EXPECT_EQ(r.status, 24) << r.err;
  const std::string message =
      "The new clock-face meteo did not load, so nexil went back to the one you had. nexil update tries again";
  EXPECT_EQ(r.out, message + "\n");
  EXPECT_EQ(r.err, "Updated from the hub: clock-face meteo\nhub-update: " + message + "\n");
  EXPECT_EQ(version("meteo"), "1.0.0");
  EXPECT_EQ(version("clock-face"), "1.0.0");
  EXPECT_EQ(json::parse(testkit::read_file(home_.shellLink("meteo") / "plugin.json"))["version"], "1.0.0");
  EXPECT_EQ(lastGood(), "");
  EXPECT_TRUE(runs(".update-").empty());

  // The rollback that cannot be verified keeps its checkpoint.
  r = scripted("1 1");
  EXPECT_EQ(r.status, 24) << r.err;
  ASSERT_EQ(runs(".update-").size(), 1u);
  const std::string kept = "Hub rollback could not be verified; checkpoint retained at " + runs(".update-")[0] + "/hub";
  EXPECT_EQ(r.out, kept + "\n");
  EXPECT_EQ(version("meteo"), "1.0.0");
  EXPECT_EQ(lastGood(), "");
}

TEST_F(HubUpdate, AnUnconfirmedRestartKeepsTheUpdateAndAConfirmedOnePromotes) {
  if (!base::kTestHooks) GTEST_SKIP() << "the restart is scripted through the test hooks";
  Result r = scripted("2");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 65u);
  ASSERT_EQ(runs(".update-").size(), 1u);
  EXPECT_EQ(r.err, "Updated from the hub: clock-face meteo\n"
                   "Shell restart not confirmed; 'nexil logs' shows how it went\n"
                   "Hub rollback checkpoint retained at " + runs(".update-")[0] + "/hub\n");
  EXPECT_EQ(version("meteo"), "1.2.0");
  EXPECT_EQ(lastGood(), "");

  home_.publish({widget("1.1.0"), core("1.3.0")});
  r = scripted("0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Updated from the hub: meteo\n");
  EXPECT_EQ(version("meteo"), "1.3.0");
  const std::string first = lastGood();
  EXPECT_NE(first, "");
  EXPECT_EQ(runs(".update-").size(), 1u);  // the unconfirmed run's
  EXPECT_TRUE(runs(".previous-").empty());

  // A data run with a held item: plugins left alone, the held one named.
  Package wider = widget("1.2.0");
  wider.extra = {{"permissions", {"network"}}, {"hosts", {"api.example.org"}}};
  home_.publish({wider, core("1.4.0")});
  const std::string registry = r.out.substr(0, 64);
  r = update({"data", registry});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Hub updates held for review or an unavailable source: clock-face (see nexil hub info ID)\n");
  EXPECT_EQ(version("meteo"), "1.3.0");
  EXPECT_EQ(lastGood(), first);
}

// The restart as the session calls for it, without the seam.
TEST_F(HubUpdate, WithoutAGraphicalSessionThereIsNoRestart) {
  testkit::RunOptions opts;
  opts.env["NIRI_SOCKET"] = std::nullopt;
  opts.env["WAYLAND_DISPLAY"] = std::nullopt;
  opts.env["NEXIL_TEST_RESTART_PROBE"] = std::nullopt;
  Result r = update({"all", ""}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 65u);
  EXPECT_EQ(r.err, "Updated from the hub: clock-face meteo\n");
  EXPECT_NE(lastGood(), "");
  EXPECT_TRUE(runs(".update-").empty());
}

TEST_F(HubUpdate, AnUnverifiableRestartRunsTheShellsOwnRestartAndIgnoresItsEnd) {
  // A graphical session, no service manager: the restart cannot be told.
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_RESTART_PROBE"] = std::nullopt;
  Result r = update({"all", ""}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 65u);
  ASSERT_EQ(runs(".update-").size(), 1u);
  EXPECT_EQ(r.err, "Updated from the hub: clock-face meteo\n"
                   "Shell restart not confirmed; 'nexil logs' shows how it went\n"
                   "Hub rollback checkpoint retained at " + runs(".update-")[0] + "/hub\n");

  // With the shell's script in place its own restart is run, quietly and
  // with the shell directory; the runtime it launches fails, which does
  // not matter.
  testkit::write_file(home_.shell / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  const fs::path calls = home_.box.root / "runtime-calls";
  const fs::path launcher = home_.box.root / "qs-launch";
  testkit::write_file(launcher,
                      "#!/bin/sh\n[ \"$1\" = --version ] && exec " + testkit::sh_quote(fakeqs::program().string()) +
                          " \"$@\"\nprintf '%s\\n' \"$@\" >> " + testkit::sh_quote(calls.string()) +
                          "\necho launched >&2\nexit 3\n",
                      fs::perms(0755));
  opts.env["NEXIL_QS_BIN"] = launcher.string();
  testkit::UnixListener display(home_.box.runtime / "wayland-1");
  home_.publish({widget("1.1.0"), core("1.3.0")});
  r = update({"all", ""}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 65u);
  EXPECT_EQ(version("meteo"), "1.3.0");
  EXPECT_NE(r.err.find("Shell restart not confirmed"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(calls)) << r.err;
  const V launched = testkit::split_lines(testkit::read_file(calls));
  EXPECT_NE(std::ranges::find(launched, fs::canonical(home_.shell).string()), launched.end())
      << testkit::read_file(calls);
}

}  // namespace

// The setup script's road through a base update: the plugins the new
// runtime tree lacks are fetched before it goes live and installed after,
// then the rest of the hub is updated under a rollback checkpoint.
class ScriptedBaseUpdate : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "the restart is scripted through the test hooks";
    testkit::write_file(home_.shell / "VERSION", "1.0.0\n");
    home_.publish({widget(), core(), radar()});
    Result r = home_.nexil({"install", "clock-face", "meteo", "radar"});
    ASSERT_EQ(r.status, 0) << r.err;
    home_.publish({widget("1.1.0"), core("1.2.0"), radar("1.1.0")});
    // The new tree keeps the link to the radar the hub installed, and
    // lacks the core.
    fakeqs::installPayload(tree_, hubhome::kRegistry);
    testkit::write_file(tree_ / "VERSION", "2.0.0\n");
    fs::create_directories(tree_ / "modules");
    fs::create_symlink(home_.pluginDir("radar"), tree_ / "modules/radar");
  }

  static Package radar(const std::string& version = "1.0.0") { return plugin("radar", "component", version); }

  Result cli(const V& args, const testkit::RunOptions& opts = {}) const {
    V all = {"cli"};
    all.insert(all.end(), args.begin(), args.end());
    return home_.box.run("nexil", all, opts);
  }

  // needed and fetch before the new tree goes live, install after, as the
  // setup script runs them.
  void baseUpdate() {
    Result r = cli({"hub-plugins", "needed", home_.shell.string(), tree_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "meteo\n");
    r = cli({"hub-plugins", "fetch", "2.0.0", "meteo"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tab = r.out.find('\t');
    ASSERT_NE(tab, std::string::npos) << r.out;
    const std::string prepared = r.out.substr(0, tab);
    const std::string registry = r.out.substr(tab + 1, r.out.size() - tab - 2);

    fs::rename(home_.shell, home_.box.root / "old-runtime");
    fs::rename(tree_, home_.shell);
    r = cli({"hub-plugins", "install", prepared, registry, "meteo"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 65u) << r.out;
    ASSERT_EQ(version("meteo"), "1.2.0");
  }

  Result hubUpdate(const std::string& answers) const {
    testkit::RunOptions opts;
    opts.env["NEXIL_TEST_RESTART_PROBE"] = answers;
    return cli({"hub-update", "all", ""}, opts);
  }
  std::string version(const std::string& id) const {
    json records = home_.registry();
    return records.contains(id) ? records[id]["version"].get<std::string>() : "";
  }
  std::string linkedVersion(const std::string& id) const {
    return json::parse(testkit::read_file(home_.shellLink(id) / "plugin.json"))["version"];
  }
  fs::path lastGood() const { return home_.hubState() / "last-good"; }

  HubHome home_;
  fs::path tree_ = home_.box.root / "new-runtime";
};

TEST_F(ScriptedBaseUpdate, AShellThatDoesNotLoadPutsThePreviousItemsBack) {
  ASSERT_NO_FATAL_FAILURE(baseUpdate());
  Result r = hubUpdate("1 0");
  EXPECT_EQ(r.status, 24) << r.err;
  EXPECT_EQ(r.out,
            "The new clock-face radar did not load, so nexil went back to the one you had. nexil update tries again\n");
  EXPECT_EQ(version("clock-face"), "1.0.0");
  EXPECT_EQ(version("radar"), "1.0.0");
  EXPECT_EQ(linkedVersion("radar"), "1.0.0");
  // What the base update itself installed stays.
  EXPECT_EQ(version("meteo"), "1.2.0");
  EXPECT_EQ(linkedVersion("meteo"), "1.2.0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(lastGood())));
}

TEST_F(ScriptedBaseUpdate, AShellThatLoadsPromotesItsCheckpoint) {
  ASSERT_NO_FATAL_FAILURE(baseUpdate());
  Result r = hubUpdate("0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Updated from the hub: clock-face radar\n");
  ASSERT_EQ(r.out.size(), 65u);
  EXPECT_EQ(linkedVersion("radar"), "1.1.0");
  ASSERT_TRUE(fs::exists(lastGood() / "checkpoint.json"));
  // The checkpoint is of the hub before this run: the core as the base
  // update installed it, the radar before its update.
  const json record = json::parse(testkit::read_file(lastGood() / "checkpoint.json"));
  EXPECT_EQ(record["items"].size(), 3u) << record.dump();
  EXPECT_TRUE(fs::exists(lastGood() / "installed.json"));
  EXPECT_EQ(json::parse(testkit::read_file(lastGood() / "installed.json"))["items"]["radar"]["version"], "1.0.0");
}
