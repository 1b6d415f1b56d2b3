/*
 * Checks the switch's decisions that need no outside program: compositor detection from the
 * environment, file kind by extension, and the screen size chosen from a list of modes. Each test
 * feeds fixed inputs straight to one function and compares its answer.
 */
#include "accel/palette/switchwall/probes.h"

#include <gtest/gtest.h>

#include "accel/palette/switchwall/desktop.h"
#include "accel/palette/switchwall/upscale.h"
#include "tests/testkit/testkit.h"

namespace accel::switchwall {
namespace {

TEST(SwitchwallProbes, CompositorFromDesktopThenSockets) {
  // The fourth row has a leftover niri socket under GNOME and expects "", while the sixth has an
  // empty desktop and falls through to the sockets.
  const struct {
    const char* desktop;  // nullptr: unset
    const char* kelbo;
    const char* niri;
    const char* hypr;
    const char* want;
  } cases[] = {
      {"Hyprland", nullptr, nullptr, nullptr, "hyprland"},
      {"niri:GNOME", nullptr, nullptr, nullptr, "niri"},
      {"GNOME:Jay", nullptr, nullptr, nullptr, "jay"},
      {"GNOME", nullptr, "/run/niri.sock", nullptr, ""},
      {nullptr, nullptr, "/run/niri.sock", "abc", "niri"},
      {"", "", nullptr, "abc", "hyprland"},
      {nullptr, "/run/kelbo", "/run/niri.sock", nullptr, "kelbo"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // All five variables are set or unset for each row, so the session running the test cannot
    // change the outcome.
    testkit::ScopedEnv env;
    env.set("XDG_CURRENT_DESKTOP", c.desktop);
    env.set("KELBO_SOCKET", c.kelbo);
    env.set("UMBRIEL_SOCKET", nullptr);
    env.set("NIRI_SOCKET", c.niri);
    env.set("HYPRLAND_INSTANCE_SIGNATURE", c.hypr);
    EXPECT_EQ(compositor(), c.want) << (c.desktop ? c.desktop : "(unset)");
  }
}

TEST(SwitchwallProbes, VideoAndGifByExtension) {
  // The extension is matched without regard to case and must follow a name: "/w/.webm" is a hidden
  // file without one, and in "/w.mp4/a" the dot belongs to the directory.
  const struct {
    const char* path;
    bool video, gif;
  } cases[] = {
      {"/w/.webm", false, false}, {"/w/a.tar.WEBM", true, false}, {"/w/a.Gif", false, true},
      {"/w/clip.MP4", true, false}, {"/w/a.mkv", true, false},     {"/w/a.mov", true, false},
      {"/w/a.avi", true, false},  {"/w/a.png", false, false},      {"/w/mp4", false, false},
      {"/w.mp4/a", false, false}, {"/w/..", false, false},         {"/w/a.\xff", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video(c.path), c.video) << c.path;
    EXPECT_EQ(gif(c.path), c.gif) << c.path;
  }
}

TEST(SwitchwallProbes, ScreenSizeTakesTheWidestModeLaterWinning) {
  auto mode = [](std::int64_t w, std::int64_t h) {
    return jsonvalue::Value(jsonvalue::Value::Object{
        {"width", jsonvalue::Number::of_signed(w)}, {"height", jsonvalue::Number::of_signed(h)}});
  };
  using Size = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(screen_size({}), Size(1920, 1080));
  EXPECT_EQ(screen_size({mode(2560, 1440), mode(1920, 1200)}), Size(2560, 1440));
  // Equal widths: the later mode wins although it is lower.
  EXPECT_EQ(screen_size({mode(2560, 1440), mode(2560, 1080)}), Size(2560, 1080));
  // A negative width and an element that is no object are passed over, leaving 1280x720.
  EXPECT_EQ(screen_size({mode(-1, 1440), jsonvalue::Value("x"), mode(1280, 720)}), Size(1280, 720));
}

}  // namespace
}  // namespace accel::switchwall
