/*
 * Checks guess_icon with tables of ids and wanted icon names, once with a list of desktop entries
 * and once with none. The first test shows which entry wins and when the table takes over; the
 * second reaches the table, the patterns and the fallback directly. Rows within a test share the
 * same entries, so a new entry can change the answer of an older row.
 */
#include "accel/session/apps/guess_icon.h"

#include <gtest/gtest.h>

namespace accel::apps {
namespace {

// The name is copied from e.id because the parameter has already been moved from. An empty class
// or command takes no part in matching.
DesktopEntryInfo entry(std::string id, std::string icon, std::string wm_class = "", std::string exec = "") {
  DesktopEntryInfo e;
  e.id = std::move(id);
  e.name = e.id;
  e.icon = std::move(icon);
  e.wm_class = std::move(wm_class);
  e.exec = std::move(exec);
  return e;
}

TEST(GuessIcon, FromTheEntriesFirst) {
  // Order matters here, since the first match with an icon wins: iconless.desktop must stand
  // before tg.desktop to show that a match without an icon is passed over. The wrapped and python
  // entries name known programs behind a launcher, so "spotify-launcher" must still get its icon
  // from the table.
  const std::vector<DesktopEntryInfo> entries = {
      entry("firefox.desktop", "firefox-icon"),
      entry("visual-studio-code.desktop", "vsc-by-file"),
      entry("iconless.desktop", "", "Telegram"),
      entry("tg.desktop", "telegram-by-class", "telegram"),
      entry("wrapped.desktop", "by-env", "", "env FOO=1 telegram-desktop"),
      entry("python.desktop", "by-python", "", "/usr/bin/python3 -m spotify-launcher"),
      entry("tgd.desktop", "telegram-by-command", "", "/usr/bin/telegram-desktop --x"),
      entry("spaced.desktop", "class-not-dashed", "my app"),
      entry("foot.desktop", "foot-entry"),
  };
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"firefox", "firefox-icon"},
      {"  Firefox\t", "firefox-icon"},
      {"Visual Studio Code", "vsc-by-file"},
      // The class matches an entry without an icon first, then one with.
      {"TELEGRAM", "telegram-by-class"},
      // env never matches by command; the real command does.
      {"telegram-desktop", "telegram-by-command"},
      {"spotify-launcher", "spotify"},
      // The class is compared with the lower case alone, not the dashed form.
      {"my app", "class-not-dashed"},
      {"my-app", "my-app"},
      // Entries answer before the table.
      {"foot", "foot-entry"},
      {"footclient", "foot"},
  };
  // The id is printed on failure, and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(guess_icon(c.id, entries), c.want) << c.id;
}

// Neighbouring rows show where one rule ends and the next begins.
// "polkit-gnome-authentication-agent-1" is a table key and gives "dialog-password", while the mate
// one is not and falls to the polkit pattern. "jetbrains-idea-ce" is likewise answered by the
// table with "idea", before the prefix could be cut to leave "idea-ce".
TEST(GuessIcon, TableAndPatternsWithoutEntries) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"   ", "image-missing"},
      {"", "image-missing"},
      {"code", "visual-studio-code"},
      {"Code", "visual-studio-code"},
      {"alacritty", "Alacritty"},
      {"zoom", "Zoom"},
      {"zoom-client", "zoom"},
      {"zed", "dev.zed.Zed"},
      {"wezterm-gui", "org.wezfurlong.wezterm"},
      {"com.github.th-ch.youtube-music", "youtube-music"},
      {"org.telegram.desktop", "telegram"},
      {"steam_app_570", "steam_icon_570"},
      {"steam_app_1091500", "steam_icon_1091500"},
      {"steam_app_", "steam_icon_"},
      {"steam_app_abc", "steam_app_abc"},
      {"steam_proton", "steam"},
      {"proton-experimental", "steam"},
      {"wine-notepad", "wine"},
      {"Minecraft 1.20.1", "minecraft"},
      {"minecraft-launcher", "minecraft-launcher"},
      {"net.lutris.Lutris", "lutris"},
      {"jetbrains-pycharm", "pycharm"},
      {"jetbrains-", ""},
      {"jetbrains-idea-ce", "idea"},
      {"Discord", "discord"},
      {"Slack", "slack"},
      {"teams-insiders", "teams"},
      {"soffice.bin", "libreoffice-startcenter"},
      {"polkit-mate-authentication-agent-1", "system-lock-screen"},
      {"polkit-gnome-authentication-agent-1", "dialog-password"},
      {"org.gnome.gcr.Prompter", "system-lock-screen"},
      {"MyApp", "MyApp"},
      {"  MyApp  ", "MyApp"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_icon(c.id, {}), c.want) << c.id;
}

}  // namespace
}  // namespace accel::apps
