#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "nexil/hub/env.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = box.root / "shell";
    plugins = box.data / "nexil/plugins";
    fs::create_directories(shell / "modules");
    fs::create_directories(plugins);
    env.Shell = shell.string();
    env.Plugins = plugins.string();
  }

  // A plugin installed under the hub's plugins and linked into the shell.
  fs::path linked(const std::string& id) {
    const fs::path dir = plugins / id;
    fs::create_directories(dir);
    fs::create_symlink(dir, shell / "modules" / id);
    return dir;
  }

  // Every qmldir below `root`, as path relative to it -> content.
  static std::map<std::string, std::string> qmldirs(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == "qmldir" && !it->is_symlink()) {
        out[fs::relative(it->path(), root).string()] = testkit::read_file(it->path());
      }
    }
    return out;
  }

  testkit::Sandbox box;
  Env env;
  fs::path shell, plugins;
};

TEST_F(ShellFilesTest, PluginsListAndQmldirOnlyInsideLinkedTrees) {
  // The shell's own modules: listed when their name may be a module path,
  // never given a qmldir.
  testkit::write_file(shell / "modules/bar/plugin.json", "{}");
  testkit::write_file(shell / "modules/bar/Bar.qml", "Item {}\n");
  testkit::write_file(shell / "modules/my-plugin/plugin.json", "{}");
  testkit::write_file(shell / "modules/my_plugin/plugin.json", "{}");
  testkit::write_file(shell / "modules/v1.2/plugin.json", "{}");
  fs::create_directories(shell / "modules/empty");
  testkit::write_file(shell / "modules/notes", "x");
  fs::create_symlink("/nowhere", shell / "modules/gone");
  fs::create_directories(shell / "modules/lnk");
  fs::create_symlink("/nowhere", shell / "modules/lnk/plugin.json");

  const fs::path clock = linked("clock");
  testkit::write_file(clock / "plugin.json", "{}");
  testkit::write_file(clock / "Clock.qml", "pragma Singleton\nItem {}\n");
  testkit::write_file(clock / "bar.qml", "Item {}\n");
  testkit::write_file(clock / "Util.js", "");
  testkit::write_file(clock / "lib/Thing.qml", "Item {}\n");
  testkit::write_file(clock / ".cache/Hidden.qml", "Item {}\n");
  testkit::write_file(clock / "own/qmldir", "module mine\n");
  testkit::write_file(clock / "own/Own.qml", "Item {}\n");
  testkit::write_file(box.root / "shared/Face.qml", "//@ pragma Internal\nItem {}\n");
  fs::create_symlink(box.root / "shared/Face.qml", clock / "Face.qml");
  fs::create_symlink(box.root / "shared/Face.qml", clock / "face.qml");
  fs::create_symlink("/nowhere/Ghost.qml", clock / "Ghost.qml");
  // A link named like a hidden directory is walked all the same.
  testkit::write_file(box.root / "assets/Asset.qml", "Item {}\n");
  fs::create_symlink(box.root / "assets", clock / "lib/.cache");

  const fs::path weather = linked("weather-now");
  testkit::write_file(weather / "plugin.json", "{}");
  testkit::write_file(weather / "Weather.qml", "Item {}\n");

  ASSERT_TRUE(env.writeShellFiles());
  EXPECT_EQ(testkit::read_file(shell / "plugins.list"), "bar\nclock\nlnk\nmy_plugin\n");
  EXPECT_EQ(qmldirs(shell), (std::map<std::string, std::string>{}));
  EXPECT_EQ(qmldirs(clock), (std::map<std::string, std::string>{
                                {"qmldir", "module qs.modules.clock\nsingleton Clock 1.0 Clock.qml\n"
                                           "internal Face 1.0 Face.qml\n"},
                                {"lib/qmldir", "module qs.modules.clock.lib\nThing 1.0 Thing.qml\n"},
                                {"own/qmldir", "module mine\n"},
                            }));
  // Written in the resolved tree the link led to, without a module line:
  // the module path holds a dot.
  EXPECT_EQ(testkit::read_file(box.root / "assets/qmldir"), "Asset 1.0 Asset.qml\n");
  EXPECT_EQ(qmldirs(weather), (std::map<std::string, std::string>{{"qmldir", "Weather 1.0 Weather.qml\n"}}));
}

TEST_F(ShellFilesTest, AnEmptyListIsStillWrittenAndNoShellWritesNothing) {
  fs::remove(shell / "modules");
  testkit::write_file(shell / "plugins.list", "stale\n");
  ASSERT_TRUE(env.writeShellFiles());
  EXPECT_EQ(testkit::read_file(shell / "plugins.list"), "");

  Env none = env;
  none.Shell.clear();
  fs::remove(shell / "plugins.list");
  EXPECT_TRUE(none.writeShellFiles());
  EXPECT_FALSE(fs::exists(shell / "plugins.list"));
}

TEST_F(ShellFilesTest, OnlyTheHubsOwnScanFileGoes) {
  const struct {
    std::string text;
    bool removed;
  } cases[] = {
      {"// Written by nexil hub\nItem {}\n", true},
      {"// Written by nexil hub", true},
      {"// Written by nexil hu", false},
      {"// Written by me\n", false},
      {" // Written by nexil hub\n", false},
  };
  for (const auto& c : cases) {
    testkit::write_file(shell / "HubScan.qml", c.text);
    ASSERT_TRUE(env.writeShellFiles());
    EXPECT_EQ(fs::exists(shell / "HubScan.qml"), !c.removed) << c.text;
  }
}

TEST_F(ShellFilesTest, DirectoriesBelowSixteenLevelsAreNotRead) {
  // The linked tree is level 1; d1 is level 2, and so on.
  fs::path dir = linked("deep");
  for (int i = 1; i <= 17; ++i) {
    dir /= "d" + std::to_string(i);
    testkit::write_file(dir / "Level.qml", "Item {}\n");
  }
  ASSERT_TRUE(env.writeShellFiles());
  fs::path at = plugins / "deep";
  for (int i = 1; i <= 17; ++i) {
    at /= "d" + std::to_string(i);
    EXPECT_EQ(fs::exists(at / "qmldir"), i <= 15) << i;
  }
}

TEST_F(ShellFilesTest, LinksBackIntoTheirOwnTreeEndQuickly) {
  // Four links a level back to the top: a walk that went down every one
  // would make 4^16 walks.
  const fs::path loop = linked("loop");
  testkit::write_file(loop / "Loop.qml", "Item {}\n");
  testkit::write_file(loop / "inner/Inner.qml", "Item {}\n");
  for (const char* name : {"a", "b", "c", "d"}) {
    fs::create_symlink(".", loop / name);
    fs::create_symlink("..", loop / "inner" / name);
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(env.writeShellFiles());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Every walk of the top lists it on the way down, before any qmldir is
  // there, so each writes one on the way back and the outermost writes
  // last. `inner` is first walked, and its qmldir written, from the
  // deepest walk of the top that still reads it; the walks after that
  // find the qmldir and keep it.
  std::string deep = "modules.loop";
  for (int i = 0; i < 14; ++i) deep += ".a";
  EXPECT_EQ(testkit::read_file(loop / "qmldir"), "module qs.modules.loop\nLoop 1.0 Loop.qml\n");
  EXPECT_EQ(testkit::read_file(loop / "inner/qmldir"), "module qs." + deep + ".inner\nInner 1.0 Inner.qml\n");
  EXPECT_EQ(testkit::read_file(shell / "plugins.list"), "");
}

TEST_F(ShellFilesTest, AFailedQmldirIsReportedAndTheRestStillDone) {
  const fs::path clock = linked("clock");
  testkit::write_file(clock / "plugin.json", "{}");
  testkit::write_file(clock / "Clock.qml", "Item {}\n");
  // A directory named qmldir is not the tree's own qmldir, and a file
  // cannot replace it.
  fs::create_directories(clock / "lib/qmldir/x");
  testkit::write_file(clock / "lib/Thing.qml", "Item {}\n");
  testkit::write_file(shell / "HubScan.qml", "// Written by nexil hub\n");

  auto r = env.writeShellFiles();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Msg.find("qmldir"), std::string::npos) << r.error().Msg;
  EXPECT_EQ(testkit::read_file(shell / "plugins.list"), "clock\n");
  EXPECT_TRUE(fs::exists(clock / "qmldir"));
  EXPECT_FALSE(fs::exists(shell / "HubScan.qml"));

  ::testing::internal::CaptureStderr();
  env.refreshShellFiles();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("nexil hub: couldn't write the shell's plugin files: ")) << err;
  EXPECT_NE(err.find("qmldir"), std::string::npos) << err;
  EXPECT_EQ(testkit::split_lines(err).size(), 1u) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

}  // namespace
}  // namespace nexil::hub
