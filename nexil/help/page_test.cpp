/*
 * Checks the help renderer by comparing whole plain pages and by looking for single escape
 * sequences in coloured ones. A small tree built by hand feeds the layout tests, and a scheme
 * fixed to the dark choices keeps the colours independent of the terminal. The palette test works
 * on files in a sandbox and on environment variables, which are state shared by the whole process.
 */
#include "nexil/help/page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "nexil/ui/theme.h"
#include "tests/testkit/testkit.h"

namespace nexil::help {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

HelpNode node(std::string use, std::string shortText, std::string group = "") {
  HelpNode n;
  n.use = std::move(use);
  n.shortText = std::move(shortText);
  n.group = std::move(group);
  return n;
}

// Holds one case for each layout rule: a group without members, a hidden child at both levels, a
// command outside the groups, an alias, flags with and without a letter, and a description long
// enough to wrap at 50 columns.
HelpNode sample() {
  HelpNode root = node("tool", "Short");
  root.longText = "Line one.\nLine two.";
  root.example = "# comment\ntool sub go -f \"x y\"";
  root.groups = {{"g", "Group one"}, {"empty", "Nobody here"}};
  HelpNode sub = node("sub", "A sub-command", "g");
  sub.aliases = {"s"};
  sub.children.push_back(node("go <thing>", "Go there, and keep going for as long as the road goes on and on"));
  sub.children.push_back(node("gone", "Hidden"));
  // The flag is set after the push because push_back stores a node of its own, and back() reaches
  // that one.
  sub.children.back().hidden = true;
  root.children.push_back(std::move(sub));
  root.children.push_back(node("hid", "Hidden", "g"));
  root.children.back().hidden = true;
  root.children.push_back(node("loose", "Loose one"));
  root.flags.push_back({"flag", 'f', "A flag", true});
  root.flags.push_back({"switch", 0, "A switch", false});
  return root;
}

ColorScheme scheme() {
  return defaultColorScheme([](ui::Color, ui::Color dark) { return dark; });
}

TEST(HelpPage, PlainLayout) {
  HelpNode root = sample();
  // The widest name is `-f --flag string` with 16 columns, so descriptions start 19 columns after
  // the 4-blank indent in all three sections. `Nobody here` and `hid` must not appear.
  EXPECT_EQ(helpPage(findHelpNode(root, {}), scheme(), ui::Profile::NoTTY, 100),
            "\n"
            "  Line one.\n"
            "  Line two.\n"
            "\n"
            "  USAGE\n"
            "\n"
            "    tool [command] [--flags]\n"
            "\n"
            "  EXAMPLES\n"
            "\n"
            "    # comment\n"
            "    tool sub go -f \"x y\"\n"
            "\n"
            "  GROUP ONE\n"
            "\n"
            "    sub                A sub-command\n"
            "\n"
            "  ADDITIONAL COMMANDS\n"
            "\n"
            "    loose              Loose one\n"
            "\n"
            "  FLAGS\n"
            "\n"
            "    -f --flag string   A flag\n"
            "       --switch        A switch\n"
            "    -h --help          Help for tool\n"
            "\n");

  // A sub-command's page: its own path, aliases, no groups, and the
  // descriptions wrapped to the width under their column.
  V words = {"s"};
  // The word is the alias `s`, yet usage and help flag must show the name `sub`. `go <thing>` has
  // 10 columns, so the description column is 13 and 50 - 4 - 13 = 33 columns are left: the first
  // line ends at 31, as the next word would make it 36.
  EXPECT_EQ(helpPage(findHelpNode(root, words), scheme(), ui::Profile::NoTTY, 50),
            "\n"
            "  A sub-command\n"
            "\n"
            "  USAGE\n"
            "\n"
            "    tool sub [command] [--flags]\n"
            "\n"
            "  ALIASES\n"
            "\n"
            "    sub, s\n"
            "\n"
            "  COMMANDS\n"
            "\n"
            "    go <thing>   Go there, and keep going for as\n"
            "                 long as the road goes on and on\n"
            "\n"
            "  FLAGS\n"
            "\n"
            "    -h --help    Help for sub\n"
            "\n");
}

TEST(HelpPage, ControlCharactersAreShownNotObeyed) {
  HelpNode root = node("tool", "Short");
  root.children.push_back(node("evil", "red \x1b[31mtext\r over"));
  std::string page = helpPage(findHelpNode(root, {}), scheme(), ui::Profile::NoTTY, 100);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find('\r'), std::string::npos);
  // The escape byte and the carriage return each become U+FFFD, while the harmless rest of the
  // sequence, `[31m`, stays as text. `-h --help` sets the column to 9 + 3 = 12, which leaves 8
  // blanks after `evil`.
  EXPECT_NE(page.find("    evil        red \xef\xbf\xbd[31mtext\xef\xbf\xbd over\n"), std::string::npos) << page;
}

TEST(HelpPage, ColoursOnlyWhereTheyShow) {
  HelpNode root = sample();
  ColorScheme s = scheme();
  // 48;2 starts a true-colour background and 38;2 a foreground in the terminal's colour sequences,
  // so the tests below look for these numbers.
  std::string rgb = fmt::format("48;2;{};{};{}", s.Codeblock.r, s.Codeblock.g, s.Codeblock.b);
  std::string title = fmt::format("1;38;2;{};{};{}mUSAGE", s.Title.r, s.Title.g, s.Title.b);
  std::string color = helpPage(findHelpNode(root, {}), s, ui::Profile::TrueColor, 100);
  EXPECT_NE(color.find(rgb), std::string::npos);
  EXPECT_NE(color.find(title), std::string::npos);
  std::string attrs = helpPage(findHelpNode(root, {}), s, ui::Profile::Ascii, 100);
  EXPECT_EQ(attrs.find("48;"), std::string::npos);
  EXPECT_EQ(attrs.find("38;"), std::string::npos);
  // Bold is an attribute and not a colour, so the Ascii profile keeps it while dropping both kinds
  // of colour.
  EXPECT_NE(attrs.find("\x1b[1mUSAGE"), std::string::npos);
}

TEST(HelpPage, Schemes) {
  ui::GeneratedPalette p;
  // Each palette entry gets its own red value, so a field filled from the wrong entry shows up in
  // the comparison.
  auto c = [](int i) { return ui::Color::RGB(static_cast<std::uint8_t>(i), 0, 0); };
  p.Primary = c(1), p.OnError = c(2), p.Error = c(3), p.OnSurface = c(4), p.OnSurfaceVariant = c(5);
  p.Outline = c(6), p.OutlineVariant = c(7), p.SurfaceContainer = c(8);
  for (int i = 0; i < 16; ++i) p.Terminal[static_cast<size_t>(i)] = c(100 + i);
  bool asked = false;
  ColorScheme s = colorScheme(
      [&](ui::Color l, ui::Color) {
        asked = true;
        return l;
      },
      &p);
  EXPECT_FALSE(asked);
  // The values follow the declaration order of ColorScheme. Terminal entries start at 100, so 114,
  // 113 and 110 are entries 14, 13 and 10, for flags, commands and quoted strings.
  EXPECT_EQ(s, (ColorScheme{c(4), c(1), c(5), c(8), c(1), c(6), c(6), c(114), c(6), c(113), c(110), c(4), c(5), c(7),
                            c(2), c(3), c(3)}));

  // Without a palette the renderer's own colours follow the background.
  ColorScheme light = colorScheme([](ui::Color l, ui::Color) { return l; }, nullptr);
  ColorScheme dark = colorScheme([](ui::Color, ui::Color d) { return d; }, nullptr);
  EXPECT_EQ(light.Base, ui::Stock(false).Text);
  EXPECT_EQ(dark.Base, ui::Stock(true).Text);
  EXPECT_EQ(dark.Description, ui::Stock(true).Muted);
  EXPECT_NE(light.Codeblock, dark.Codeblock);
}

TEST(HelpPage, PaletteOnlyWhenCompleteAndNotRefused) {
  testkit::Sandbox box;
  fs::path gen = box.state / "quickshell/user/generated";
  std::string colors = "{";
  for (const char* key :
       {"primary", "on_primary", "secondary", "tertiary", "error", "on_error", "success", "on_surface",
        "on_surface_variant", "outline", "outline_variant", "surface", "surface_container"}) {
    colors += fmt::format("\"{}\": \"#102030\", ", key);
  }
  // Each key above leaves a comma behind it; this last member makes the text valid JSON.
  colors += "\"x\": 1}";
  std::string terminal = "{";
  // Entry i is the blue value i in two hex digits, so term14 is #00000e and must be read back as
  // RGB(0, 0, 14).
  for (int i = 0; i < 16; ++i) terminal += fmt::format("{}\"term{}\": \"#0000{:02x}\"", i ? ", " : "", i, i);
  terminal += "}";
  testkit::write_file(gen / "colors.json", colors);
  testkit::write_file(gen / "terminal.json", terminal);
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  std::string oldState = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
  setenv("XDG_STATE_HOME", box.state.c_str(), 1);
  unsetenv("NEXIL_CHARM_COLORS");
  auto p = helpPalette();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Terminal[14], ui::Color::RGB(0, 0, 14));
  setenv("NEXIL_CHARM_COLORS", "1", 1);
  EXPECT_FALSE(helpPalette().has_value());
  // Set but empty counts the same as unset, so the palette is back.
  setenv("NEXIL_CHARM_COLORS", "", 1);
  EXPECT_TRUE(helpPalette().has_value());
  // With the terminal colours gone the palette is incomplete, and the remaining colors.json is not
  // enough.
  fs::remove(gen / "terminal.json");
  EXPECT_FALSE(helpPalette().has_value());
  unsetenv("NEXIL_CHARM_COLORS");
  if (oldState.empty()) {
    unsetenv("XDG_STATE_HOME");
  } else {
    setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  }
}

TEST(HelpPage, ErrorBlock) {
  ColorScheme s = scheme();
  // Two blanks of indent and one of the badge's padding make the three before ERROR.
  EXPECT_EQ(errorText("it broke", s, ui::Profile::NoTTY), "\n   ERROR \n\n  it broke\n\n");
  std::string colour = errorText("it broke", s, ui::Profile::TrueColor);
  EXPECT_NE(colour.find(fmt::format("48;2;{};{};{}", s.ErrorHeaderBackground.r, s.ErrorHeaderBackground.g,
                                    s.ErrorHeaderBackground.b)),
            std::string::npos);
}

}  // namespace
}  // namespace nexil::help
