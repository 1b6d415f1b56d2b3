#include "nexil/doctor/table.h"

#include <array>
#include <string>
#include <utility>

#include "nexil/doctor/printer.h"
#include "nexil/doctor/records.h"
#include "nexil/doctor/steps.h"

namespace nexil::doctor {

namespace {

// A row whose check this build does not have yet reads as skipped, never
// as passed, and says so in one line.
Check notBuilt(std::string_view title) {
  return [text = heading(title) + ": this check is not built into this nexil yet"](checker&, step& s) {
    s.info(text);
    s.skipped = true;
  };
}

struct Row {
  std::string_view id;
  std::string_view title;
  bool fixer;
};

constexpr std::array<Row, kStepCount> kRows = {{
    {"dependencies", "Checking dependencies", true},
    {"fonts", "Checking fonts", true},
    {"repo", "Checking repo checkout", false},
    {"critical-files", "Checking critical files", false},
    {"script-permissions", "Checking script permissions", false},
    {"launcher", "Checking launcher", true},
    {"user-config", "Checking user config", false},
    {"state-directories", "Checking state directories", false},
    {"version-tracking", "Checking version tracking", false},
    {"manifest", "Checking file manifest", false},
    {"service", "Checking user service", true},
    {"niri", "Checking the compositor", false},
    {"helpers", "Checking helpers", true},
    {"stale-quickshell", "Checking stale local quickshell", false},
    {"qt-abi", "Checking Quickshell/Qt ABI", true},
    {"polkit", "Checking password prompts", false},
    {"quickshell", "Checking Quickshell", false},
    {"theme-colors", "Checking theme colors", false},
    {"qt-theming", "Checking Qt theming", false},
    {"conflicting-services", "Checking conflicting services", false},
    {"conflicting-shells", "Checking other shells", false},
    {"wallpapers", "Checking wallpapers", false},
    {"environment", "Checking environment variables", false},
    {"niri-config", "Checking compositor config", false},
    {"graphics", "Checking graphics renderer", false},
    {"session", "Checking session services", false},
}};

constexpr std::pair<std::string_view, std::string_view> kKeywords[] = {
    {"dependencies", "packages programs missing install"},
    {"fonts", "icons emoji glyphs squares text"},
    {"user-config", "settings json options"},
    {"state-directories", "permissions save disk space cache"},
    {"service", "start boot login crash shell"},
    {"niri", "compositor umbriel hyprland jay"},
    {"polkit", "password sudo authentication"},
    {"helpers", "youtube music yt-dlp deno"},
    {"theme-colors", "theme material palette matugen"},
    {"qt-theming", "qt kde apps dolphin style"},
    {"conflicting-services", "notifications dunst mako swaync"},
    {"conflicting-shells", "waybar noctalia dms caelestia bars"},
    {"wallpapers", "wallpaper background live video picture awww"},
    {"niri-config", "keys keybinds binds shortcuts config"},
    {"graphics", "gpu opengl vulkan"},
    {"session", "sound audio pipewire bluetooth portal screenshare filepicker"},
};

}  // namespace

std::span<const Step> stepTable() {
  static const std::array<Step, kStepCount> table = [] {
    std::array<Step, kStepCount> t;
    for (size_t i = 0; i < kRows.size(); ++i) {
      t[i] = Step{static_cast<int>(i) + 1, kRows[i].id, kRows[i].title, kRows[i].fixer, notBuilt(kRows[i].title)};
    }
    return t;
  }();
  return table;
}

std::string_view stepKeywords(std::string_view id) {
  for (const auto& [key, words] : kKeywords) {
    if (key == id) return words;
  }
  return {};
}

}  // namespace nexil::doctor
