// The doctor's wallpaper step over a fixture home, as users run it: empty
// and lost pictures, other wallpaper programs that really run, and the
// shell's wallpaper daemon beside the fake shell runtime, checked and then
// mended in fix mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/rivals.h"
#include "tests/e2e/doctor_steps.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testkit::Result;
using testkit::Rivals;
using V = std::vector<std::string>;

// Each step's status, then its lines with their fix sentences.
constexpr const char* kLines =
    "import json, sys\n"
    "for s in json.load(sys.stdin)['steps']:\n"
    "    print(s['step'], s['status'])\n"
    "    for l in s['lines']:\n"
    "        print(' ', l['level'], l['text'] + (' | ' + l['fix'] if 'fix' in l else ''))\n";

constexpr const char* kRegistry = R"({"schema": 1, "targets": [
  {"name": "wallpaperSelector", "family": "shared", "description": "Wallpaper picker",
   "functions": [{"name": "open"}, {"name": "set", "args": ["path"]}, {"name": "status"}]}]})";

class DoctorWallpapers : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, kRegistry);
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    // The real xdg-user-dir reads where the pictures are.
    testkit::write_file(box_.config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    fs::create_directories(folder_);
  }

  std::string report(const V& args) { return doctorsteps::report(box_, args, status_, "", kLines); }
  std::string check() { return report({"doctor", "--check", "--json", "--only=22"}); }
  std::string fix() { return report({"doctor", "-y", "--json", "--only=22"}); }

  void settings(const json& value) { testkit::write_file(settingsPath(), value.dump(2)); }
  fs::path settingsPath() const { return box_.config / "nexil/config.json"; }
  json settingsNow() const { return json::parse(testkit::read_file(settingsPath())); }

  // The entries of the shell's own that the daemons run with.
  V shellDisplay(const std::string& display = "wayland-1") const {
    return {"WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=" + box_.runtime.string()};
  }

  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path folder_ = box_.home / "Bilder/Wallpapers";
  int status_ = -1;
};

// Everything a user's home gathers: two empty pictures (one the shell has
// a copy of), a lost wallpaper written as a file:// address, one lost file
// on two screens, and swaybg twice and hyprpaper drawing over the shell.
TEST_F(DoctorWallpapers, AFixtureHomeIsCheckedThenMended) {
  const std::string bundled = testkit::read_file(testkit::fixture("shell/assets/wallpapers/default.jpg"));
  testkit::write_file(payload_ / "assets/wallpapers/default.jpg", bundled);
  testkit::write_file(folder_ / "default.jpg", "");
  testkit::write_file(folder_ / "mine.png", testkit::read_file(testkit::fixture("shell/assets/wallpapers/dusk.png")));
  testkit::write_file(folder_ / "zz.jpg", "");
  const std::string lost = (box_.home / "Downloads/gone.jpg").string();
  const std::string mine = (folder_ / "mine.png").string();
  settings({{"enabledPanels", {"vlBar", "vlBackground"}},
            {"background",
             {{"wallpaperPath", "file://" + lost},
              {"thumbnailPath", "/cache/gone-thumb.png"},
              {"backdrop", {{"wallpaperPath", "Downloads/gone.jpg"}}},
              {"wallpapersByMonitor", {{{"monitor", "DP-1"}, {"path", lost}}, {{"monitor", "HDMI-A-1"}, {"path", lost}}}}}}});
  const fs::path niri = box_.config / "niri/config.kdl";
  testkit::write_file(niri, "spawn-at-startup \"swaybg\" \"-i\" \"/x.png\"\n");

  Rivals rivals(box_);
  rivals.install("swaybg");
  rivals.install("hyprpaper");
  const pid_t swaybg1 = rivals.start({"swaybg", "-i", "/x.png"});
  const pid_t hyprpaper = rivals.start({"hyprpaper"});
  const pid_t swaybg2 = rivals.start({"swaybg", "-o", "DP-1"});
  rivals.settle();

  EXPECT_EQ(check(),
            "22 fixable\n"
            "  fixable 2 empty picture(s) in " + folder_.string() + " | Restored or removed 2 empty picture(s)\n"
            "  fixable The wallpaper file is gone: file://" + lost + " | Set the wallpaper to " + mine + "\n"
            "  fixable The wallpaper file of DP-1 is gone: " + lost + " | DP-1 follows the main wallpaper again\n"
            "  fixable The wallpaper file of HDMI-A-1 is gone: " + lost + " | HDMI-A-1 follows the main wallpaper again\n"
            "  fixable Another program draws the wallpaper and hides yours: swaybg, hyprpaper | Stopped swaybg, "
            "hyprpaper and its start at login (a copy of each file it changed is beside it)\n");
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(testkit::read_file(folder_ / "default.jpg"), "");
  EXPECT_FALSE(rivals.ended(swaybg1));

  EXPECT_EQ(fix(),
            "22 fixed\n"
            "  fixed Restored or removed 2 empty picture(s)\n"
            "  fixed Set the wallpaper to " + mine + "\n"
            "  fixed DP-1 follows the main wallpaper again\n"
            "  fixed HDMI-A-1 follows the main wallpaper again\n"
            "  fixed Stopped swaybg, hyprpaper and its start at login (a copy of each file it changed is beside it)\n");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(testkit::read_file(folder_ / "default.jpg"), bundled);
  EXPECT_FALSE(fs::exists(folder_ / "zz.jpg"));
  const json now = settingsNow();
  EXPECT_EQ(now["background"]["wallpaperPath"], mine);
  EXPECT_EQ(now["background"]["thumbnailPath"], "");
  EXPECT_EQ(now["background"]["wallpapersByMonitor"], json::array());
  EXPECT_EQ(now["background"]["backdrop"]["wallpaperPath"], "Downloads/gone.jpg");
  EXPECT_TRUE(rivals.ended(swaybg1));
  EXPECT_TRUE(rivals.ended(swaybg2));
  EXPECT_TRUE(rivals.ended(hyprpaper));
  EXPECT_EQ(testkit::read_file(niri), "/-spawn-at-startup \"swaybg\" \"-i\" \"/x.png\"\n");

  EXPECT_EQ(check(), "22 pass\n  pass Wallpapers healthy\n");
  EXPECT_EQ(status_, 0);
}

// With the shell running, the shell is asked to take the new wallpaper;
// when it cannot, the settings file is changed instead.
TEST_F(DoctorWallpapers, TheRunningShellSetsTheWallpaperFirst) {
  testkit::write_file(folder_ / "a.jpg", "a picture");
  const std::string picture = (folder_ / "a.jpg").string();
  settings({{"background", {{"wallpaperPath", "/gone/old.jpg"}}}});
  fakeqs::Runtime qs(box_, payload_);
  qs.answer_call(2, {.exit_code = 1, .err = "no selector\n"});

  // The fake shell takes the call and changes nothing, so the check that
  // follows the repair still finds the file gone.
  EXPECT_EQ(fix(),
            "22 fail\n"
            "  fail The wallpaper file is gone: /gone/old.jpg\n"
            "  hint Repair did not resolve the problem\n");
  ASSERT_EQ(qs.calls().size(), 1u);
  EXPECT_EQ(qs.calls()[0].argv, (V{fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call",
                                   "wallpaperSelector", "set", picture}));
  EXPECT_EQ(settingsNow()["background"]["wallpaperPath"], "/gone/old.jpg");

  EXPECT_EQ(fix(), "22 fixed\n  fixed Set the wallpaper to " + picture + "\n");
  EXPECT_EQ(qs.calls().size(), 2u);
  EXPECT_EQ(settingsNow()["background"]["wallpaperPath"], picture);
}

// The shell's awww daemon against what the shell shows: a cached blur and
// a live wallpaper are no complaint, another still picture is; a daemon of
// a named namespace or of another display is not the shell's.
TEST_F(DoctorWallpapers, TheDaemonPaintsWhatTheShellShows) {
  const std::string a = (folder_ / "a.jpg").string(), b = (folder_ / "b.jpg").string();
  const std::string blurred = (box_.cache / "nexil/blur/a.png").string();
  fakeqs::Runtime qs(box_, payload_);
  qs.answer({.out = json{{"shown", {{"DP-1", a}, {"HDMI-A-1", b}, {"eDP-1", "/w/clip.mp4"}}}}.dump() + "\n"});
  const std::string painted =
      "awww: eDP-1: 1920x1080, scale: 1, currently displaying: image: /w/still.png\n"
      "DP-1: 2560x1440, scale: 1, currently displaying: image: " + blurred + "\n";
  const std::string wrong = painted + "HDMI-A-1: 1920x1080, scale: 1, currently displaying: image: /old/b.jpg\n";
  auto awww = box_.fake("awww");
  awww.answer({.out = painted});
  awww.answer_call(1, {.out = wrong});
  awww.answer_call(2, {.out = wrong});

  Rivals rivals(box_);
  rivals.install("awww-daemon");
  const pid_t ours = rivals.start({"awww-daemon"}, shellDisplay());
  const pid_t named = rivals.start({"awww-daemon", "--namespace", "backdrop"}, shellDisplay());
  const pid_t elsewhere = rivals.start({"awww-daemon"}, shellDisplay("wayland-2"));
  rivals.settle();

  EXPECT_EQ(check(),
            "22 fixable\n"
            "  fixable HDMI-A-1 shows /old/b.jpg instead of " + b + " | Painted the wallpaper again\n");
  // Killed, the daemon is started again by the shell (here: the query
  // answers right from then on).
  EXPECT_EQ(fix(), "22 fixed\n  fixed Painted the wallpaper again\n");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(rivals.ended(ours));
  EXPECT_FALSE(rivals.ended(named));
  EXPECT_FALSE(rivals.ended(elsewhere));
  EXPECT_EQ(awww.calls().size(), 3u);

  // Two of the shell's daemons; then none that answers any more, which
  // the repair waits 20 s for on the test clock.
  rivals.start({"awww-daemon"}, shellDisplay());
  rivals.start({"awww-daemon", "-a"}, shellDisplay());
  rivals.settle();
  EXPECT_EQ(check(), "22 fixable\n  fixable 2 wallpaper daemons (awww) run at once | Restarted the wallpaper daemon\n");
  // A daemon that is gone, in a script: the wait asks it 200 times.
  fs::remove(awww.path());
  testkit::write_file(awww.path(), "#!/bin/sh\necho 'awww: cannot connect to the daemon' >&2\nexit 1\n",
                      fs::perms(0755));
  box_.env["NEXIL_TEST_CLOCK"] = "1700000000";
  const fs::path sleeps = box_.root / "sleeps";
  box_.env["NEXIL_TEST_SLEEP_LOG"] = sleeps.string();
  EXPECT_EQ(fix(),
            "22 fail\n"
            "  fail The wallpaper daemon (awww) does not answer\n"
            "  hint awww did not start again: nexil restart\n");
  EXPECT_EQ(status_, 1);
  // Polled every 100 ms for the 20 s.
  std::string polls;
  for (int i = 0; i < 200; ++i) polls += "100\n";
  EXPECT_EQ(testkit::read_file(sleeps), polls);
}

}  // namespace
