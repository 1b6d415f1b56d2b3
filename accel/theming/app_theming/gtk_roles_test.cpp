/*
 * Checks the role map, the template rendering and the Qt colour lists against values worked out in
 * advance. Each test builds its own map by giving roles a JSON palette and colour words; the
 * template and Qt tests then add or replace entries and feed the map to template_ or qt_roles.
 * Apart from the missing template, which is known by its code, errors are compared by their exact
 * text, so rewording a message breaks these tests.
 */
#include "accel/theming/app_theming/gtk_roles.h"

#include <gtest/gtest.h>

#include "accel/theming/app_theming/gtk_qt.h"
#include "accel/theming/app_theming/test_world.h"

namespace accel::gtk_target {
namespace {

// The parse result is dereferenced without a check, so the text must be valid JSON.
Json parsed(const char* text) { return *jsonvalue::parse(text); }

// An empty answer stands for success, so one comparison covers both outcomes.
std::string error_of(const Result<RoleMap>& r) { return r ? std::string() : r.error().text; }

// The two channel-sum cases sit on either side of a threshold: #770000 sums to 119 and moves 12 up
// and 10 down (0x77 to 0x83 and 0x6d), #780000 sums to 120 and moves 20 both ways (0x78 to 0x8c
// and 0x64). Their zero channels show that darkening stops at 0.
TEST(GtkRoles, PaletteAndWords) {
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    const char* palette;
    std::vector<std::string> words;
    // Only the roles named here are compared; an empty text means the role must exist but stay
    // unset.
    std::vector<std::pair<const char*, const char*>> want;
  } cases[] = {
      {"empty palette: the worked values",
       "{}",
       none,
       {{"BG", "#1e1e2e"},
        {"FG", "#cdd6f4"},
        {"PRIMARY", "#cba6f7"},
        {"SURFACE_DIM", "#141424"},
        {"SURFACE_CONTAINER", "#2b2b3b"},
        {"SURFACE_CONTAINER_HIGH", "#353545"},
        {"PRIMARY_CONTAINER", "#b18cdd"},
        {"BG_ALT", "#2a2a3a"},
        {"BG_DARK", "#141424"},
        {"ROW_HOVER_BG", "#3E3A52"},
        {"ROW_ACTIVE_BG", "#504965"},
        {"KDE_SELECTION_BG", "#62577B"},
        {"bg_rgb", "30,30,46"},
        {"APP_SELECTION", ""},
        {"APP_SELECTION_HOVER", ""},
        {"APP_ON_SELECTION", ""},
        {"APP_SUCCESS", ""},
        {"APP_WARNING", ""},
        {"APP_ERROR", ""}}},
      {"first candidate empty decides", R"({"app_background": "", "background": "#102030"})", none,
       {{"BG", "#1e1e2e"}}},
      {"first candidate too short decides", R"({"app_background": "#1e1e2", "background": "#102030"})", none,
       {{"BG", "#1e1e2e"}}},
      {"null skipped", R"({"app_background": null, "background": "#102030"})", none, {{"BG", "#102030"}}},
      {"a number ends the search", R"({"app_background": 5, "background": "#102030"})", none,
       {{"BG", "#1e1e2e"}}},
      {"upper case kept, shades lower", R"({"background": "#ABCDEF"})", none,
       {{"BG", "#ABCDEF"}, {"SURFACE_DIM", "#a1c3e5"}, {"window_bg_rgb", "171,205,239"}}},
      {"channel sum 119", R"({"background": "#770000"})", none, {{"BG_ALT", "#830c0c"}, {"BG_DARK", "#6d0000"}}},
      {"channel sum 120", R"({"background": "#780000"})", none, {{"BG_ALT", "#8c1414"}, {"BG_DARK", "#640000"}}},
      // 25 * 18 / 100 = 4.5 exactly: halves go up.
      {"blend half rounds up", R"({"surface_container_high": "#000000", "primary": "#191919"})", none,
       {{"ROW_ACTIVE_BG", "#050505"}}},
      {"one empty word flattens the containers",
       R"({"surface": "#101010", "surface_dim": "#202020", "surface_container": "#303030"})",
       {""},
       {{"SURFACE_CONTAINER", "#101010"},
        {"SURFACE_CONTAINER_HIGH", "#101010"},
        {"SURFACE_CONTAINER_HIGHEST", "#101010"},
        {"SURFACE_CONTAINER_LOW", "#202020"},
        {"OUTLINE_VARIANT", "#202020"},
        {"BG", "#1e1e2e"}}},
      {"words override in order", "{}", {"#101010", "", "#AbCdEf"},
       {{"BG", "#101010"}, {"FG", "#cdd6f4"}, {"PRIMARY", "#AbCdEf"}, {"SURFACE", "#1e1e2e"}}},
      {"app_selection wins the rows", R"({"app_selection": "#123456"})", none,
       {{"ROW_ACTIVE_BG", "#123456"}, {"KDE_DECORATION_HOVER", "#123456"}, {"KDE_SELECTION_BG", "#123456"}}},
      {"a list is no palette", R"(["#ffffff"])", none, {{"BG", "#1e1e2e"}, {"APP_SELECTION", ""}}},
  };
  for (const auto& c : cases) {
    auto map = roles(parsed(c.palette), c.words);
    ASSERT_TRUE(map) << c.name << ": " << map.error().text;
    // The count holds for a sparse palette too, because roles without a colour are still entered
    // with an empty text.
    EXPECT_EQ(map->entries().size(), 92u) << c.name;
    for (const auto& [role, value] : c.want) {
      // get answers empty for a missing role as well, so without this check an absent
      // APP_SELECTION would pass for an unset one.
      EXPECT_TRUE(map->has(role)) << c.name << ": " << role;
      EXPECT_EQ(map->get(role), value) << c.name << ": " << role;
    }
  }
}

TEST(GtkRoles, OnlyThePaletteOnlyRolesMayBeEmpty) {
  auto map = roles(parsed("{}"), {});
  ASSERT_TRUE(map);
  const std::set<std::string> may = {"APP_SELECTION", "APP_SELECTION_HOVER", "APP_ON_SELECTION",
                                     "APP_SUCCESS",   "APP_WARNING",         "APP_ERROR"};
  for (const auto& [role, value] : map->entries()) {
    if (may.contains(role)) continue;
    EXPECT_FALSE(value.empty()) << role;
  }
  // Three fixed positions pin the order; a role inserted ahead of index 32 would shift
  // SECONDARY_CONTAINER.
  EXPECT_EQ(map->entries().front().first, "BG");
  EXPECT_EQ(map->entries()[32].first, "SECONDARY_CONTAINER");
  EXPECT_EQ(map->entries().back().first, "decoration_focus_rgb");
}

TEST(GtkRoles, WordErrors) {
  // Empty words count towards the limit: nine of them fail, eight pass.
  EXPECT_EQ(error_of(roles(parsed("{}"), std::vector<std::string>(9))), "too many GTK colour arguments");
  EXPECT_EQ(error_of(roles(parsed("{}"), std::vector<std::string>(8))), "");
  // The length is right here, but the last digit is not hexadecimal. The case after it shows that
  // an empty word does not end the checking of later ones.
  EXPECT_EQ(error_of(roles(parsed("{}"), {"#12345g"})), "invalid colour for value");
  EXPECT_EQ(error_of(roles(parsed("{}"), {"", "red"})), "invalid colour for value");
}

TEST(GtkRoles, Templates) {
  app_theming::ThemingWorld w;
  auto map = *roles(parsed("{}"), {});
  // A template field can name any entry of the map, not just a colour.
  map.set("icon_theme", "Papirus-Dark");
  testkit::write_file(w.colors / "templates/good.css", "a { color: ${BG}; } /* ${icon_theme} */ $x {}\n");
  testkit::write_file(w.colors / "templates/typo.css", "a { color: ${BGX}; }\n");
  testkit::write_file(w.colors / "templates/open.css", "a { color: ${BG ;\n");
  auto good = template_(w.colors.string(), "good.css", map);
  ASSERT_TRUE(good) << good.error().text;
  EXPECT_EQ(*good, "a { color: #1e1e2e; } /* Papirus-Dark */ $x {}\n");
  EXPECT_EQ(template_(w.colors.string(), "typo.css", map).error().text, "unresolved template field BGX");
  EXPECT_EQ(template_(w.colors.string(), "open.css", map).error().text, "unterminated template field");
  auto missing = template_(w.colors.string(), "none.css", map);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

// At the last item comma is npos, and substr cuts the oversized count at the end of the string:
// "a, b" gives "a" from 0 up to 1, then "b" from 3. An empty list gives one empty item.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    std::size_t comma = list.find(", ", at);
    out.push_back(list.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  return out;
}

TEST(GtkQt, ButtonShadesAndTheDisabledList) {
  auto map = *roles(parsed("{}"), {});
  // With each channel at 128, slots 2 to 5 must be 192, 160, 85 and 102: one and a half times, one
  // and a quarter times, two thirds and four fifths of it, fractions dropped.
  map.set("KDE_BUTTON_BG", "#808080");
  auto normal = split(qt_roles(map, false));
  ASSERT_EQ(normal.size(), 22u);
  EXPECT_EQ(normal[1], "#ff808080");
  EXPECT_EQ(normal[2], "#ffc0c0c0");
  EXPECT_EQ(normal[3], "#ffa0a0a0");
  EXPECT_EQ(normal[4], "#ff555555");
  EXPECT_EQ(normal[5], "#ff666666");
  EXPECT_EQ(normal[11], "#ff000000");

  // From white the lighter shades must stay at 255 instead of overflowing, and the darker ones
  // come to 170 and 204. Upper case input must come out in lower case.
  map.set("KDE_BUTTON_BG", "#FFFFFF");
  map.set("FG", "#ABCDEF");
  normal = split(qt_roles(map, false));
  EXPECT_EQ(normal[1], "#ffffffff");
  EXPECT_EQ(normal[2], "#ffffffff");
  EXPECT_EQ(normal[3], "#ffffffff");
  EXPECT_EQ(normal[4], "#ffaaaaaa");
  EXPECT_EQ(normal[5], "#ffcccccc");
  EXPECT_EQ(normal[0], "#ffabcdef");

  auto disabled = split(qt_roles(map, true));
  ASSERT_EQ(disabled.size(), 22u);
  // Collecting the positions catches a slot that wrongly differs as well as one that wrongly stays
  // the same.
  std::set<std::size_t> differ;
  for (std::size_t i = 0; i < 22; ++i)
    if (normal[i] != disabled[i]) differ.insert(i);
  EXPECT_EQ(differ, (std::set<std::size_t>{0, 6, 7, 8, 12, 13, 14, 15, 19, 21}));
  // split would leave a line feed inside an item, so the raw text is searched.
  EXPECT_EQ(qt_roles(map, false).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace accel::gtk_target
