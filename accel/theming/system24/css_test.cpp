/*
 * Checks the style sheet text against small hand-made inputs and whole golden files. palette_of()
 * loads a fixture palette through the same build_palette() step that the command uses, and the
 * tests then exercise ordering, the light-background rule, rendering and the rewrite of a file on
 * disk. The last test depends on the order of its writes, since later ones start from the file
 * left by earlier ones.
 */
#include "accel/theming/system24/css.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accel/runtime/pyrt/files.h"
#include "tests/testkit/testkit.h"

namespace accel::system24 {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT returns from the function without a value and so cannot be used in
// one that returns a Palette.
Palette palette_of(const std::string& fixture) {
  auto doc = pyrt::json_load(testkit::fixture(fixture).string());
  EXPECT_TRUE(doc);
  auto p = build_palette(*doc);
  EXPECT_TRUE(p) << p.error().message;
  return p ? *p : Palette{};
}

const std::string kUsernameRule =
    ":is([class*=\"username\"], [class*=\"roleColor\"], [class*=\"mention\"])[style*=\"color: rgb(255, 255, 255)\"] "
    "{ color: var(--text-1) !important; }";

TEST(DiscordCss, PaletteBlockInByteOrder) {
  std::string block = palette_block(palette_of("system24/dark-palette.json"));
  // The line start and the colon fence the name, so looking up --active does not stop at
  // --active-2.
  auto at = [&](std::string_view name) { return block.find("\n    " + std::string(name) + ": "); };
  EXPECT_TRUE(block.starts_with(":root, :root:root, body, #app-mount {\n    --accent-1: "));
  EXPECT_TRUE(block.ends_with("    --yellow-5: #b67de0;\n}"));
  EXPECT_LT(at("--accent-5"), at("--accent-new"));
  EXPECT_LT(at("--accent-new"), at("--active"));
  EXPECT_LT(at("--active"), at("--active-2"));
  EXPECT_LT(at("--active-2"), at("--bg-1"));
  // One newline precedes each property and one the closing brace, so 71 means 70 properties.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 71);
}

TEST(DiscordCss, UsernameRuleOnlyOnALightBackground) {
  struct Case {
    std::string surface;
    // The channel sums are 384, 385, 765 and 62; the first two sit on either side of the limit.
    bool rule;
  } cases[] = {{"#808080", false}, {"#818080", true}, {"#ffffff", true}, {"#141218", false}};
  Palette p = palette_of("system24/dark-palette.json");
  for (const auto& c : cases) {
    for (auto& [n, v] : p)
      if (n == "--bg-4") v = c.surface;
    auto roles = discord_roles_css(p);
    ASSERT_TRUE(roles);
    EXPECT_EQ(roles->ends_with("}\n" + kUsernameRule), c.rule) << c.surface;
  }
  for (auto& [n, v] : p)
    if (n == "--bg-4") v = "#14121g";
  auto bad = discord_roles_css(p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid literal for int() with base 16: '1g'");
}

TEST(DiscordCss, RenderingScansOnce) {
  // The palette text carries its own doubled braces and a placeholder, which must come out
  // untouched.
  EXPECT_EQ(render("a {{ b }} {palette_css}|{local_import}{{palette_css}}", "x {{ {local_import} }}", "L\n"),
            "a { b } x {{ {local_import} }}|L\n{palette_css}");
  for (const std::string* t : {&material_template(), &midnight_template(), &tui_template()}) {
    EXPECT_TRUE(t->ends_with("\n"));
    // An empty local import leaves only remote addresses in the sheet, which the https check below
    // relies on.
    std::string out = render(*t, "P", "");
    EXPECT_EQ(out.find("{{"), std::string::npos);
    EXPECT_EQ(out.find("{palette_css}"), std::string::npos);
    EXPECT_NE(out.find("/* Material You Palette - Auto-generated */\nP\n"), std::string::npos);
    // Every address a sheet names is https.
    for (std::size_t at = out.find("url('"); at != std::string::npos; at = out.find("url('", at + 1))
      EXPECT_TRUE(std::string_view(out).substr(at + 5).starts_with("https://")) << out.substr(at, 60);
  }
}

// The three sheets for a dark and a light palette, and the local copy of
// the base theme imported first while it is there.
TEST(DiscordCss, GoldensAndTheLocalCopy) {
  testkit::Sandbox box;
  struct Sheet {
    const char* name;
    const std::string& (*tmpl)();
    const char* local;
  } sheets[] = {{"material", material_template, "system24.local.css"},
                {"midnight", midnight_template, "midnight-discord.local.css"},
                {"tui", tui_template, "system24.local.css"}};
  for (const std::string mode : {"dark", "light"}) {
    auto css = palette_css(palette_of("system24/" + mode + "-palette.json"));
    ASSERT_TRUE(css);
    for (const auto& s : sheets) {
      SCOPED_TRACE(mode + " " + s.name);
      const fs::path out = box.root / (mode + "-" + s.name + ".css");
      ASSERT_TRUE(write_theme(out.string(), s.tmpl(), *css, s.local));
      const std::string golden = testkit::read_file(testkit::fixture("system24/" + mode + "-" + s.name + ".css"));
      EXPECT_EQ(testkit::read_file(out), golden);

      // The sheet already holds the golden text, so the new import line must be what makes
      // write_theme() rewrite it.
      testkit::write_file(box.root / s.local, "/* local */\n");
      ASSERT_TRUE(write_theme(out.string(), s.tmpl(), *css, s.local));
      const std::string with_local = testkit::read_file(out);
      const std::string line = "@import url('" + std::string(s.local) + "');\n@import url('https://";
      EXPECT_NE(with_local.find("\n" + line), std::string::npos);
      // Removing the copy must bring the golden text back. It also clears the way for the tui
      // sheet, which shares system24.local.css with material and expects no copy at its first
      // write.
      fs::remove(box.root / s.local);
      ASSERT_TRUE(write_theme(out.string(), s.tmpl(), *css, s.local));
      EXPECT_EQ(testkit::read_file(out), golden);
    }
  }
}

}  // namespace
}  // namespace accel::system24
