/*
 * Pins the Zed theme's colour code with worked values, from the hex and HSL helpers up through the
 * syntax map, the full dark and light styles, and role lookup with template rendering. Most
 * expectations are exact digits, so a change in rounding, mixing or a default shows up at once.
 * Several style values repeat results from the helper test with an alpha pair added, which helps
 * to trace a failure to its layer. The tests share no state and can run in any order.
 */
#include "accel/theming/zed/colour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "accel/theming/zed/roles.h"
#include "accel/theming/zed/styles.h"
#include "accel/theming/zed/syntax.h"

namespace accel::zed {
namespace {

TEST(ZedColour, Helpers) {
  struct Case {
    std::string in, want;
  } norm[] = {
      {" #AABBCC ", "#aabbcc"}, {"", "#000000"},       {"#12345", "#000000"},  {"1234567", "#123456"},
      {"zzzzzz", "#zzzzzz"},    {"#AABBCCDD", "#aabbcc"}, {"#abc", "#000000"},
      {"#abcd\xc3\xa9", "#abcd\xc3\xa9"},        // the sixth byte ends the character
      {"#abcde\xc3\xa9", "#abcde\xef\xbf\xbd"},  // the sixth byte cuts it
  };
  for (const auto& c : norm) EXPECT_EQ(normalize_hex6(c.in), c.want) << c.in;

  EXPECT_EQ(ha("#AABBCC", "FF"), "#aabbccff");
  EXPECT_EQ(ha("", "80"), "#00000080");

  // Signs take up one of the two places: "+f" is 15 and "-1" is -1, while "zz" is no number and
  // gives 0.
  EXPECT_EQ(channels("+f-1zz"), (Channels{15, -1, 0}));
  // Pairs are cut by bytes, so the two bytes of one accented letter make up the red pair and the
  // others keep their places.
  EXPECT_EQ(channels("\xc3\xa9" "0a0b"), (Channels{0, 10, 11}));
  EXPECT_EQ(channels("1z2z3z"), (Channels{0, 0, 0})) << "a pair is parsed whole";

  // Three-digit shorthand is not expanded; it is too short and reads as black, with all three
  // parts 0.
  const Hsl abc = hex_to_hsl("#abc");
  EXPECT_EQ(abc.h + abc.s + abc.l, 0.0);
  const Hsl upper = hex_to_hsl("#AABBCC"), lower = hex_to_hsl("#aabbcc");
  EXPECT_EQ(upper.h, lower.h);
  EXPECT_EQ(upper.s, lower.s);
  EXPECT_EQ(upper.l, lower.l);

  // The hue wraps to 0.75 and the saturation clamps to 1. Red then lands at half intensity, but
  // 0.75 plus a third falls slightly short in double arithmetic, so it rounds to 127 (7f) and not
  // to 128. Reordering the arithmetic in the conversion can change this digit.
  EXPECT_EQ(hsl_to_hex({-0.25, 2, 0.5}), "#7f00ff");
  EXPECT_EQ(hsl_to_hex({1, 1, 0.5}), "#ff0000");
  // A NaN lightness spreads to all three channels, and each is written as 0.
  EXPECT_EQ(hsl_to_hex({0.5, 1, NAN}), "#000000");
  EXPECT_EQ(hsl_to_hex({INFINITY, 1, 0.5}), "#000000") << "never loops on a hue it cannot bring back";

  // A grey has saturation 0, so the lift gives 0.22, which is below 0.38 and becomes 0.60. With
  // the hue at 0 the result is a red: lightness 0.502 puts the channels at 204 and 52.
  EXPECT_EQ(lift("#808080", 1.3), "#cc3434");
  // Here the lifted saturation passes 1 and is capped, which drives blue to ff.
  EXPECT_EQ(lift("#7aa2f7", 1.3), "#729fff");
  // Lightness goes from 0.706 to 0.494 while hue and saturation stay.
  EXPECT_EQ(scale_l("#9aa5ce", 0.7), "#5265aa");

  const J s = style({{"a", J::string("1")}, {"b", J::null()}, {"a", J::string("2")}});
  // The null value of "b" still counts as a member; only the repeated "a" collapses.
  ASSERT_EQ(s.members().size(), 2u);
  EXPECT_EQ(s.members().at("a").text(), "2");
}

TEST(ZedSyntax, MixesAndBorders) {
  const J dark = build_syntax_map("#7aa2f7", "dark");
  ASSERT_EQ(dark.members().size(), 43u);
  EXPECT_EQ(dark.members().at("keyword").members().at("color").text(), "#978de3ff");
  const J& attribute = dark.members().at("attribute");
  EXPECT_EQ(attribute.members().at("color").text(), "#77a8f0ff");
  EXPECT_EQ(attribute.members().at("font_style").kind(), J::Null);
  EXPECT_EQ(attribute.members().at("font_weight").kind(), J::Null);
  EXPECT_EQ(dark.members().at("emphasis.strong").members().at("font_weight").num(), 700);
  EXPECT_EQ(dark.members().at("link_text").members().at("font_style").text(), "normal");

  EXPECT_EQ(build_syntax_map("#7aa2f7", "light").members().at("attribute").members().at("color").text(), "#6b8dedff");
  EXPECT_EQ(build_syntax_map("#7aa2f7", "Light"), dark) << "only \"light\" selects the light column";
  // "#fff" is too short and mixes as black. Against the keyword colour above, the base channels
  // 122, 162 and 247 add 61, 81 and 123, so the base weighs about half in this entry.
  EXPECT_EQ(build_syntax_map("#fff", "dark").members().at("keyword").members().at("color").text(), "#5a3c68ff");
  const J light = build_syntax_map("#000000", "light");
  EXPECT_EQ(light.members().at("string.regex").members().at("color").text(), "#573713ff");
  EXPECT_EQ(light.members().at("boolean").members().at("color").text(), "#573713ff");
  EXPECT_NE(build_syntax_map("#010101", "light").members().at("function").members().at("color").text(),
            build_syntax_map("#010101", "light").members().at("tag").members().at("color").text());

  J target = J::map({{"border", J::string("old")}, {"text", J::string("t")}});
  apply_border_palette(target, J::map());
  EXPECT_EQ(target.members().at("border").text(), "old");
  // Only a border key that the target already has is replaced: "text" keeps its value although the
  // palette offers one, and no further border keys appear.
  apply_border_palette(target, J::map({{"border", J::string("new")}, {"text", J::string("x")}}));
  EXPECT_EQ(target.members().at("border").text(), "new");
  EXPECT_EQ(target.members().at("text").text(), "t");
  EXPECT_FALSE(target.members().contains("border.variant"));

  const J empty = make_borderless_style(J::map());
  // The two focused borders are set to null even when the input has no members.
  EXPECT_EQ(empty, J::map({{"panel.focused_border", J::null()}, {"pane.focused_border", J::null()}}));
  const J some = make_borderless_style(J::map(
      {{"border", J::string("#1")}, {"scrollbar.thumb.border", J::string("#2")}, {"text", J::string("#3")}}));
  EXPECT_EQ(some.members().at("border").text(), "#00000000");
  EXPECT_EQ(some.members().at("scrollbar.thumb.border").text(), "#00000000");
  EXPECT_EQ(some.members().at("text").text(), "#3");
  // Three members came in and the two focused borders were added; other borders turn transparent
  // but are not removed.
  EXPECT_EQ(some.members().size(), 5u);
}

// For string members only; null members are checked through kind() instead.
std::string at(const J& style, const std::string& key) { return style.members().at(key).text(); }

TEST(ZedStyles, WorkedValues) {
  const Styles e = build_styles({}, {});
  EXPECT_EQ(e.dark.members().size(), 140u);
  EXPECT_EQ(e.light.members().size(), 139u);
  EXPECT_FALSE(e.dark.members().contains("modified"));
  EXPECT_EQ(at(e.dark, "background"), "#1a1b26ff");
  // The digits scale_l gives for #9aa5ce at 0.7 in the helper test, plus an opaque alpha.
  EXPECT_EQ(at(e.dark, "text.placeholder"), "#5265aaff");
  EXPECT_EQ(at(e.dark, "editor.hover_line_number"), "#e6eafbff");
  EXPECT_EQ(at(e.dark, "terminal.ansi.dim_red"), "#a13636ff");
  EXPECT_EQ(at(e.dark, "terminal.ansi.bright_red"), "#e07d81ff");
  EXPECT_EQ(at(e.dark, "editor.active_line.background"), "#24283bbf");
  EXPECT_EQ(at(e.light, "text.placeholder"), "#6c5754ff");
  // Likewise the lift of #7aa2f7 by 1.3 from the helper test.
  EXPECT_EQ(at(e.light, "info"), "#729fffff");
  EXPECT_EQ(at(e.light, "background"), "#f1dedcff");
  EXPECT_EQ(at(e.light, "text"), "#392e2cff");
  EXPECT_EQ(at(e.light, "text.muted"), "#534341ff");
  for (const J* s : {&e.dark, &e.light}) {
    EXPECT_EQ(at(*s, "ghost_element.background"), "#00000000");
    EXPECT_EQ(at(*s, "scrollbar.track.background"), "#00000000");
    EXPECT_EQ(s->members().at("panel.focused_border").kind(), J::Null);
    EXPECT_EQ(s->members().at("pane.focused_border").kind(), J::Null);
  }
  EXPECT_EQ(e.light.members().at("players").items()[0].members().at("selection").text(), "#bcd1ff3d");
  EXPECT_EQ(e.dark.members().at("players").items().size(), 8u);
  EXPECT_EQ(e.light.members().at("players").items().size(), 4u);
  const char* light_surfaces[][2] = {{"surface_container_low", "#edd5d2"}, {"surface_container", "#e9cbc8"},
                                     {"surface_container_high", "#e5c2be"}, {"surface_container_highest", "#e1b9b4"}};
  // The light containers darken as they rise: red goes from ed to e9, e5 and e1, four at a time.
  for (const auto& [role, want] : light_surfaces) EXPECT_EQ(e.palettes.light.at(role), want) << role;
  EXPECT_EQ(e.palettes.dark.at("surface_dim"), "#181923");

  // #808080 is just dark, #818181 light; a light palette's dark theme
  // comes from its inverse surface.
  EXPECT_EQ(at(build_styles({{"surface", "#808080"}}, {}).dark, "background"), "#808080ff");
  EXPECT_EQ(at(build_styles({{"surface", "#818181"}}, {}).light, "background"), "#818181ff");
  EXPECT_EQ(build_styles({{"surface", "#fff8f7"}}, {}).palettes.dark.at("surface_container_low"), "#403537");
  EXPECT_EQ(at(build_styles({{"surface", ""}}, {}).dark, "background"), "#1a1b26ff") << "empty counts as missing";

  const Styles grey = build_styles({{"primary", "#808080"}}, {});
  // The accent keeps the given grey, while "info" goes through the saturation lift and turns red.
  EXPECT_EQ(at(grey.light, "text.accent"), "#808080ff");
  EXPECT_EQ(at(grey.light, "info"), "#cc3434ff");

  // Eight digits are cut to six. A slot without '#' is ignored in favour of the default for its
  // index, and index 16, past the last slot, gives white.
  EXPECT_EQ(term_color({{"term0", "#11223344"}}, 0), "#112233");
  EXPECT_EQ(term_color({{"term3", "f0f0f0"}}, 3), "#f0c674");
  EXPECT_EQ(term_color({}, 3), "#f0c674");
  EXPECT_EQ(term_color({}, 16), "#ffffff");

  const Styles dim = build_styles({{"surface_dim", " #ABCDEF"}}, {});
  // A given surface_dim is trimmed, lower-cased and used for both palettes.
  EXPECT_EQ(dim.palettes.dark.at("surface_dim"), "#abcdef");
  EXPECT_EQ(dim.palettes.light.at("surface_dim"), "#abcdef");
}

TEST(ZedRoles, MapsResolutionAndTemplates) {
  const StringMap sane = sanitize_hex_map({{"a", " #ABCDEF"}, {"b", "red"}, {"c", "#abc"}});
  // The leading blank survives: values are lower-cased but not trimmed, and those that are not
  // six-digit hex are dropped.
  EXPECT_EQ(sane, (StringMap{{"a", " #abcdef"}}));
  const StringMap term = parse_term_map({{"term15", "#111111"}, {"term7", "#222222"}, {"term07", "#333333"},
                                         {"term", "#444444"}, {"term100", "#555555"}, {"Term1", "#666666"},
                                         {"term1a", "#777777"}, {"terminal", "#888888"}});
  // Only lower-case "term" with one or two digits after it is kept, and "term07" stays a separate
  // key from "term7".
  EXPECT_EQ(term, (StringMap{{"term07", "#333333"}, {"term15", "#111111"}, {"term7", "#222222"}}));

  const Palettes blue = build_styles({{"primary", "blue"}}, {}).palettes;
  // "blue" is not hex, so the default primary takes its place.
  EXPECT_EQ(resolve_material_color("primary", "dark", blue), "#7aa2f7");
  Palettes none;
  EXPECT_EQ(resolve_material_color("on_primary", "dark", none), "#c0caf5");
  EXPECT_EQ(resolve_material_color("on_primary", "light", none), "#2a2022");
  const Palettes with_on = build_styles({{"on_surface", "#123456"}}, {}).palettes;
  // on_primary was not given, so the given on_surface answers for it.
  EXPECT_EQ(resolve_material_color("on_primary", "dark", with_on), "#123456");
  EXPECT_EQ(resolve_material_color("inverse_surface", "dark", none), "#7aa2f7");
  EXPECT_EQ(resolve_material_color("surface_bright", "light", none), "#faf4f2");
  EXPECT_EQ(resolve_material_color("primary_fixed_container", "dark", none), "#24283b");
  // Unknown role names still resolve, to the same colour as a missing primary.
  EXPECT_EQ(resolve_material_color("ab", "dark", none), "#7aa2f7");
  EXPECT_EQ(resolve_material_color("primaryContainer", "dark", none), "#7aa2f7");

  auto render = [&](const std::string& text) { return render_template(J::string(text), none).text(); };
  EXPECT_EQ(render("{{colors.primary.dark.hex}}ff"), "#7aa2f7ff");
  for (const char* kept : {"{{colors.primary.dark.rgb}}", "{{colors.Primary.dark.hex}}",
                           "{{ colors.primary.dark.hex }}", "{{colors..dark.hex}}"})
    EXPECT_EQ(render(kept), kept);
  EXPECT_EQ(render("a {{colors.error.dark.hex}} b {{colors.surface.light.hex}} c"), "a #f7768e b #faf4f2 c");
  // The extra brace stays as text, and the match begins at the two braces next to the name.
  EXPECT_EQ(render("{{{colors.error.light.hex}}"), "{#f7768e");
  const J doc = J::map({{"{{colors.primary.dark.hex}}", J::array({J::number(1), J::boolean(true), J::null(),
                                                                 J::string("{{colors.primary.light.hex}}")})}});
  const J out = render_template(doc, none);
  // Keys are not rendered, so the member is still found under its placeholder text; only string
  // values inside change.
  const J& list = out.members().at("{{colors.primary.dark.hex}}");
  EXPECT_EQ(list.items()[0].num(), 1);
  EXPECT_TRUE(list.items()[1].flag());
  EXPECT_EQ(list.items()[2].kind(), J::Null);
  EXPECT_EQ(list.items()[3].text(), "#7aa2f7");
}

}  // namespace
}  // namespace accel::zed
