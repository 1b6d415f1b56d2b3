// What the wallpaper check offers its tests: everything between the user's
// pictures and what the screen shows, each part appending its lines to the
// step, and the small facts they decide on.
#pragma once

#include <sys/types.h>

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/records.h"
#include "nexil/doctor/settings.h"

namespace nexil::doctor {

// Programs that draw a wallpaper of their own over the shell's.
inline constexpr std::array<std::string_view, 10> otherWallpaperPrograms = {
    "swaybg", "swww-daemon", "hyprpaper", "wpaperd", "mpvpaper", "wbg", "glpaper", "oguri", "linux-wallpaperengine",
    "variety"};

// The user's pictures folder with "/Wallpapers" after it; asked once a
// run.
std::string pictures(checker& c);
// The first picture of that folder with something in it, else the
// payload's first; empty when there is neither.
std::string firstPicture(checker& c);
// The shell's own wallpaper of that file name (installed payload, then
// checkout) when it has something in it; empty otherwise.
std::string bundledWallpaper(checker& c, std::string_view name);
// The installed shell answers on its IPC socket.
bool shellRunning(checker& c);
// This program itself with `args`, within 5 s: what it printed on standard
// output and its exit code (1 when it cannot find itself).
RunResult ipcCall(const std::vector<std::string>& args);
// Makes `path` the main wallpaper: through the running shell, else in the
// settings file.
std::expected<void, Error> setWallpaper(checker& c, const std::string& path);
// The shell draws no background: enabledPanels is a list without one.
bool backgroundOff(const Settings& settings);

// The text of a setting with a leading "file://" removed, when it is then
// an absolute path; empty otherwise.
std::string localPath(std::string_view setting);
// By the extension of the last path element, in any case.
bool isStill(std::string_view path);
bool isLive(std::string_view path);

// The parts of the check, in the order it runs them.
void emptyPictures(checker& c, step& s, const Settings& settings);
void lostPictures(checker& c, step& s, const Settings& settings);
void otherWallpapers(checker& c, step& s, const Settings& settings);
void daemon(checker& c, step& s, const Settings& settings);
void wallpaperChoices(checker& c, step& s, const Settings& settings);

// What `awww query` says: whether it answered, and when it paints another
// still picture than the shell shows on some output, that sentence.
struct Painted {
  bool answers = false;
  std::string complaint;
};
Painted painted(checker& c, const Settings& settings);
// The running shell's `shown` map of output names to image paths; empty
// when it cannot tell.
std::map<std::string, std::string> shownWallpapers();
// The process has exactly these WAYLAND_DISPLAY and XDG_RUNTIME_DIR
// entries (an empty one is not asked for); false when its environment
// cannot be read.
bool sameDisplay(pid_t pid, const std::string& runtimeDir, const std::string& display);
// A battery of this machine (not a peripheral's) is discharging.
bool onBattery();

}  // namespace nexil::doctor
