// `material-colors --render-templates` and `--kozra-roles` as a whole
// program: templates listed in templates.json or config.toml rendered to
// their destinations, the messages on standard error, the outputs it must
// not touch, and a roles file carried into the palette files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs material-colors with a directory of templates or a roles file and checks what reaches the
// disk and standard error. A test writes templates and a list into the fixture's directory, runs
// the program, then compares the rendered files with colours read from the SCSS or metadata of
// that same run, so no generated colour is fixed in the test. Several outputs are traps: a user's
// file, a symlink and the run's own palette file, which a template must leave alone or replace in
// a set way.
struct MaterialTemplates : ::testing::Test {
  Sandbox box;
  fs::path dir = box.config / "nexil/user/generated-templates";
  fs::path out = box.root / "out";

  // Creates just the inputs' directory. The list files are left out, because one test needs them
  // to be absent.
  MaterialTemplates() { fs::create_directories(dir / "templates"); }

  testkit::Result run(std::vector<std::string> args) const {
    args.insert(args.begin(), "material-colors");
    return box.run("nexil-accel", args);
  }
  // Skips the "$", the name and ": ", which is name.size() + 3 characters, then takes seven for
  // "#rrggbb". In "$primary: #6750A4;" that is 7 + 3 = 10, giving "#6750A4". An unknown name gives
  // an empty string.
  std::string scss_value(const std::string& scss, const std::string& name) const {
    auto at = scss.find("$" + name + ": ");
    return at == std::string::npos ? "" : scss.substr(at + name.size() + 3, 7);
  }
};

TEST_F(MaterialTemplates, RendersTheListedTemplatesWithTheRunsColours) {
  // The lines end in CRLF, one token has spaces inside its braces, and the last line has an image
  // token in a run without an image and a colour name that does not exist.
  testkit::write_file(dir / "templates/kitty.conf",
                      "background {{colors.background.default.hex}}\r\n"
                      "foreground {{ colors.on_surface.default.hex }}\r\n"
                      "accent {{colors.primary.default.hex_stripped}} rgb({{colors.primary.dark.rgb}})\r\n"
                      "light {{colors.surface.light.hex}}\r\n"
                      "wall {{image}} {{colors.nope.dark.hex}}\r\n");
  testkit::write_file(dir / "templates/ignored.css", "{{colors.primary.default.hex}}");
  fs::create_directories(box.config / "gtk-4.0");
  testkit::write_file(box.config / "gtk-4.0/gtk.css", "/* the user's own */");
  fs::path target = box.root / "kept.conf";
  // A file outside the output directory that the symlink below points to; writing through the link
  // would overwrite it.
  testkit::write_file(target, "not ours");
  fs::create_directories(out);
  fs::create_symlink(target, out / "linked.conf");
  // Of the five entries two are rendered: the plain kitty one and the one that lands on the
  // symlink. gtk.css and the run's own palette file are passed over without a message, and the
  // absent input is reported.
  testkit::write_file(dir / "templates.json", R"({"templates": [
      {"input": "kitty.conf", "output": ")" + (out / "kitty/theme.conf").string() + R"("},
      {"input": "ignored.css", "output": "~/.config/gtk-4.0/gtk.css"},
      {"input": "ignored.css", "output": ")" + (out / "palette.json").string() + R"("},
      {"input": "kitty.conf", "output": ")" + (out / "linked.conf").string() + R"("},
      {"input": "absent.conf", "output": ")" + (out / "absent.conf").string() + R"("}]})");

  auto r = run({"--color", "#6750A4", "--scss-output", (box.root / "colors.scss").string(), "--palette-output",
                (out / "palette.json").string(), "--render-templates", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning comes twice because kitty.conf is rendered for two destinations. Comparing the
  // whole text also fixes the order of the messages.
  EXPECT_EQ(r.err, "[render-templates] WARNING: unresolved token 'nope' in {{colors.nope.dark.hex}}\n"
                   "[render-templates] WARNING: unresolved token 'nope' in {{colors.nope.dark.hex}}\n"
                   "[render-templates] Replacing symlink with regular file: " + (out / "linked.conf").string() + "\n"
                   "[render-templates] Skipping missing template: " + (dir / "templates/absent.conf").string() + "\n"
                   "[render-templates] Rendered 2 template(s)\n");

  const std::string scss = testkit::read_file(box.root / "colors.scss");
  const std::string primary = scss_value(scss, "primary");
  const std::string rendered = testkit::read_file(out / "kitty/theme.conf");
  // The template's on_surface is onSurface in the SCSS, and substr(1) drops the "#" to match
  // hex_stripped.
  EXPECT_TRUE(rendered.starts_with("background " + scss_value(scss, "background") + "\nforeground " +
                                   scss_value(scss, "onSurface") + "\naccent " + primary.substr(1) + " rgb("))
      << rendered;
  EXPECT_EQ(rendered.find('\r'), std::string::npos);
  // Without a wallpaper the image token becomes nothing, which leaves two spaces, while the
  // unresolved token stays in the text as written.
  EXPECT_TRUE(rendered.ends_with("\nwall  {{colors.nope.dark.hex}}\n")) << rendered;
  EXPECT_EQ(testkit::read_file(out / "linked.conf"), rendered);
  EXPECT_FALSE(fs::is_symlink(out / "linked.conf"));
  // The link was replaced and not followed, so the file it pointed to keeps its text.
  EXPECT_EQ(testkit::read_file(target), "not ours");
  EXPECT_EQ(testkit::read_file(box.config / "gtk-4.0/gtk.css"), "/* the user's own */");
  EXPECT_TRUE(testkit::read_file(out / "palette.json").starts_with("{\n  \"primary\": ")) << "the palette, not a template";
  // Standard output carries the same SCSS as the file.
  EXPECT_EQ(r.out, scss);
}

// A palette output written under a staging name "X.tmp" that becomes X:
// no template may write either name.
TEST_F(MaterialTemplates, AStagingPaletteNameAndItsFinalNameAreBothProtected) {
  testkit::write_file(dir / "templates/t.conf", "{{colors.primary.default.hex}}");
  const fs::path staging = out / "palette.json.tmp";
  // One entry aims at the staging name given on the command line, the other at the same name
  // without ".tmp", which the command line never mentions.
  testkit::write_file(dir / "templates.json", R"({"templates": [
      {"input": "t.conf", "output": ")" + staging.string() + R"("},
      {"input": "t.conf", "output": ")" + (out / "palette.json").string() + R"("}]})");
  fs::create_directories(out);
  auto r = run({"--color", "#6750A4", "--palette-output", staging.string(), "--render-templates", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing is reported for the two refused entries, not even a count of rendered templates.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testkit::read_file(staging).starts_with("{\n  \"primary\": ")) << "the palette, not a template";
  EXPECT_FALSE(fs::exists(out / "palette.json"));
}

TEST_F(MaterialTemplates, ConfigTomlAndMissingLists) {
  auto r = run({"--color", "#6750A4", "--render-templates", dir.string()});
  // Having no list at all is a notice and not a failure.
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "[render-templates] Missing " + (dir / "templates.json").string() + " and " +
                       (dir / "config.toml").string() + ", skipping template rendering\n");

  testkit::write_file(dir / "templates/foot.ini", "[colors]\nbackground={{colors.background.default.hex_stripped}}\n");
  // The input path names a directory that the test never creates; the template is still found, by
  // its file name under this templates directory.
  testkit::write_file(dir / "config.toml", "[templates.foot]\ninput_path = '~/old/templates/foot.ini'\n"
                                           "output_path = '~/.config/foot/colors.ini'\n");
  r = run({"--color", "#6750A4", "--mode", "light", "--render-templates", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[render-templates] Rendered 1 template(s)\n");
  const std::string ini = testkit::read_file(box.config / "foot/colors.ini");
  EXPECT_TRUE(ini.starts_with("[colors]\nbackground=")) << ini;
  // The token is replaced by six hex digits and the rest stays: 21 characters of fixed text,
  // newlines included, plus 6 make 27.
  EXPECT_EQ(ini.size(), std::string("[colors]\nbackground=\n").size() + 6);

  // config.toml is still there and still good, so the failure also shows that templates.json is
  // the one read when both exist. A top-level array is refused.
  testkit::write_file(dir / "templates.json", "[]");
  r = run({"--color", "#6750A4", "--render-templates", dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n"
                   "AttributeError: object has no attribute 'get'\n");
}

TEST_F(MaterialTemplates, AWallpaperRunNamesItsImage) {
  const std::string wall = testkit::fixture("wallpapers/ladybird.jpg").string();
  testkit::write_file(dir / "templates/wall.txt", "{{image}} {{colors.source_color.default.hex}}");
  testkit::write_file(dir / "templates.json",
                      R"({"templates": [{"input": "wall.txt", "output": ")" + (out / "wall.txt").string() + "\"}]}");
  fs::path meta = box.root / "theme-meta.json";
  auto r = run({"--path", wall, "--mode", "light", "--meta-output", meta.string(), "--render-templates", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string m = testkit::read_file(meta);
  // The searched text, from the first quote to the one that opens the value, is 15 characters
  // long; the next 7 are the colour with its "#".
  const std::string seed = m.substr(m.find("\"seed_color\": \"") + 15, 7);
  EXPECT_EQ(testkit::read_file(out / "wall.txt"), wall + " " + seed);
}

TEST_F(MaterialTemplates, ARolesFileReachesThePaletteFiles) {
  fs::path roles = box.root / "nexil-surface.json";
  // The three roles use colours unlikely to come from the seed, and errorFill is in camel case to
  // show how names are carried over.
  testkit::write_file(roles, R"({"roles": {"background": "#101010", "primary": "#ff0000", "errorFill": "#AA0000"}})");
  fs::path palette = box.root / "palette.json";
  auto r = run({"--color", "#6750A4", "--kozra-roles", roles.string(), "--palette-output", palette.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string p = testkit::read_file(palette);
  EXPECT_TRUE(p.starts_with("{\n  \"primary\": \"#ff0000\",")) << p;
  EXPECT_NE(p.find("\"background\": \"#101010\""), std::string::npos);
  // The key becomes error_fill in the palette file but stays errorFill in the SCSS on standard
  // output.
  EXPECT_NE(p.find("\"error_fill\": \"#AA0000\""), std::string::npos);
  EXPECT_NE(r.out.find("$errorFill: #AA0000;"), std::string::npos);
  // The run also leaves a seeds file in the directory that holds both the roles file and the
  // palette.
  EXPECT_TRUE(fs::exists(box.root / "nexil-seeds.json"));

  // An array where an object of roles belongs ends the run with status 1.
  testkit::write_file(roles, R"({"roles": [1]})");
  r = run({"--color", "#6750A4", "--kozra-roles", roles.string(), "--palette-output", palette.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("AttributeError: object has no attribute 'get'\n")) << r.err;
}

}  // namespace
