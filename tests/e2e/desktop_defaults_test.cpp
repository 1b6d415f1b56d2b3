// The first-run desktop defaults (`nexil cli setup-desktop`) and the
// plugins' desktop entries (`nexil __plugin-entries`) as the setup script
// and the running shell call them: the files in a sandbox HOME, the
// setting programs as recording fakes, the notes and statuses of `main`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Gives each test a fresh sandbox and a minimal payload whose only file is the portal
// configuration. Tests call setupDesktop, or run the program through box_ directly, then compare
// its status, its output and the files left under the sandbox's config and data directories.
class DesktopDefaults : public testing::Test {
 protected:
  DesktopDefaults() {
    testkit::write_file(payload_ / "dots/.config/xdg-desktop-portal/niri-portals.conf", "[preferred]\ndefault=gtk\n");
    // No installed themes: the system directories are empty ones here.
    fs::create_directories(box_.root / "sys");
    fs::create_directories(box_.root / "share");
  }

  // The map is taken by value because it gains two entries before being moved into the run
  // options. emplace leaves an existing key alone, so a test that passes either variable itself
  // keeps its own value.
  Result setupDesktop(std::map<std::string, std::optional<std::string>> env = {}) const {
    env.emplace("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sys").string());
    env.emplace("XDG_DATA_DIRS", (box_.root / "share").string());
    return box_.run("nexil", {"cli", "setup-desktop", payload_.string()}, {.env = std::move(env)});
  }

  testkit::Sandbox box_;
  // Initialised from box_, so it has to stay declared after it.
  fs::path payload_ = box_.root / "payload";
};

TEST_F(DesktopDefaults, SetupDesktopWritesBothFilesAndRunsEverySetting) {
  auto gsettings = box_.fake("gsettings");
  auto kwriteconfig = box_.fake("kwriteconfig6");
  auto dconf = box_.fake("dconf");
  // A failing dconf call must not stop the run: all eight calls are still expected, the status
  // stays 0, and the failure shows up as one line on stderr.
  dconf.answer_call(2, {.exit_code = 1});
  auto bus = box_.fake("dbus-run-session");

  Result r = setupDesktop({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dconf exit status 1\n");
  EXPECT_EQ(testkit::read_file(box_.config / "Kvantum/kvantum.kvconfig"), "[General]\ntheme=MaterialAdw\n");
  EXPECT_EQ(testkit::read_file(box_.config / "xdg-desktop-portal/niri-portals.conf"), "[preferred]\ndefault=gtk\n");
  ASSERT_EQ(gsettings.calls().size(), 6u);
  EXPECT_EQ(gsettings.calls()[1].argv, (V{"gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", "Adwaita"}));
  EXPECT_EQ(gsettings.calls()[1].env.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/bus");
  EXPECT_EQ(kwriteconfig.calls().size(), 3u);
  EXPECT_EQ(dconf.calls().size(), 8u);
  // With a session bus address in the environment the settings go to that bus, so no private one
  // may be started.
  EXPECT_TRUE(bus.calls().empty());

  // A user's own Kvantum choice is kept beside the new one.
  testkit::write_file(box_.config / "Kvantum/kvantum.kvconfig", "[General]\ntheme=KvArc\n");
  // The failing answer covered a single earlier dconf call, so this time stderr holds only the
  // note about the kept file.
  r = setupDesktop({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}});
  EXPECT_EQ(r.status, 0);
  const fs::path copy = box_.config / "Kvantum/kvantum.kvconfig.old";
  EXPECT_EQ(r.err, "Keeping previous configuration: " + copy.string() + "\n");
  EXPECT_EQ(testkit::read_file(copy), "[General]\ntheme=KvArc\n");
}

TEST_F(DesktopDefaults, SetupDesktopFailsOnAPayloadWithoutThePortalFile) {
  fs::remove_all(payload_ / "dots");
  Result r = setupDesktop();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "openat dots/.config/xdg-desktop-portal/niri-portals.conf: no such file or directory\n");
  // The missing payload file has to be noticed before anything is written, so not even the Kvantum
  // directory may appear.
  EXPECT_FALSE(fs::exists(box_.config / "Kvantum"));
}

TEST_F(DesktopDefaults, PluginEntriesFollowTheShellsList) {
  const fs::path clock = box_.root / "plugins/clock";
  testkit::write_file(clock / "icon.png", "png");
  const fs::path apps = box_.data / "applications";
  // An entry left by a plugin that is not on the list below; the run has to remove it.
  testkit::write_file(apps / "nexil-plugin-old.desktop", "[Desktop Entry]\n");

  // Arguments after the command come in groups of four: id, name, description and plugin
  // directory.
  Result r = box_.run("nexil", {"__plugin-entries", "clock", "Clock", "What time it is", clock.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(testkit::read_file(apps / "nexil-plugin-clock.desktop"),
            "[Desktop Entry]\nType=Application\nName=Clock\nComment=What time it is\nIcon=" + (clock / "icon.png").string() +
                "\nExec=nexil clock toggle\nCategories=Utility;\nTerminal=false\n");
  EXPECT_FALSE(fs::exists(apps / "nexil-plugin-old.desktop"));

  // Two groups share the id clock. The list is refused before any file changes, so the entry still
  // carries the first run's comment and not "Time".
  r = box_.run("nexil", {"__plugin-entries", "clock", "Clock", "Time", clock.string(), "clock", "Again", "x", "/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil plugin entries: duplicate plugin \"clock\"\n");
  EXPECT_NE(testkit::read_file(apps / "nexil-plugin-clock.desktop").find("Comment=What time it is\n"),
            std::string::npos);

  // An empty list leaves no plugin entry.
  r = box_.run("nexil", {"__plugin-entries"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(apps / "nexil-plugin-clock.desktop"));
}

}  // namespace
