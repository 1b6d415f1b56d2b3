/*
 * Runs icon_theme_for_mode against icon folders built for each row of one table. A row lists the
 * themes to install and where, and the environment is pointed at a sandbox so that the machine's
 * own themes cannot change the answer. Each row checks one returned name.
 */
#include "accel/session/apps/icon_theme.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace accel::apps {
namespace {

namespace fs = std::filesystem;

// Several rows differ in one detail only. With "Papirus-Dark" in the user folder and
// "Papirus-dark" in the system one, the lower-case name wins although its folder is searched
// later.
TEST(IconThemeForMode, SiblingsByMode) {
  struct Case {
    const char* name;
    const char* theme;
    const char* mode;
    std::vector<std::string> installed;  // <dir>/<theme>: "sys", "user" or "home"
    const char* want;
  } cases[] = {
      {"Papirus dark: the capital sibling", "Papirus", "dark", {"sys/Papirus-Dark"}, "Papirus-Dark"},
      {"lower-case sibling first", "Papirus", "dark", {"sys/Papirus-Dark", "sys/Papirus-dark"}, "Papirus-dark"},
      {"candidate before directory", "Papirus", "dark", {"user/Papirus-Dark", "sys/Papirus-dark"}, "Papirus-dark"},
      {"a dark theme in dark mode", "Papirus-Dark", "dark", {}, "Papirus-Dark"},
      {"a dark theme in light mode", "Papirus-Dark", "light", {"sys/Papirus", "sys/Papirus-Light"}, "Papirus"},
      {"only the Light sibling", "Papirus-Dark", "light", {"home/Papirus-Light"}, "Papirus-Light"},
      {"light variant to its base", "Adwaita-light", "dark", {"sys/Adwaita"}, "Adwaita"},
      {"no variant in light mode", "Breeze", "light", {"sys/Breeze-Light"}, "Breeze"},
      {"Dark is light mode", "Papirus-Dark", "Dark", {"sys/Papirus"}, "Papirus"},
      {"empty mode is light mode", "Papirus", "", {"sys/Papirus-dark"}, "Papirus"},
      {"a folder without index.theme", "Papirus", "dark", {"sys/Papirus-Dark/"}, "Papirus"},
      {"spaces only", " \t ", "dark", {}, ""},
      {"trimmed when none is installed", "  WhiteSur\u3000", "dark", {}, "WhiteSur"},
      {"trimmed before the variant", " Papirus ", "dark", {"sys/Papirus-Dark"}, "Papirus-Dark"},
      {"all capitals is no variant", "Papirus-DARK", "light", {"sys/Papirus"}, "Papirus-DARK"},
  };
  for (const auto& c : cases) {
    // Made inside the loop, since some rows need a theme to be absent that an earlier row
    // installed.
    testkit::Sandbox box;
    testkit::ScopedEnv env;
    env.set("HOME", box.home.c_str());
    env.set("XDG_DATA_HOME", box.data.c_str());
    // The first folder in the list is not created here, so the search must get past a missing one
    // to reach "sys".
    env.set("XDG_DATA_DIRS", (box.root / "none").string().append("::").append((box.root / "sys").string()).c_str());
    for (const auto& i : c.installed) {
      // "sys/Papirus-Dark/" splits at its first slash into "sys" and "Papirus-Dark/", so the
      // closing slash survives for the test below.
      std::string where = i.substr(0, i.find('/'));
      std::string theme = i.substr(i.find('/') + 1);
      fs::path base = where == "sys" ? box.root / "sys/icons" : where == "user" ? box.data / "icons" : box.home / ".icons";
      if (theme.ends_with('/')) {
        // Makes index.theme itself a folder: the path exists but is no regular file, so the theme
        // must not count as installed.
        fs::create_directories(base / theme / "index.theme");
      } else {
        testkit::write_file(base / theme / "index.theme", "[Icon Theme]\n");
      }
    }
    EXPECT_EQ(icon_theme_for_mode(c.theme, c.mode), c.want) << c.name;
  }
}

}  // namespace
}  // namespace accel::apps
