/*
 * Turns two constant tables into the list of doctor steps and their search words. The rows stay
 * constexpr, and stepTable builds the public Step array from them once, giving each step its
 * number from its position. stepKeywords reads the second table, which is tied to the first only
 * by the step id.
 */
#include "nexil/doctor/table.h"

#include <array>
#include <string>
#include <utility>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/records.h"
#include "nexil/doctor/steps.h"

namespace nexil::doctor {

namespace {

// Holds a plain function pointer where Step has a std::function, so that the whole table can be a
// compile-time constant. The views point at string literals and stay valid for the life of the
// process.
struct Row {
  std::string_view id;
  std::string_view title;
  bool fixer;
  void (*check)(checker&, step&);
};

// Row order decides the step numbers: "repo" at index 2 is step 3, so inserting or moving a row
// renumbers all that follow. Rows beyond kStepCount do not compile, but missing ones would be
// filled with empty ids and null checks, so change both together.
constexpr std::array<Row, kStepCount> kRows = {{
    {"dependencies", "Checking dependencies", true, dependencies},
    {"fonts", "Checking fonts", true, fonts},
    {"repo", "Checking repo checkout", false, repo},
    {"critical-files", "Checking critical files", false, criticalFiles},
    {"script-permissions", "Checking script permissions", false, scriptPermissions},
    {"launcher", "Checking launcher", true, launcher},
    {"user-config", "Checking user config", false, userConfig},
    {"state-directories", "Checking state directories", false, stateDirectories},
    {"version-tracking", "Checking version tracking", false, versionTracking},
    {"manifest", "Checking file manifest", false, manifest},
    {"service", "Checking user service", true, service},
    {"niri", "Checking the compositor", false, niriRunning},
    {"helpers", "Checking helpers", true, helpers},
    {"stale-quickshell", "Checking stale local quickshell", false, staleQuickshell},
    {"qt-abi", "Checking Quickshell/Qt ABI", true, qtABI},
    {"polkit", "Checking password prompts", false, polkit},
    {"quickshell", "Checking Quickshell", false, quickshellLoads},
    {"theme-colors", "Checking theme colors", false, themeColors},
    {"qt-theming", "Checking Qt theming", false, qtTheming},
    {"conflicting-services", "Checking conflicting services", false, conflictingServices},
    {"conflicting-shells", "Checking other shells", false, conflictingShells},
    {"wallpapers", "Checking wallpapers", false, wallpapers},
    {"environment", "Checking environment variables", false, environment},
    {"niri-config", "Checking compositor config", false, niriConfig},
    {"graphics", "Checking graphics renderer", false, graphics},
    {"session", "Checking session services", false, sessionServices},
}};

// Keys must match a row's id exactly. Steps without extra words, such as "repo", have no entry.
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
  // Built on the first call and kept in a static, so the returned span stays valid after the
  // function ends.
  static const std::array<Step, kStepCount> table = [] {
    std::array<Step, kStepCount> t;
    for (size_t i = 0; i < kRows.size(); ++i) {
      const Row& row = kRows[i];
      t[i] = Step{static_cast<int>(i) + 1, row.id, row.title, row.fixer, Check(row.check)};
    }
    return t;
  }();
  return table;
}

std::string_view stepKeywords(std::string_view id) {
  for (const auto& [key, words] : kKeywords) {
    if (key == id) return words;
  }
  // An unknown id and a step without extra words both end here.
  return {};
}

}  // namespace nexil::doctor
