/*
 * Checks generate_colors from the outside: the map built from two empty inputs is the dark
 * reference, and the other cases set a few roles or slots and compare the result with literals or
 * with that reference. The background role decides between dark and light values, while the
 * surface, the text roles and the terminal slots move keys of their own. Both kinds carry the same
 * key set, so a key added to the generator also changes the expected count of 306.
 */
#include "accel/theming/vscode/workbench.h"

#include <gtest/gtest.h>

#include <string>

#include "accel/theming/vscode/colour.h"

namespace accel::vscode {
namespace {

using gotheme::StringMap;

// The map iterates in key order, so two maps with the same keys give the same string whatever
// their values are.
std::string key_set(const StringMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "\n";
  return out;
}

TEST(VscodeWorkbench, TheDefaultsMakeADarkMap) {
  const StringMap m = generate_colors({}, {});
  EXPECT_EQ(m.size(), 306u);
  const std::pair<std::string, std::string> want[] = {
      {"editor.background", "#080809"},      {"terminal.background", "#080809"},
      {"foreground", "#e3dfd9"},             {"terminal.foreground", "#e3dfd9"},
      {"terminal.ansiBlack", "#5c5862"},     {"terminal.ansiRed", "#ffb4ab"},
      {"terminal.ansiBrightRed", "#ffb4ab"}, {"selection.background", "#d4b79660"},
      {"input.border", "#00000000"},         {"widget.shadow", "#00000060"},
      {"scrollbar.shadow", "#00000040"},     {"panel.border", "#00000000"},
      {"terminal.ansiBrightBlack", "#3a363e"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(m.at(k), v) << k;
  // The first and last keys in sorted order catch a stray key that sorts outside the expected
  // range.
  EXPECT_EQ(m.begin()->first, "activityBar.activeBackground");
  EXPECT_EQ(m.rbegin()->first, "window.inactiveBorder");
  // A present empty value is a missing one.
  EXPECT_EQ(generate_colors({{"background", ""}, {"primary", ""}}, {{"term1", ""}}), m);
}

TEST(VscodeWorkbench, TheBackgroundDecidesTheKind) {
  const StringMap dark = generate_colors({}, {});
  struct Case {
    std::string background;
    bool light;
  } cases[] = {{"#7f7f7f", false}, {"#808080", true}, {"#ff0000", true}, {"white", false}, {"#fafafa", true}};
  // #7f7f7f and #808080 are neighbours on either side of the limit. Red is light although its
  // channels average only 85, so a plain mean would fail here; the name "white" is not read as a
  // colour and stays dark.
  for (const Case& c : cases) {
    const StringMap m = generate_colors({{"background", c.background}}, {});
    EXPECT_EQ(m.at("panel.border"), c.light ? "#3a363e" : "#00000000") << c.background;
    EXPECT_EQ(key_set(m), key_set(dark)) << c.background;
    // The document's type comes from the complementary test.
    EXPECT_EQ(is_dark_theme({{"background", c.background}}), !c.light) << c.background;
  }
}

TEST(VscodeWorkbench, ALightPaletteReplacesFourteenValues) {
  const StringMap dark = generate_colors({}, {});
  const StringMap light = generate_colors({{"background", "#fafafa"}}, {});
  const std::string placeholder = with_contrast("#c4bfb8", "#fafafa", false);
  // The expected placeholder comes from with_contrast itself, so the ratio is checked separately;
  // otherwise the comparison below would accept whatever that helper returned.
  EXPECT_GE(contrast_ratio(placeholder, "#fafafa"), 4.5);
  const std::pair<std::string, std::string> want[] = {
      {"panel.border", "#3a363e"},
      {"sideBar.border", "#3a363e"},
      {"editorGroup.border", "#3a363e"},
      {"editorGroupHeader.tabsBorder", "#3a363e"},
      {"tab.border", "#3a363e"},
      {"activityBar.border", "#3a363e"},
      {"statusBar.border", "#3a363e"},
      {"titleBar.border", "#3a363e"},
      {"input.border", "#5c5862"},
      {"dropdown.border", "#5c5862"},
      {"checkbox.border", "#5c5862"},
      {"input.placeholderForeground", placeholder},
      {"editor.selectionBackground", "#d4b79640"},
      {"editor.inactiveSelectionBackground", "#d4b79622"},
  };
  StringMap replaced;
  for (const auto& [k, v] : want) {
    EXPECT_EQ(light.at(k), v) << k;
    replaced.insert({k, v});
  }
  // A map holds one entry per key, so a size of 14 also proves that the table above names no key
  // twice.
  EXPECT_EQ(replaced.size(), 14u);
  EXPECT_EQ(light.size(), 306u);
  // Everything else is the dark value, or the background itself; the
  // surfaces follow `surface`, not the background.
  for (const auto& [k, v] : light) {
    if (replaced.contains(k)) continue;
    EXPECT_TRUE(v == dark.at(k) || (v == "#fafafa" && dark.at(k) == "#080809")) << k << " " << v;
  }
  EXPECT_EQ(light.at("activityBar.background"), "#080809");
  EXPECT_EQ(light.at("terminal.background"), "#080809");
}

TEST(VscodeWorkbench, ValuesFollowTheirRules) {
  // The alpha pair is appended whatever the role holds.
  EXPECT_EQ(generate_colors({{"primary", "#d4b796ff"}}, {}).at("selection.background"), "#d4b796ff60");
  // Without slots the ANSI colours come from the roles; slots win when given.
  const StringMap roles = generate_colors({{"error", "#aa0000"}, {"surface", "#010203"}, {"on_surface", "#fefefe"}}, {});
  // One `error` role fills both the normal and the bright red.
  EXPECT_EQ(roles.at("terminal.ansiRed"), "#aa0000");
  EXPECT_EQ(roles.at("terminal.ansiBrightRed"), "#aa0000");
  EXPECT_EQ(roles.at("terminal.background"), "#010203");
  EXPECT_EQ(roles.at("terminal.foreground"), "#fefefe");
  // term0 becomes the terminal background and term15 its foreground, ahead of the surface roles
  // used above.
  const StringMap slots = generate_colors({}, {{"term0", "#111111"}, {"term1", "#222222"}, {"term15", "#333333"}});
  EXPECT_EQ(slots.at("terminal.background"), "#111111");
  EXPECT_EQ(slots.at("terminal.ansiRed"), "#222222");
  EXPECT_EQ(slots.at("terminal.foreground"), "#333333");
  EXPECT_EQ(slots.at("terminal.ansiBlack"), "#5c5862");  // `outline`, never term0
  // on_background follows on_surface unless given.
  EXPECT_EQ(generate_colors({{"on_surface", "#123123"}}, {}).at("foreground"), "#123123");
  EXPECT_EQ(generate_colors({{"on_surface", "#123123"}, {"on_background", "#321321"}}, {}).at("foreground"),
            "#321321");
}

}  // namespace
}  // namespace accel::vscode
