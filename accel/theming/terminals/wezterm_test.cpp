/*
 * Runs the WezTerm writer in a sandbox home and compares its status line, its files and its errors
 * with exact texts. Colours start as the dictionary that derive fills from nothing, go through the
 * writer, and come back as files that luac has to accept. The table of cases covers how an
 * existing wezterm.lua is edited, and a hook simulates an edit made between the writer's read and
 * its write. The last test passes a bad colour to six terminal writers in turn and checks that
 * each refuses it without leaving files behind.
 */
#include <gtest/gtest.h>

#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/fileops.h"
#include "accel/theming/terminals/test_support.h"
#include "accel/theming/terminals/writers.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

// Derivation from an empty dictionary, so the values are derive's own fallbacks and do not depend
// on a palette on the machine.
Dict fallbacks() {
  Dict d;
  EXPECT_TRUE(derive(d));
  return d;
}

// luac5.4 -p: the file is Lua the terminal can load.
std::string luac(const fs::path& file) {
  // With -p luac only parses, so the file is neither run nor compiled to disk. Returning the error
  // text instead of a flag makes a failed comparison with "ok" show Lua's own message.
  auto r = testkit::run_process("/usr/bin/luac5.4", {"luac5.4", "-p", file.string()}, {{"PATH", "/usr/bin:/bin"}}, {});
  return r.status == 0 ? "ok" : r.err;
}

// Both paths come from Home::path in the member initialisers, which works because the base, and
// with it the sandbox, is constructed first.
struct Wezterm : Home {
  std::string colours = path(".config/wezterm/colors.lua").string();
  std::string config = path(".config/wezterm/wezterm.lua").string();
  std::string run(const Dict& d) {
    std::string out = printed([&] {
      auto r = wezterm(d, colours, home);
      EXPECT_TRUE(r) << r.error().type << ": " << r.error().message;
    });
    // Checked after each run, so every case that goes through run also proves that the written Lua
    // parses, including a config with lines inserted in the middle.
    EXPECT_EQ(luac(colours), "ok");
    if (fs::exists(config)) {
      EXPECT_EQ(luac(config), "ok");
    }
    return out;
  }
};

TEST(WeztermWriter, CreatedConfigAndGoldenColours) {
  Wezterm w;
  EXPECT_EQ(w.run(fallbacks()), "✓ Generated WezTerm config and auto-integrated (created config)\n");
  EXPECT_EQ(testkit::read_file(w.colours), testkit::read_file(testkit::fixture("terminals/wezterm.golden")));
  // No config existed, so the writer made this one whole. The theme is assigned before the return,
  // since nothing after it would run.
  EXPECT_EQ(testkit::read_file(w.config),
            "local wezterm = require('wezterm')\nlocal config = wezterm.config_builder()\n"
            "local colors = require('colors')\nconfig.colors = colors\nreturn config\n");

  // Lua itself reads the table back.
  auto r = testkit::run_process("/usr/bin/lua5.4",
                                {"lua5.4", "-e",
                                 "local c = dofile(os.getenv('COLORS')) print(c.foreground, c.selection_bg, c.ansi[1], #c.brights, "
                                 "c.tab_bar.active_tab.fg_color, c.tab_bar.inactive_tab_hover.fg_color)"},
                                {{"PATH", "/usr/bin:/bin"}, {"COLORS", w.colours}}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // Lua tables count from 1, so ansi[1] is the first of the normal colours, and #c.brights shows
  // that the second list holds eight.
  EXPECT_EQ(r.out, "#EBDBB2\t#324849\t#282828\t8\t#FFFFFF\t#EBDBB2\n");

  // This dictionary skips derive and lacks a selection colour, which the writer turns into an
  // empty Lua string instead of failing. The config left by the first run already requires colors,
  // hence the different status.
  Dict no_selection;
  no_selection.set("tabInactiveBg", Json("#333230"));
  EXPECT_EQ(w.run(no_selection), "✓ Generated WezTerm config (already integrated)\n");
  EXPECT_NE(testkit::read_file(w.colours).find("\n  selection_bg = '',\n"), std::string::npos);
}

TEST(WeztermWriter, IntegratesBeforeReturnConfig) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // "" when untouched
    std::string status;
  };
  // The two lines the writer inserts directly above the first line that holds "return config".
  const std::string lines = "local colors = require('colors')\nconfig.colors = colors\n";
  // The mention in a comment is enough to count as integrated. In "the first of two" the match is
  // the line with the if, so the early return also gets the colours. The CRLF file comes back with
  // plain newlines throughout.
  const Case cases[] = {
      {"in a comment", "-- require('colors')\nreturn {}\n", "", "(already integrated)"},
      {"last line with a newline", "local config = {}\nreturn config\n", "local config = {}\n" + lines + "return config\n",
       " and auto-integrated"},
      {"last line without one", "local config = {}\nreturn config", "local config = {}\n" + lines + "return config",
       " and auto-integrated"},
      {"the first of two", "local config = {}\nif x then return config end\nreturn config\n",
       "local config = {}\n" + lines + "if x then return config end\nreturn config\n", " and auto-integrated"},
      {"a table literal", "return {\n  font_size = 11,\n}\n", "",
       " (could not integrate: no 'return config' line in wezterm.lua)"},
      {"no return at all", "local x = 1\n", "", " (could not integrate: no 'return config' line in wezterm.lua)"},
      {"CRLF", "local config = {}\r\nreturn config\r\n", "local config = {}\n" + lines + "return config\n",
       " and auto-integrated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so no config or colour file carries over.
    Wezterm w;
    w.write(".config/wezterm/wezterm.lua", c.before);
    std::string out = w.run(fallbacks());
    // The table spells this one status without the leading space that the others carry, so it is
    // added here.
    std::string status = c.status == "(already integrated)" ? " (already integrated)" : c.status;
    EXPECT_EQ(out, "✓ Generated WezTerm config" + status + "\n");
    EXPECT_EQ(testkit::read_file(w.config), c.after.empty() ? c.before : c.after);
  }
}

TEST(WeztermWriter, AnEditMadeMeanwhileSurvives) {
  Wezterm w;
  w.write(".config/wezterm/wezterm.lua", "local config = {}\nreturn config\n");
  // The hook runs after a file has been read and, for the config only, replaces its text. The
  // writer then holds an outdated copy and must give up instead of overwriting the newer edit.
  detail::set_after_read_for_test([&](const std::string& p) {
    if (p == w.config) testkit::write_file(p, "local config = {font_size = 12}\nreturn config\n");
  });
  auto r = wezterm(fallbacks(), w.colours, w.home);
  // Cleared before the assertion, which leaves the test on failure. The hook refers to the local w
  // and would otherwise outlive it.
  detail::set_after_read_for_test(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "theme file changed during update: \"" + w.config + "\"");
  EXPECT_EQ(testkit::read_file(w.config), "local config = {font_size = 12}\nreturn config\n");
}

// A colour text that would carry a setting or code fails its writer before
// any of its files changes; what earlier writers wrote stays.
TEST(TerminalWriters, UnsafeColoursAreRefusedBeforeAnyFile) {
  struct Case {
    const char* key;
    const char* value;
    std::string repr;
  };
  // The expected repr follows Python's quoting: a text with a single quote in it is shown in
  // double quotes, and a backslash or control character is shown escaped.
  const Case cases[] = {
      {"term1", "\nshell /bin/sh", "'\\nshell /bin/sh'"},
      {"term4", "#fff'..os.exit(3)..'", "\"#fff'..os.exit(3)..'\""},
      {"term2", "#fff\\", "'#fff\\\\'"},
      {"term3", "#fff\tx", "'#fff\\tx'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Home h;
    Dict d = fallbacks();
    // A good run first, so that there is a kitty theme on disk whose text the refused run must
    // leave alone.
    printed([&] { ASSERT_TRUE(kitty(d, h.home + "/.config/kitty/current-theme.conf", h.home, false)); });
    std::string kitty_theme = h.read(".config/kitty/theme.conf");
    d.set(c.key, Json(c.value));
    using Writer = std::function<std::expected<void, Exc>()>;
    const std::pair<const char*, Writer> writers[] = {
        {".config/kitty", [&] { return kitty(d, h.home + "/.config/kitty/current-theme.conf", h.home, false); }},
        {".config/alacritty", [&] { return alacritty(d, h.home + "/.config/alacritty/colors.toml", h.home); }},
        {".config/foot", [&] { return foot(d, h.home); }},
        {".config/wezterm", [&] { return wezterm(d, h.home + "/.config/wezterm/colors.lua", h.home); }},
        {".config/ghostty", [&] { return ghostty(d, h.home); }},
        {".local/share/konsole", [&] { return konsole(d, h.home); }},
    };
    for (const auto& [dir, write] : writers) {
      SCOPED_TRACE(dir);
      std::string out = printed([&] {
        auto r = write();
        // The assertion leaves only the lambda, so the checks on output and files below still run.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().type, "ValueError");
        EXPECT_EQ(r.error().message, std::string("unsafe colour value for ") + c.key + ": " + c.repr);
      });
      EXPECT_EQ(out, "");
      // kitty's directory exists from the good run above. The others must not even have been
      // created, which shows that the check comes before any mkdir.
      if (std::string(dir) != ".config/kitty") {
        EXPECT_FALSE(fs::exists(h.path(dir)));
      }
    }
    EXPECT_EQ(h.read(".config/kitty/theme.conf"), kitty_theme);
  }
}

}  // namespace
}  // namespace accel::terminals
