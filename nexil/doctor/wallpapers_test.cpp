/*
 * Exercises the wallpaper check on a sandboxed home with fake processes and a PATH that holds just
 * the fakes unless a test widens it. A test writes pictures and settings, calls run() for one part
 * or the whole check, and compares the lines as text. It may then change the files and call
 * mend(i) to apply the repair of line i from the latest run, which is how repairs meeting a
 * changed world are covered. The settings file on disk carries state between these steps.
 */
#include "nexil/doctor/wallpapers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "nexil/doctor/user_config.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using testing_runtime::SandboxEnv;
using testing_runtime::shown;
using V = std::vector<std::string>;
using json = nlohmann::json;

// A picture's bytes: enough to be a picture to the check, which looks
// only at the size.
constexpr const char* kPicture = "\x89PNG picture";

// Holds the sandbox, the process list the checker will see, and the checker and lines of the
// latest run. Repairs refer back to the checker, so it is kept as a member instead of a local in
// run().
class Wallpapers : public testing::Test {
 protected:
  void SetUp() override {
    // Only the fakes of each test: xdg-user-dir, awww and ffprobe are
    // otherwise absent.
    scoped_.set("PATH", box_.bin.string().c_str());
    // No shell of the machine's own is ever found running.
    scoped_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    payload_ = box_.data / "shell";
    testkit::write_file(payload_ / "shell.qml", "");
    // Tests that need a missing payload clear this again; with it empty and no checkout, the check
    // stops early.
    env_.env.RuntimeDir = payload_.string();
    folder_ = box_.home / "Pictures/Wallpapers";
    fs::create_directories(folder_);
  }

  // A new checker for each run drops remembered answers such as the wallpaper folder, so changes
  // to PATH or user-dirs.dirs take effect. The process list is read through `this`, so procs_ can
  // be filled at a later point.
  checker& fresh() {
    checker_.emplace(checker{.e = env_.env, .out = discardWriter()});
    checker_->usableUserSystemd = false;
    checker_->procs = [this] { return procs_; };
    return *checker_;
  }

  // The lines of one part of the check (the whole check without one).
  V run(void (*part)(checker&, step&, const Settings&) = nullptr) {
    checker& c = fresh();
    step s;
    // Every part shares one signature, which lets a test pass it by name; a null pointer stands
    // for the whole check.
    if (part) part(c, s, config(c));
    else wallpapers(c, s);
    lines_ = std::move(s.lines);
    return shown(lines_);
  }

  // The index counts all lines of the latest run, including those without a repair, and another
  // run() replaces them. A repair can be called more than once.
  std::expected<void, Error> mend(size_t i) {
    EXPECT_LT(i, lines_.size());
    EXPECT_TRUE(lines_.at(i).mend);
    return lines_.at(i).mend();
  }

  // Replaces the whole file, so nothing from an earlier call in the same test remains.
  void settings(const json& value) { testkit::write_file(settingsPath(), value.dump(2)); }
  fs::path settingsPath() const { return box_.config / "nexil/config.json"; }
  json settingsNow() const { return json::parse(testkit::read_file(settingsPath())); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  // Built from box_, so it has to be declared after it: members are initialised in declaration
  // order.
  SandboxEnv env_{box_};
  std::optional<checker> checker_;
  std::vector<process> procs_;
  std::vector<Line> lines_;
  fs::path payload_;
  fs::path folder_;
};

TEST_F(Wallpapers, WithoutAPayloadOnlyTheSkipIsSaidAfterTheFirstReport) {
  env_.env.RuntimeDir.clear();
  EXPECT_EQ(run(), (V{"fail Runtime payload missing (run ./setup install)",
                      "info Wallpaper health skipped (runtime payload missing)"}));
  // Uses the same checker again, not run(), which would make a new one. The missing payload was
  // already reported on it, so just the skip is left to say.
  step s;
  wallpapers(*checker_, s);
  EXPECT_EQ(shown(s.lines), V{"info Wallpaper health skipped (runtime payload missing)"});
}

TEST_F(Wallpapers, NoSettingsFileIsHealthy) {
  testkit::write_file(folder_ / "a.jpg", kPicture);
  EXPECT_EQ(run(), V{"pass Wallpapers healthy"});
  // Looking must not create a settings file as a side effect.
  EXPECT_FALSE(fs::exists(settingsPath()));
}

// The folder is the pictures folder xdg-user-dir names, from the user's
// user-dirs.dirs; without a usable xdg-user-dir, Pictures in the home.
TEST_F(Wallpapers, TheFolderFollowsTheUsersPicturesDirectory) {
  // The sandbox's bin comes first, so the real xdg-user-dir answers until a fake of that name is
  // added further down.
  scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
  scoped_.set("HOME", box_.home.c_str());
  scoped_.set("XDG_CONFIG_HOME", box_.config.c_str());
  testkit::write_file(box_.config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(pictures(fresh()), (box_.home / "Bilder/Wallpapers").string());
  fs::remove(box_.config / "user-dirs.dirs");
  // With no entry for PICTURES the tool prints the home directory itself, so the folder sits
  // directly in the home and not under Pictures.
  EXPECT_EQ(pictures(fresh()), (box_.home / "Wallpapers").string());
  // The printed path has to be ignored because the exit code is 1.
  box_.fake("xdg-user-dir").answer({.exit_code = 1, .out = "/elsewhere\n"});
  EXPECT_EQ(pictures(fresh()), folder_.string());
}

// Two empty pictures, the first with a namesake among the shell's own
// wallpapers, and a third that a download fills in before the repair.
TEST_F(Wallpapers, EmptyPicturesAreRestoredOrRemovedWhileStillEmpty) {
  testkit::write_file(payload_ / "assets/wallpapers/a.jpg", "the shell's own a");
  testkit::write_file(folder_ / "a.jpg", "");
  testkit::write_file(folder_ / "b.PNG", "");
  testkit::write_file(folder_ / "c.webp", "");
  testkit::write_file(folder_ / "d.jpg", kPicture);
  // Neither of these two may be counted: a text file is no picture, and the link is judged by
  // itself, not by the empty file it points to. That leaves a.jpg, b.PNG and c.webp for the count
  // of 3.
  testkit::write_file(folder_ / "notes.txt", "");
  fs::create_symlink(folder_ / "b.PNG", folder_ / "link.jpg");
  EXPECT_EQ(run(emptyPictures),
            V{"fixable 3 empty picture(s) in " + folder_.string() + " | Restored or removed 3 empty picture(s)"});
  testkit::write_file(folder_ / "c.webp", kPicture);
  auto done = mend(0);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, (folder_ / "c.webp").string() + " changed meanwhile");
  // The repair works through the list in order, so a.jpg and b.PNG were already done when c.webp
  // stopped it.
  EXPECT_EQ(testkit::read_file(folder_ / "a.jpg"), "the shell's own a");
  EXPECT_FALSE(fs::exists(folder_ / "b.PNG"));
  EXPECT_EQ(testkit::read_file(folder_ / "c.webp"), kPicture);
  // The link now points at nothing and still gets no line.
  EXPECT_EQ(run(emptyPictures), V{});
}

TEST_F(Wallpapers, LostFilesAreNamedAsTheSettingsSayThem) {
  testkit::write_file(folder_ / "b.jpg", kPicture);
  // Sorts before b.jpg but is empty, so the fallback has to pass over it.
  testkit::write_file(folder_ / "a.jpg", "");
  const std::string here = (folder_ / "b.jpg").string();
  const std::string lost = (box_.home / "gone.jpg").string();
  // Covers what must stay silent as well: a relative path, an empty follower, an entry whose file
  // exists and one that is no object. Four lines remain: the main wallpaper, one follower and two
  // screens.
  settings({{"background",
             {{"wallpaperPath", "file://" + lost},
              {"thumbnailPath", "/cache/thumb.png"},
              {"fillMode", "fit"},
              {"backdrop", {{"wallpaperPath", "relative/gone.jpg"}}},
              {"wallpapersByMonitor",
               {{{"monitor", "DP-1"}, {"path", lost}},
                {{"monitor", "HDMI-A-1"}, {"path", lost}},
                {{"monitor", "eDP-1"}, {"path", here}},
                "not an entry"}}}},
            {"ferrows", {{"background", {{"wallpaperPath", lost}, {"backdrop", {{"wallpaperPath", ""}}}}}}}});
  EXPECT_EQ(run(lostPictures),
            (V{
                "fixable The wallpaper file is gone: file://" + lost + " | Set the wallpaper to " + here,
                "fixable A wallpaper file is gone: " + lost + " | It follows the main wallpaper again",
                "fixable The wallpaper file of DP-1 is gone: " + lost + " | DP-1 follows the main wallpaper again",
                "fixable The wallpaper file of HDMI-A-1 is gone: " + lost +
                    " | HDMI-A-1 follows the main wallpaper again",
            }));

  // Each screen's repair takes out its own entry only.
  ASSERT_TRUE(mend(3));
  json now = settingsNow();
  EXPECT_EQ(now["background"]["wallpapersByMonitor"],
            json::parse(R"([{"monitor": "DP-1", "path": ")" + lost + R"("}, {"monitor": "eDP-1", "path": ")" + here +
                        R"("}, "not an entry"])"));
  ASSERT_TRUE(mend(2));
  ASSERT_TRUE(mend(1));
  // No shell runs: the settings take the new wallpaper, the old thumbnail
  // goes.
  ASSERT_TRUE(mend(0));
  now = settingsNow();
  EXPECT_EQ(now["background"]["wallpaperPath"], here);
  EXPECT_EQ(now["background"]["thumbnailPath"], "");
  EXPECT_EQ(now["ferrows"]["background"]["wallpaperPath"], "");
  // What is left is the eDP-1 entry and the text that is no entry.
  EXPECT_EQ(now["background"]["wallpapersByMonitor"].size(), 2u);
  // A setting unrelated to the repairs has to come through them unchanged.
  EXPECT_EQ(now["background"]["fillMode"], "fit");
  EXPECT_EQ(run(lostPictures), V{});
}

// Without a picture of the user's or the shell's to fall back on, the
// user has to choose; a follower's repair makes the objects on its way.
TEST_F(Wallpapers, LostFilesWithNothingToFallBackOn) {
  // The number in place of the backdrop object means that follower has no text value, so it gets
  // no line. The wallpaper folder is empty and the payload has no pictures yet.
  settings({{"background", {{"wallpaperPath", "/gone/main.png"}, {"backdrop", 3}}},
            {"ferrows", {{"background", {{"backdrop", {{"wallpaperPath", "file:///gone/f.png"}}}}}}}});
  EXPECT_EQ(run(lostPictures), (V{"fail The wallpaper file is gone: /gone/main.png",
                                  "hint Choose another one: nexil wallpaperSelector open",
                                  "fixable A wallpaper file is gone: file:///gone/f.png | It follows the main "
                                  "wallpaper again"}));
  // Once the shell has a picture, the main line turns fixable and its hint goes, which moves the
  // follower's line from index 2 to index 1 for the repairs below.
  testkit::write_file(payload_ / "assets/wallpapers/z.png", kPicture);
  EXPECT_EQ(run(lostPictures).front(),
            "fixable The wallpaper file is gone: /gone/main.png | Set the wallpaper to " +
                (payload_ / "assets/wallpapers/z.png").string());

  // The settings as the repair finds them: the member on its way is no
  // object any more.
  testkit::write_file(settingsPath(), R"({"ferrows": {"background": 7}, "n": 1.50})");
  ASSERT_TRUE(mend(1));
  // The 7 gives way to an object, and the whole text is compared because 1.50 must keep its final
  // zero, which a trip through a floating-point number would lose.
  EXPECT_EQ(testkit::read_file(settingsPath()),
            "{\n    \"ferrows\": {\n        \"background\": {\n            \"backdrop\": {\n"
            "                \"wallpaperPath\": \"\"\n            }\n        }\n    },\n    \"n\": 1.50\n}\n");
  // A settings file that no longer reads is not written.
  testkit::write_file(settingsPath(), "{ broken");
  // The same repair as before, now over a broken file: it has to report an error and leave the
  // text as it was.
  EXPECT_FALSE(mend(1));
  EXPECT_EQ(testkit::read_file(settingsPath()), "{ broken");
}

TEST_F(Wallpapers, OtherProgramsThatDrawAWallpaper) {
  // Two swaybg processes must give one name in the line, and nexil must not appear.
  procs_ = {{10, "swaybg", {"swaybg", "-i", "a.png"}},
            {11, "hyprpaper", {"hyprpaper"}},
            {12, "swaybg", {"swaybg", "-o", "DP-1"}},
            {13, "nexil", {"nexil"}}};
  EXPECT_EQ(run(otherWallpapers),
            V{"fixable Another program draws the wallpaper and hides yours: swaybg, hyprpaper | Stopped swaybg, "
              "hyprpaper and its start at login (a copy of each file it changed is beside it)"});
  // A list that still has a background panel changes nothing: the other program is reported as
  // before.
  settings({{"enabledPanels", {"vlBar", "vlBackground"}}});
  EXPECT_EQ(run(otherWallpapers).size(), 1u);
  // No background of the shell's: nothing of it is hidden.
  settings({{"enabledPanels", json::array()}});
  EXPECT_EQ(run(otherWallpapers), V{});
  EXPECT_EQ(run(), (V{"pass Wallpapers healthy",
                      "info The desktop background is off in Settings: the shell draws no wallpaper"}));
}

TEST_F(Wallpapers, WhatTheSettingsAndPathsSay) {
  struct Off {
    const char* settings;
    bool off;
  };
  // A panel counts by how its name ends, so "iiBackground" keeps the background on while
  // "Background wall" does not. A value that is no list does not switch it off, and the 3 inside a
  // list is passed over.
  for (const Off& k : std::vector<Off>{{"{}", false},
                                       {R"({"enabledPanels": "vlBackground"})", false},
                                       {R"({"enabledPanels": []})", true},
                                       {R"({"enabledPanels": ["vlBar", 3]})", true},
                                       {R"({"enabledPanels": ["vlBar", "iiBackground"]})", false},
                                       {R"({"enabledPanels": ["Background wall"]})", true}}) {
    EXPECT_EQ(backgroundOff(json::parse(k.settings)), k.off) << k.settings;
  }
  // No settings at all means the background is on.
  EXPECT_FALSE(backgroundOff(std::nullopt));

  struct Path {
    std::string setting, local;
    bool still, live;
  };
  for (const Path& k : std::vector<Path>{{"/w/a.JPG", "/w/a.JPG", true, false},
                                         {"file:///w/b.webp", "/w/b.webp", true, false},
                                         {"file://w/c.png", "", true, false},
                                         {"w/c.png", "", true, false},
                                         {"/w.d/movie.MP4", "/w.d/movie.MP4", false, true},
                                         {"/w/x.gif", "/w/x.gif", false, true},
                                         {"/w.jpg/noext", "/w.jpg/noext", false, false},
                                         {"", "", false, false}}) {
    EXPECT_EQ(localPath(k.setting), k.local) << k.setting;
    EXPECT_EQ(isStill(k.setting), k.still) << k.setting;
    EXPECT_EQ(isLive(k.setting), k.live) << k.setting;
  }
}

// A laptop's battery decides; a Bluetooth mouse's, scoped "Device", never.
TEST_F(Wallpapers, OnlyTheMachinesOwnBatteryCounts) {
  const fs::path sys = box_.root / "sys";
  scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys.c_str());
  const fs::path supplies = sys / "sys/class/power_supply";
  // The directory does not exist yet, which has to read as no battery.
  EXPECT_FALSE(onBattery());
  // A supply with no status file must not end the search or count as discharging.
  testkit::write_file(supplies / "AC/online", "0\n");
  testkit::write_file(supplies / "hid-mouse-battery/status", "Discharging\n");
  testkit::write_file(supplies / "hid-mouse-battery/scope", "Device\n");
  testkit::write_file(supplies / "BAT0/status", "Charging\n");
  EXPECT_FALSE(onBattery());
  // Spaces on both sides check that the text is trimmed before it is compared.
  testkit::write_file(supplies / "BAT0/status", " Discharging \n");
  EXPECT_TRUE(onBattery());
  testkit::write_file(supplies / "BAT0/scope", "System\n");
  EXPECT_TRUE(onBattery());
}

TEST_F(Wallpapers, TheChoicesThatHideANewWallpaper) {
  const fs::path sys = box_.root / "sys";
  scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys.c_str());
  testkit::write_file(sys / "sys/class/power_supply/BAT0/status", "Discharging\n");
  settings({{"background",
             {{"backend", {{"provider", "web"}, {"web", {{"source", "https://example.org"}}}}},
              {"backdrop", {{"hideWallpaper", true}}},
              {"multiMonitor", {{"enable", true}}},
              {"wallpaperPath", "/nowhere/clip.webm"},
              {"enableAnimation", false}}}});
  EXPECT_EQ(run(wallpaperChoices),
            (V{"info A web page is the wallpaper; choosing a picture replaces it",
               "info The desktop shows only the backdrop (Settings, Background): a new wallpaper shows through its "
               "blur",
               "info Each screen has its own wallpaper: choosing one changes the screen you choose it for",
               "info Live wallpapers are set to stay still (Settings, Background)",
               "info On battery, live wallpapers stay still (Settings, Background)"}));
  // The battery still discharges here, so it is the setting that silences its note. An empty web
  // source gives no note either.
  settings({{"background",
             {{"backend", {{"provider", "web"}, {"web", {{"source", ""}}}}},
              {"wallpaperPath", "/nowhere/clip.webm"},
              {"pauseAnimationOnBattery", false}}}});
  EXPECT_EQ(run(wallpaperChoices), V{});
  // The battery note concerns live wallpapers, so a still picture gets none even while
  // discharging.
  settings({{"background", {{"wallpaperPath", "/nowhere/still.png"}}}});
  EXPECT_EQ(run(wallpaperChoices), V{});
}

// The damage test is the real ffprobe's, on a clip the real ffmpeg made
// and on a copy of it cut short.
TEST_F(Wallpapers, ADamagedLiveWallpaperIsFoundByFfprobe) {
  scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
  // Points at a tree without power supplies, so a machine that runs the test on battery does not
  // add a line.
  scoped_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sys").c_str());
  const fs::path clip = box_.home / "clip.mp4";
  // Makes a one-second clip of 64x64 test pattern at 10 frames a second, small but a real video
  // stream.
  testkit::Result made = box_.run("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                      "testsrc=duration=1:size=64x64:rate=10", "-pix_fmt", "yuv420p",
                                                      clip.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  settings({{"background", {{"wallpaperPath", "file://" + clip.string()}}}});
  EXPECT_EQ(run(wallpaperChoices), V{});

  const std::string bytes = testkit::read_file(clip);
  const fs::path cut = box_.home / "cut.mp4";
  // ffmpeg by default writes an MP4's index at the end of the file, so keeping the first third
  // loses it and ffprobe cannot read the streams.
  testkit::write_file(cut, bytes.substr(0, bytes.size() / 3));
  settings({{"background", {{"wallpaperPath", cut.string()}}}});
  EXPECT_EQ(run(wallpaperChoices),
            (V{"fail The live wallpaper cannot be played, its file is damaged: " + cut.string(),
               "hint Choose another one: nexil wallpaperSelector open"}));
}

}  // namespace
}  // namespace nexil::doctor
