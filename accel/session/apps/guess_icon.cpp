/*
 * Tries its sources in a fixed order and returns at the first answer. The id is stripped and
 * lowered, and a second form gets hyphens for spaces; the desktop entries are tested against these
 * forms, the table against the lowered one alone. The order matters: an entry's own icon overrides
 * the table, and the table's whole ids override the looser prefixes tried last. Nothing is kept
 * between calls.
 */
#include "accel/session/apps/guess_icon.h"

#include <algorithm>
#include <array>
#include <utility>

#include "accel/runtime/unitext/text.h"
#include "base/utf8.h"

namespace accel::apps {

namespace {

using unitext::lower;

// Keys must be in lower case, since the lookup compares them with the lowered id and a capital
// would never match. Values keep the case of the icon name. A key stands for the whole id: "zoom"
// gives "Zoom" here, while "zoom-client" misses and gets "zoom" from by_pattern.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kKnownIds = {{
    {"code-url-handler", "visual-studio-code"},
    {"code", "visual-studio-code"},
    {"code-oss", "visual-studio-code"},
    {"vscodium", "vscodium"},
    {"zed", "dev.zed.Zed"},
    {"firefox-esr", "firefox"},
    {"firefox-developer-edition", "firefox-developer-edition"},
    {"firefoxdeveloperedition", "firefox-developer-edition"},
    {"chromium-browser", "chromium"},
    {"google-chrome-stable", "google-chrome"},
    {"brave-browser", "brave"},
    {"microsoft-edge", "microsoft-edge"},
    {"microsoft-edge-stable", "microsoft-edge"},
    {"footclient", "foot"},
    {"foot-server", "foot"},
    {"alacritty", "Alacritty"},
    {"wezterm-gui", "org.wezfurlong.wezterm"},
    {"spotify-launcher", "spotify"},
    {"io.mpv.mpv", "mpv"},
    {"webcord", "webcord"},
    {"telegram-desktop", "telegram"},
    {"telegramdesktop", "telegram"},
    {"org.telegram.desktop", "telegram"},
    {"teams-for-linux", "teams"},
    {"zoom", "Zoom"},
    {"nautilus", "org.gnome.Nautilus"},
    {"dolphin", "system-file-manager"},
    {"org.kde.dolphin", "system-file-manager"},
    {"thunar", "org.xfce.thunar"},
    {"pcmanfm", "system-file-manager"},
    {"gnome-tweaks", "org.gnome.tweaks"},
    {"pavucontrol-qt", "pavucontrol"},
    {"pavucontrol", "multimedia-volume-control"},
    {"gnome-control-center", "org.gnome.Settings"},
    {"wps", "wps-office2019-kprometheus"},
    {"wpsoffice", "wps-office2019-kprometheus"},
    {"heroic", "com.heroicgameslauncher.hgl"},
    {"jetbrains-idea", "intellij-idea"},
    {"jetbrains-idea-ce", "idea"},
    {"figma-linux", "figma"},
    {"gnome-terminal", "utilities-terminal"},
    {"org.gnome.terminal", "utilities-terminal"},
    {"xdg-desktop-portal-gtk", "preferences-desktop"},
    {"polkit-gnome-authentication-agent-1", "dialog-password"},
    {"quickshell", "org.quickshell"},
    {"com.github.th-ch.youtube-music", "youtube-music"},
}};

// Launchers that say nothing about the application they start.
constexpr std::array<std::string_view, 8> kWrappers = {"sh",   "env",    "bash",    "java",
                                                       "node", "python", "python3", "electron"};

// The first word of a command line, split at Unicode white space.
std::string_view first_word(std::string_view exec) {
  exec = unitext::strip(exec);
  std::size_t i = 0;
  while (i < exec.size()) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(exec, i, cp);
    // A byte that does not decode counts as one byte of the word, so the loop moves on and never
    // splits there.
    if (n == 0) n = 1;
    else if (unitext::is_white_space(cp)) break;
    i += n;
  }
  return exec.substr(0, i);
}

// Here l is the lowered id and d the same with hyphens for spaces. "Visual Studio Code" becomes
// "visual-studio-code" in d and so finds visual-studio-code.desktop. The file name and the command
// may equal either form, the window class only l.
bool entry_matches(const DesktopEntryInfo& e, const std::string& l, const std::string& d) {
  std::string_view stem = e.id;
  if (stem.size() >= 8 && stem.ends_with(".desktop")) stem.remove_suffix(8);
  const std::string file = lower(stem);
  if (file == l || file == d) return true;
  if (!e.wm_class.empty() && lower(e.wm_class) == l) return true;
  std::string_view word = first_word(e.exec);
  if (word.empty()) return false;
  // "/usr/bin/telegram-desktop" is compared as "telegram-desktop".
  if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  const std::string base = lower(word);
  // "env FOO=1 telegram-desktop" yields "env" and is refused, or an id of "env" would take the
  // icon of whichever program is started that way. The file name and class were tested above, so
  // an entry for the launcher itself can still match.
  if (std::ranges::find(kWrappers, base) != kWrappers.end()) return false;
  return base == l || base == d;
}

// True for an empty string, so "steam_app_" alone becomes "steam_icon_".
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string by_pattern(std::string_view t, const std::string& l) {
  const std::string_view v = l;
  // The prefix is ten characters long, so "steam_app_570" leaves "570". With anything but digits
  // after it, as in "steam_app_abc", the id falls through to the end.
  if (v.starts_with("steam_app_") && all_digits(v.substr(10))) return "steam_icon_" + std::string(v.substr(10));
  if (v.starts_with("steam_proton") || v.starts_with("proton-")) return "steam";
  if (v.starts_with("wine-")) return "wine";
  // Tested on t, which keeps its case: "Minecraft 1.20.1" matches, "minecraft-launcher" does not.
  if (t.starts_with("Minecraft")) return "minecraft";
  if (v.starts_with("net.lutris.")) return "lutris";
  if (v.starts_with("jetbrains-")) return std::string(v.substr(10));
  for (std::string_view name : {"discord", "slack", "teams", "zoom"}) {
    if (v.starts_with(name)) return std::string(name);
  }
  if (v.starts_with("soffice.")) return "libreoffice-startcenter";
  // Searched anywhere in the id, as "org.gnome.gcr.Prompter" has the name in its middle.
  if (v.find("polkit") != std::string_view::npos || v.find("gcr.prompter") != std::string_view::npos) {
    return "system-lock-screen";
  }
  return std::string(t);
}

}  // namespace

std::string guess_icon(std::string_view app_id, const std::vector<DesktopEntryInfo>& entries) {
  const std::string_view t = unitext::strip(app_id);
  if (t.empty()) return "image-missing";
  const std::string l = lower(t);
  std::string d = l;
  // Only the plain space is replaced; a tab inside the id stays.
  std::ranges::replace(d, ' ', '-');
  for (const DesktopEntryInfo& e : entries) {
    // A test met by an entry without an icon answers nothing.
    if (!e.icon.empty() && entry_matches(e, l, d)) return e.icon;
  }
  for (const auto& [id, icon] : kKnownIds) {
    if (l == id) return std::string(icon);
  }
  return by_pattern(t, l);
}

}  // namespace accel::apps
