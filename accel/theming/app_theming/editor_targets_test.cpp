#include "accel/theming/app_theming/editor_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accel/theming/app_theming/fingerprint.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/opencode/theme.h"
#include "accel/vision/region/script.h"
#include "accel/theming/zed/theme.h"
#include "tests/testkit/testkit.h"

namespace accel {
namespace {

namespace fs = std::filesystem;
using app_theming::Json;
using app_theming::Result;

TEST(TargetSwitches, ReadTheSwitchOrItsDefault) {
  struct Case {
    std::string config, key;
    bool fallback;
    std::optional<bool> want;  // none: "invalid boolean <key>"
  } cases[] = {
      {"null", "enableTerminal", true, true},
      {R"({"appearance":"dark"})", "enableZed", true, true},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":null}}})", "enableTerminal", true, true},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":false}}})", "enableTerminal", true, false},
      {R"({"appearance":{"wallpaperTheming":{"enableNeovim":true}}})", "enableNeovim", false, true},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":0}}})", "enableTerminal", true, std::nullopt},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":"false"}}})", "enableTerminal", true, std::nullopt},
      // The key is not escaped: a slash goes one level deeper.
      {R"({"appearance":{"wallpaperTheming":{"terminals":{"kitty":false}}}})", "terminals/kitty", true, false},
  };
  for (const auto& c : cases) {
    auto r = editor_targets::toggle(*jsonvalue::parse(c.config), c.key, c.fallback);
    if (c.want) {
      ASSERT_TRUE(r) << c.config;
      EXPECT_EQ(*r, *c.want) << c.config;
    } else {
      ASSERT_FALSE(r) << c.config;
      EXPECT_EQ(r.error().text, "invalid boolean " + c.key);
    }
  }
}

TEST(TargetSwitches, InputReadiness) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "full", "x");
  testkit::write_file(box.root / "empty", "");
  fs::create_symlink(box.root / "full", box.root / "link");
  fs::create_symlink(box.root / "gone", box.root / "dangling");
  fs::create_directories(box.root / "dir");
  struct Case {
    std::string name;
    bool non_empty, want;
  } cases[] = {
      {"full", true, true},     {"empty", false, true}, {"empty", true, false},
      {"link", true, true},     {"dangling", true, false}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    auto r = editor_targets::file_ready((box.root / c.name).string(), c.non_empty);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
  auto dir = editor_targets::file_ready((box.root / "dir").string(), false);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, "nonregular input \"" + (box.root / "dir").string() + "\"");
  EXPECT_EQ(editor_targets::path_str("/a/\xff").error().text, "non-UTF-8 generator input path");
}

TEST(TargetSwitches, ManagedMarkerStartsALine) {
  testkit::Sandbox box;
  const std::string marker = "# nexil \u2014 Umbriel configuration";
  testkit::write_file(box.root / "own", "x = 1\r\n" + marker + " (do not edit)\r\n");
  testkit::write_file(box.root / "inner", "  " + marker + "\n");
  testkit::write_file(box.root / "bad", marker + "\n\xff");
  EXPECT_TRUE(compositor_targets::managed((box.root / "own").string(), marker));
  EXPECT_FALSE(compositor_targets::managed((box.root / "inner").string(), marker));
  EXPECT_FALSE(compositor_targets::managed((box.root / "bad").string(), marker));
  EXPECT_FALSE(compositor_targets::managed((box.root / "missing").string(), marker));
}

// The editor targets' world: a sandboxed home, a shell tree, the generated
// inputs, a PATH that holds only what a test puts there, and stand-ins for
// the theme generators that record what they were given.
struct EditorWorld {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  app_theming::Paths paths;
  fs::path generated, nvim;

  struct VscodeCall {
    std::string home, config_dir;
    Json theming;
    gotheme::StringMap palette, colours;
  };
  std::vector<VscodeCall> vscode_calls;
  std::optional<std::string> vscode_error;  // what the stand-in fails with
  std::vector<gotheme::StringMap> opencode_calls;
  std::vector<std::vector<std::string>> zed_calls;
  std::string zed_text = R"({"author":"nexil Theme System","name":"nexil Material"})";

  editor_targets::detail::ZedRenderer old_zed;
  editor_targets::detail::VscodeApplier old_vscode;
  editor_targets::detail::OpenCodeRenderer old_opencode;

  EditorWorld() {
    env.set("PATH", box.bin.c_str());
    fs::path colors = box.root / "shell/defaults/colors";
    fs::create_directories(colors / "targets");
    paths.colors = colors.string();
    paths.modules = (box.root / "shell/modules").string();
    paths.home = box.home.string();
    paths.config = box.config.string();
    paths.data = box.data.string();
    generated = box.state / "quickshell/user/generated";
    paths.generated = generated.string();
    paths.config_file = (box.config / "nexil/config.json").string();
    nvim = box.config / "nvim";
    testkit::write_file(generated / "material_colors.scss", "$primary: #111111;\n$surface: #222222;\n");
    testkit::write_file(generated / "palette.json", R"({"primary":"#333333","accent":"#444444"})");

    old_vscode = editor_targets::detail::set_vscode_applier(
        [this](const std::string& home, const std::string& config_dir, const Json& theming,
               const gotheme::StringMap& palette, const gotheme::StringMap& colours) -> Result<void> {
          vscode_calls.push_back({home, config_dir, theming, palette, colours});
          if (vscode_error) return app_theming::fail(app_theming::ErrorKind::Other, *vscode_error);
          return {};
        });
    old_opencode = editor_targets::detail::set_opencode_renderer([this](const gotheme::StringMap& colours) {
      opencode_calls.push_back(colours);
      return std::string("{\n  \"$schema\": \"") + std::string(opencode::kSchema) +
             "\",\n  \"defs\": {\n    \"primary\": \"" + colours.at("primary") + "\"\n  }\n}\n";
    });
    old_zed = editor_targets::detail::set_zed_renderer(
        [this](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
          zed_calls.push_back({a, b, c, d});
          return zed_text;
        });
  }
  ~EditorWorld() {
    editor_targets::detail::set_vscode_applier(std::move(old_vscode));
    editor_targets::detail::set_opencode_renderer(std::move(old_opencode));
    editor_targets::detail::set_zed_renderer(std::move(old_zed));
  }

  // A program on PATH; the targets only look for it.
  void command(const std::string& name) { testkit::write_file(box.bin / name, "#!/bin/sh\nexit 0\n", fs::perms(0755)); }

  static Json switches(const std::string& members) {
    return *jsonvalue::parse(R"({"appearance":{"wallpaperTheming":{)" + members + "}}}");
  }
  std::string gen(const std::string& name) const { return (generated / name).string(); }
  fs::path plugin(const std::string& name) const { return nvim / "lua/plugins" / name; }
};

std::optional<std::string> contents(const fs::path& p) {
  if (!fs::exists(fs::symlink_status(p))) return std::nullopt;
  return testkit::read_file(p);
}

std::string error_of(const Result<void>& r) { return r ? "" : r.error().text; }

const std::string kMainPlugin =
    "-- neovim.lua \u2014 auto-generated by nexil. Use 99-nexil-user.lua for overrides.\n"
    "return {\n  {\n    \"tessorvane/nexil.nvim\",\n    priority = 1000,\n    opts = {},\n  },\n"
    "  {\n    \"LazyVim/LazyVim\",\n    opts = {\n      colorscheme = \"nexil\",\n    },\n  },\n}\n";

const std::string kOmarchyOverride =
    "-- zz-nexil-omarchy.lua \u2014 auto-generated by nexil.\n"
    "-- Keep nexil authoritative while Neovim wallpaper theming is enabled.\n"
    "return {\n  {\n    \"quellin/aether.nvim\",\n    enabled = false,\n  },\n"
    "  {\n    name = \"theme-hotreload\",\n    dir = vim.fn.stdpath(\"config\"),\n    enabled = false,\n  },\n"
    "  {\n    \"LazyVim/LazyVim\",\n    opts = {\n      colorscheme = \"nexil\",\n    },\n  },\n}\n";

TEST(NeovimPlugins, OwnershipMarkers) {
  struct Case {
    std::string bytes;
    bool own;
  } cases[] = {
      {"-- x auto-generated by nexil\n", true},
      {"{ name = \"nexil-neovim\" }", true},
      {"{ \"tessorvane/nexil.nvim\" }", true},
      {"{ \"quellin/aether.nvim\", enabled = false }", true},
      {"\xff\xfe auto-generated by nexil \xc3", true},  // invalid bytes around a marker
      {"tessorvane/nexil.nvim", false},                  // the quotes are part of the marker
      {"auto-generated by nexi\xff", false},
      {"name = 'nexil-neovim'", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_targets::owned_neovim(c.bytes), c.own) << c.bytes;
}

// Who owns neovim.lua, against the switch and whether Neovim is there.
TEST(NeovimPlugins, MainFileFollowsSwitchPresenceAndOwnership) {
  enum class Presence { Dir, Command, None };
  enum class File { Absent, Own, Exact, Foreign };
  enum class After { Absent, Main, Same };
  const std::string own = "-- auto-generated by nexil (an older layout)\nreturn {}\n";
  const std::string foreign = "return { \"someone/else.nvim\" }\n";
  struct Case {
    bool on;
    Presence presence;
    File file;
    After after;
    bool foreign_error;
  } cases[] = {
      {true, Presence::Dir, File::Absent, After::Main, false},
      {true, Presence::Dir, File::Own, After::Main, false},
      {true, Presence::Dir, File::Exact, After::Main, false},
      {true, Presence::Dir, File::Foreign, After::Same, true},
      {true, Presence::Command, File::Absent, After::Main, false},
      {true, Presence::None, File::Absent, After::Absent, false},
      {false, Presence::Dir, File::Absent, After::Absent, false},
      {false, Presence::Dir, File::Own, After::Absent, false},
      {false, Presence::Dir, File::Exact, After::Absent, false},
      {false, Presence::Dir, File::Foreign, After::Same, false},
      {false, Presence::Command, File::Absent, After::Absent, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    EditorWorld w;
    if (c.presence == Presence::Dir) fs::create_directories(w.nvim);
    if (c.presence == Presence::Command) w.command("nvim");
    std::optional<std::string> before;
    if (c.file == File::Own) before = own;
    if (c.file == File::Exact) before = kMainPlugin;
    if (c.file == File::Foreign) before = foreign;
    if (before) testkit::write_file(w.plugin("neovim.lua"), *before);

    auto r = editor_targets::neovim(w.paths.config, c.on);
    if (c.foreign_error) {
      EXPECT_EQ(error_of(r), "foreign Neovim plugin \"" + w.plugin("neovim.lua").string() + "\"");
    } else {
      EXPECT_EQ(error_of(r), "");
    }
    auto now = contents(w.plugin("neovim.lua"));
    switch (c.after) {
      case After::Absent: EXPECT_EQ(now, std::nullopt); break;
      case After::Main: EXPECT_EQ(now, kMainPlugin); break;
      case After::Same: EXPECT_EQ(now, before); break;
    }
    if (c.presence == Presence::None) {
      EXPECT_FALSE(fs::exists(w.nvim)) << "nothing is made for a missing Neovim";
    }
  }
}

TEST(NeovimPlugins, OmarchyOverrideOnlyWhileItsLinkLeadsThere) {
  EditorWorld w;
  fs::path theme_link = w.plugin("theme.lua");
  fs::create_directories(theme_link.parent_path());
  fs::create_symlink(w.box.home / ".local/share/omarchy//current/theme/neovim.lua", theme_link);
  ASSERT_EQ(error_of(editor_targets::neovim(w.paths.config, true)), "");
  EXPECT_EQ(contents(w.plugin("neovim.lua")), kMainPlugin);
  EXPECT_EQ(contents(w.plugin("zz-nexil-omarchy.lua")), kOmarchyOverride);

  // A link elsewhere (a look-alike component included) takes the override away.
  for (const char* target : {"/themes/notomarchy/current/theme/neovim.lua", "/omarchy/current/theme/neovim.lua.bak"}) {
    testkit::write_file(w.plugin("zz-nexil-omarchy.lua"), kOmarchyOverride);
    fs::remove(theme_link);
    fs::create_symlink(target, theme_link);
    ASSERT_EQ(error_of(editor_targets::neovim(w.paths.config, true)), "") << target;
    EXPECT_EQ(contents(w.plugin("zz-nexil-omarchy.lua")), std::nullopt) << target;
    EXPECT_EQ(contents(w.plugin("neovim.lua")), kMainPlugin) << target;
  }

  // A hand-written override in the Omarchy layout: the main file is done,
  // the override refused.
  fs::remove(theme_link);
  fs::create_symlink("../../../../home/.local/share/omarchy/current/theme/neovim.lua", theme_link);
  fs::remove(w.plugin("neovim.lua"));
  testkit::write_file(w.plugin("zz-nexil-omarchy.lua"), "return {}\n");
  EXPECT_EQ(error_of(editor_targets::neovim(w.paths.config, true)),
            "foreign Neovim plugin \"" + w.plugin("zz-nexil-omarchy.lua").string() + "\"");
  EXPECT_EQ(contents(w.plugin("neovim.lua")), kMainPlugin);
  EXPECT_EQ(contents(w.plugin("zz-nexil-omarchy.lua")), "return {}\n");
}

TEST(NeovimPlugins, EarlierLayoutGoesOnlyWhenTheMainFileIsWanted) {
  EditorWorld w;
  const fs::path earlier[] = {w.plugin("nexil-colorscheme.lua"), w.plugin("nexil_theme.lua"),
                              w.nvim / "colors/nexil.lua"};
  for (const auto& p : earlier) testkit::write_file(p, "-- auto-generated by nexil\n");
  const fs::path mine = w.nvim / "colors/mine.lua";
  testkit::write_file(mine, "-- auto-generated by nexil\n");
  // The user's own file of an earlier name stays.
  testkit::write_file(w.plugin("nexil_theme.lua"), "-- my colours\n");

  ASSERT_EQ(error_of(editor_targets::neovim(w.paths.config, false)), "");
  for (const auto& p : earlier) EXPECT_TRUE(fs::exists(p)) << p << " stays while the switch is off";

  ASSERT_EQ(error_of(editor_targets::neovim(w.paths.config, true)), "");
  EXPECT_FALSE(fs::exists(earlier[0]));
  EXPECT_EQ(contents(earlier[1]), "-- my colours\n");
  EXPECT_FALSE(fs::exists(earlier[2]));
  EXPECT_TRUE(fs::exists(mine)) << "only the listed names are looked at";
}

TEST(EditorsTarget, GatesBeforeTheLock) {
  EditorWorld w;
  fs::remove(w.generated / "material_colors.scss");
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, Json())), "");
  EXPECT_FALSE(fs::exists(w.generated / ".editors-theme.lock"));
  EXPECT_TRUE(w.vscode_calls.empty());

  fs::create_directories(w.generated / "material_colors.scss");
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, Json())),
            "nonregular input \"" + w.gen("material_colors.scss") + "\"");
  EXPECT_FALSE(fs::exists(w.generated / ".editors-theme.lock"));

  // An empty SCSS file is an input all the same.
  fs::remove(w.generated / "material_colors.scss");
  testkit::write_file(w.generated / "material_colors.scss", "");
  EXPECT_EQ(error_of(targets::run(targets::Target::Editors, w.paths, Json())), "");
  EXPECT_TRUE(fs::exists(w.generated / ".editors-theme.lock"));
  EXPECT_EQ(w.vscode_calls.size(), 1u);
}

TEST(EditorsTarget, HandsTheGeneratorsTheirMaps) {
  EditorWorld w;
  testkit::write_file(w.generated / "terminal.json", R"({"surface":"#555555","term0":"#666666"})");
  Json config = EditorWorld::switches(R"("enableVSCode":false,"enableOpenCode":true)");
  w.command("opencode");
  ASSERT_EQ(error_of(editor_targets::editors(w.paths, config)), "");

  ASSERT_EQ(w.vscode_calls.size(), 1u);
  const auto& v = w.vscode_calls[0];
  EXPECT_EQ(v.home, w.paths.home);
  EXPECT_EQ(v.config_dir, w.paths.config);
  EXPECT_EQ(v.theming, *config.pointer("/appearance/wallpaperTheming"));
  EXPECT_EQ(v.palette, (gotheme::StringMap{{"accent", "#444444"}, {"primary", "#333333"}}));
  // The VS Code family gets the SCSS variables under the terminal's, not the palette's.
  EXPECT_EQ(v.colours, (gotheme::StringMap{{"primary", "#111111"}, {"surface", "#555555"}, {"term0", "#666666"}}));

  ASSERT_EQ(w.opencode_calls.size(), 1u);
  EXPECT_EQ(w.opencode_calls[0], (gotheme::StringMap{{"accent", "#444444"},
                                                     {"primary", "#333333"},
                                                     {"surface", "#555555"},
                                                     {"term0", "#666666"}}));
  auto theme = contents(w.box.home / ".config/opencode/themes/nexil.json");
  ASSERT_TRUE(theme);
  EXPECT_NE(theme->find("\"#333333\""), std::string::npos);

  // The theming object is null when either level is missing.
  for (const char* text : {"null", R"({"appearance":{}})", R"({"appearance":"dark"})"}) {
    w.vscode_calls.clear();
    ASSERT_EQ(error_of(editor_targets::editors(w.paths, *jsonvalue::parse(text))), "") << text;
    ASSERT_EQ(w.vscode_calls.size(), 1u);
    EXPECT_TRUE(w.vscode_calls[0].theming.is_null()) << text;
  }
}

TEST(EditorsTarget, PaletteFileChoice) {
  struct Case {
    std::vector<std::string> files;  // made as regular files; "dir:" names a directory
    std::string want;                // the palette's "primary", or the error
  } cases[] = {
      {{"app-palette.json", "palette.json", "colors.json"}, "app-palette.json"},
      {{"palette.json", "colors.json"}, "palette.json"},
      {{"colors.json"}, "colors.json"},
      {{"dir:app-palette.json", "colors.json"}, "colors.json"},
      {{}, "no editor palette"},
      {{"dir:palette.json"}, "no editor palette"},
  };
  for (const auto& c : cases) {
    EditorWorld w;
    fs::remove(w.generated / "palette.json");
    for (const auto& f : c.files) {
      if (f.starts_with("dir:")) {
        fs::create_directories(w.generated / f.substr(4));
      } else {
        testkit::write_file(w.generated / f, R"({"primary":")" + f + "\"}");
      }
    }
    auto r = editor_targets::editors(w.paths, Json());
    if (c.want.ends_with(".json")) {
      ASSERT_EQ(error_of(r), "") << c.want;
      ASSERT_EQ(w.vscode_calls.size(), 1u);
      EXPECT_EQ(w.vscode_calls[0].palette.at("primary"), c.want);
    } else {
      EXPECT_EQ(error_of(r), c.want);
      EXPECT_TRUE(w.vscode_calls.empty());
      EXPECT_TRUE(fs::exists(w.generated / ".editors-theme.lock")) << "the palette is looked for under the lock";
    }
  }
}

TEST(EditorsTarget, ReaderErrorsAndSwitchesEndTheRun) {
  EditorWorld w;
  testkit::write_file(w.generated / "palette.json", "[1]");
  auto reader = gotheme::read_string_map_json(w.gen("palette.json"));
  ASSERT_FALSE(reader);
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, Json())), reader.error());

  testkit::write_file(w.generated / "palette.json", "{}");
  testkit::write_file(w.generated / "terminal.json", "{");
  auto term = gotheme::read_string_map_json(w.gen("terminal.json"));
  ASSERT_FALSE(term);
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, Json())), term.error());
  fs::remove(w.generated / "terminal.json");

  EXPECT_EQ(error_of(editor_targets::editors(w.paths, EditorWorld::switches(R"("enableNeovim":"yes")"))),
            "invalid boolean enableNeovim");
  EXPECT_TRUE(w.vscode_calls.empty());
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, EditorWorld::switches(R"("enableOpenCode":1)"))),
            "invalid boolean enableOpenCode");
  EXPECT_EQ(w.vscode_calls.size(), 1u) << "the OpenCode switch is read after the VS Code family";
}

TEST(EditorsTarget, FirstFailureEndsTheRun) {
  Json config = EditorWorld::switches(R"("enableNeovim":true,"enableOpenCode":true)");
  {
    EditorWorld w;
    w.command("opencode");
    testkit::write_file(w.plugin("neovim.lua"), "return {}\n");
    EXPECT_EQ(error_of(editor_targets::editors(w.paths, config)),
              "foreign Neovim plugin \"" + w.plugin("neovim.lua").string() + "\"");
    EXPECT_TRUE(w.vscode_calls.empty());
    EXPECT_TRUE(w.opencode_calls.empty());
  }
  {
    EditorWorld w;
    w.command("opencode");
    fs::create_directories(w.nvim);
    w.vscode_error = "Permission denied (os error 13)";
    EXPECT_EQ(error_of(editor_targets::editors(w.paths, config)), "Permission denied (os error 13)");
    EXPECT_EQ(contents(w.plugin("neovim.lua")), kMainPlugin) << "what came before stays written";
    EXPECT_EQ(w.vscode_calls.size(), 1u);
    EXPECT_TRUE(w.opencode_calls.empty());
    EXPECT_FALSE(fs::exists(w.box.home / ".config/opencode"));
  }
}

TEST(EditorsTarget, OpenCodeThemeOwnership) {
  const std::string schema(opencode::kSchema);
  struct Case {
    std::optional<std::string> existing;
    std::string error;  // empty: replaced
  } cases[] = {
      {std::nullopt, ""},
      {"// ours\n{\"$schema\": \"" + schema + "\", /* colours */ \"defs\": {\"a\": \"#000000\",},\n}\n", ""},
      {"{\"$schema\": \"" + schema + "\", \"defs\": []}", "foreign OpenCode theme"},
      {"{\"$schema\": \"" + schema + "\"}", "foreign OpenCode theme"},
      {"{\"$schema\": \"" + schema + "/\", \"defs\": {}}", "foreign OpenCode theme"},
      {"{\"defs\": {}}", "foreign OpenCode theme"},
      {"[1]", "expected a JSON object"},
  };
  for (const auto& c : cases) {
    EditorWorld w;
    w.command("opencode");
    fs::path out = w.box.home / ".config/opencode/themes/nexil.json";
    if (c.existing) testkit::write_file(out, *c.existing);
    auto r = editor_targets::editors(w.paths, EditorWorld::switches(R"("enableOpenCode":true)"));
    ASSERT_EQ(w.opencode_calls.size(), 1u);
    if (c.error.empty()) {
      EXPECT_EQ(error_of(r), "") << c.existing.value_or("(none)");
      EXPECT_EQ(contents(out), "{\n  \"$schema\": \"" + schema + "\",\n  \"defs\": {\n    \"primary\": \"#333333\"\n  }\n}\n");
    } else {
      EXPECT_EQ(error_of(r), c.error) << *c.existing;
      EXPECT_EQ(contents(out), c.existing);
    }
  }
  // A broken file is the JSON reader's failure, and stays.
  EditorWorld w;
  w.command("opencode");
  fs::path out = w.box.home / ".config/opencode/themes/nexil.json";
  testkit::write_file(out, "{\"$schema\": ");
  EXPECT_NE(error_of(editor_targets::editors(w.paths, EditorWorld::switches(R"("enableOpenCode":true)"))), "");
  EXPECT_EQ(contents(out), "{\"$schema\": ");
}

TEST(EditorsTarget, OpenCodeNeedsItsSwitchAndProgram) {
  EditorWorld w;
  // Anything read there would fail the run: a directory in the file's place.
  fs::create_directories(w.box.home / ".config/opencode/themes/nexil.json");
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, Json())), "");
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, EditorWorld::switches(R"("enableOpenCode":true)"))), "");
  EXPECT_TRUE(w.opencode_calls.empty());
  w.command("opencode");
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, EditorWorld::switches(R"("enableOpenCode":false)"))), "");
  EXPECT_TRUE(w.opencode_calls.empty());
  EXPECT_EQ(error_of(editor_targets::editors(w.paths, EditorWorld::switches(R"("enableOpenCode":true)"))),
            "nonregular theme file \"" + (w.box.home / ".config/opencode/themes/nexil.json").string() + "\"");
  EXPECT_EQ(w.opencode_calls.size(), 1u);
}

TEST(EditorsTarget, TheDefaultVscodeApplierIsTheRealOne) {
  EditorWorld w;
  editor_targets::detail::set_vscode_applier(nullptr);
  fs::create_directories(w.box.config / "Cursor");
  ASSERT_EQ(error_of(editor_targets::editors(w.paths, Json())), "");
  EXPECT_EQ(contents(w.box.config / "Cursor/User/settings.json"), "{\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n");
  EXPECT_TRUE(fs::exists(w.box.home / ".cursor/extensions/nexil-material-theme/themes/nexil-material-color-theme.json"));
}

TEST(EditorsTarget, TheDefaultOpenCodeRendererIsTheRealOne) {
  EditorWorld w;
  w.command("opencode");
  testkit::write_file(w.generated / "terminal.json", R"({"term15":"#ebdbb2"})");
  editor_targets::detail::set_opencode_renderer(nullptr);
  const Json on = EditorWorld::switches(R"("enableOpenCode":true)");
  ASSERT_EQ(error_of(editor_targets::editors(w.paths, on)), "");
  const fs::path out = w.box.home / ".config/opencode/themes/nexil.json";
  auto theme = contents(out);
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme, opencode::render({{"accent", "#444444"},
                                      {"primary", "#333333"},
                                      {"surface", "#222222"},
                                      {"term15", "#ebdbb2"}}));
  // What it wrote passes its own ownership test on the next pass.
  ASSERT_EQ(error_of(editor_targets::editors(w.paths, on)), "");
  EXPECT_EQ(contents(out), theme);
}

// The Zed world: installed, with its generated inputs.
struct ZedWorld : EditorWorld {
  fs::path theme, sig, tpl;
  ZedWorld() {
    command("zeditor");
    theme = box.home / ".config/zed/themes/vl-theme.json";
    sig = generated / ".zed-themegen-input.sig";
    tpl = fs::path(paths.colors + "/../../defaults/matugen/templates/zed-colors.json");
  }
  Result<void> run(const Json& config = Json()) { return editor_targets::zed(paths, config); }
};

TEST(ZedTarget, GatesInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(ZedWorld&)> setup;
    Json config;
    std::string error;
  } cases[] = {
      {"switch off", [](ZedWorld&) {}, EditorWorld::switches(R"("enableZed":false)"), ""},
      {"switch not boolean", [](ZedWorld& w) { fs::remove(w.generated / "material_colors.scss"); },
       EditorWorld::switches(R"("enableZed":"on")"), "invalid boolean enableZed"},
      {"not installed", [](ZedWorld& w) { fs::remove(w.box.bin / "zeditor"); }, Json(), ""},
      {"no SCSS", [](ZedWorld& w) { fs::remove(w.generated / "material_colors.scss"); }, Json(), ""},
      {"SCSS a directory",
       [](ZedWorld& w) {
         fs::remove(w.generated / "material_colors.scss");
         fs::create_directories(w.generated / "material_colors.scss");
       },
       Json(), "nonregular input \"%g/material_colors.scss\""},
      {"palette a directory", [](ZedWorld& w) { fs::create_directories(w.generated / "app-palette.json"); },
       Json(), "nonregular input \"%g/app-palette.json\""},
  };
  for (auto& c : cases) {
    ZedWorld w;
    c.setup(w);
    std::string want = c.error;
    if (auto at = want.find("%g"); at != std::string::npos) want.replace(at, 2, w.paths.generated);
    EXPECT_EQ(error_of(w.run(c.config)), want) << c.name;
    EXPECT_FALSE(fs::exists(w.generated / ".zed-themegen.lock")) << c.name;
    EXPECT_TRUE(w.zed_calls.empty()) << c.name;
    EXPECT_FALSE(fs::exists(w.theme)) << c.name;
  }
}

TEST(ZedTarget, RendersOnlyWhenItsInputsChanged) {
  ZedWorld w;
  testkit::write_file(w.generated / "terminal.json", R"({"term0":"#000000"})");
  testkit::write_file(w.tpl, "{}");
  ASSERT_EQ(error_of(targets::run(targets::Target::Zed, w.paths, Json())), "");
  ASSERT_EQ(w.zed_calls.size(), 1u);
  EXPECT_EQ(w.zed_calls[0], (std::vector<std::string>{w.gen("material_colors.scss"), w.gen("palette.json"),
                                                      w.gen("terminal.json"), w.tpl.string()}));
  EXPECT_EQ(contents(w.theme), w.zed_text);
  EXPECT_TRUE(fs::exists(w.generated / ".zed-themegen.lock"));

  // The signature: the accelerator and each input's content, then the theme.
  auto identity = targets::binary_identity();
  ASSERT_TRUE(identity);
  app_theming::Items lines{*identity};
  for (const auto& p : {w.gen("material_colors.scss"), w.gen("palette.json"), w.gen("terminal.json"), w.tpl.string()})
    ASSERT_TRUE(app_theming::content(lines, p));
  ASSERT_EQ(lines.size(), 5u);
  std::string joined = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4];
  std::string inputs = region::script::sha1_hex(joined);
  EXPECT_EQ(contents(w.sig), "native-v1:" + inputs + ":" + region::script::sha1_hex(w.zed_text) + "\n");

  auto theme_time = fs::last_write_time(w.theme);
  auto sig_time = fs::last_write_time(w.sig);
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 1u) << "an unchanged run renders nothing";
  EXPECT_EQ(fs::last_write_time(w.sig), sig_time);
  EXPECT_EQ(fs::last_write_time(w.theme), theme_time);

  // A missing input is left out of the signature: removing the template counts.
  fs::remove(w.tpl);
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 2u);
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 2u);

  testkit::write_file(w.generated / "palette.json", R"({"primary":"#999999"})");
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 3u);

  // The user's edit of our theme is rendered over.
  testkit::write_file(w.theme, R"({"author":"nexil Theme System","name":"nexil Material","mine":1})");
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 4u);
  EXPECT_EQ(contents(w.theme), w.zed_text);

  // A signature from another accelerator build (or none) renders again.
  testkit::write_file(w.sig, "native-v1:" + std::string(40, '0') + ":" + region::script::sha1_hex(w.zed_text) + "\n");
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 5u);
  ASSERT_EQ(error_of(w.run()), "");
  EXPECT_EQ(w.zed_calls.size(), 5u);
}

TEST(ZedTarget, ForeignThemesAreRefused) {
  const char* foreign[] = {
      R"({"author":"someone","name":"nexil Material"})",
      R"({"name":"nexil Material"})",
      R"({"author":"nexil Theme System","name":"Mine"})",
      R"(["nexil Material"])",
      "// {\"author\":\"nexil Theme System\",\"name\":\"nexil Material\"}\n",
      "",
  };
  for (const char* text : foreign) {
    ZedWorld w;
    testkit::write_file(w.theme, text);
    EXPECT_EQ(error_of(w.run()), "refusing to replace a foreign Zed theme") << text;
    EXPECT_EQ(contents(w.theme), text);
    EXPECT_FALSE(fs::exists(w.sig)) << text;
  }
}

TEST(ZedTarget, ThemeAlreadyRenderedNeedsOnlyItsSignature) {
  for (bool stale : {false, true}) {
    ZedWorld w;
    w.zed_text = "not even JSON";  // no ownership test when nothing would change
    testkit::write_file(w.theme, w.zed_text);
    if (stale) testkit::write_file(w.sig, "native-v1:old\n");
    ASSERT_EQ(error_of(w.run()), "") << stale;
    EXPECT_EQ(w.zed_calls.size(), 1u);
    EXPECT_EQ(contents(w.theme), w.zed_text);
    auto line = contents(w.sig);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("native-v1:") && line->ends_with(":" + region::script::sha1_hex(w.zed_text) + "\n"))
        << *line;
  }
}

TEST(ZedTarget, PaletteChoiceAndChecks) {
  struct Case {
    std::map<std::string, std::string> files;  // generated file -> content; palette.json removed first
    std::string palette;                        // the path the renderer gets
    std::string error;                          // %g is the generated directory
  } cases[] = {
      {{{"app-palette.json", "{}"}, {"palette.json", "{}"}}, "app-palette.json", ""},
      {{{"app-palette.json", ""}, {"palette.json", "{}"}}, "app-palette.json", "*"},  // empty is ready, and not JSON
      {{{"palette.json", "{}"}, {"colors.json", "{}"}}, "palette.json", ""},
      {{}, "colors.json", ""},  // missing, and used all the same
      {{{"colors.json", "{}"}}, "colors.json", ""},
      {{{"colors.json", "[]"}}, "", "invalid palette \"%g/colors.json\""},
      {{{"palette.json", "\"x\""}}, "", "invalid palette \"%g/palette.json\""},
      {{{"palette.json", "{}"}, {"terminal.json", "[1]"}}, "", "invalid palette \"%g/terminal.json\""},
      {{{"palette.json", "{"}}, "", "*"},
  };
  for (const auto& c : cases) {
    ZedWorld w;
    fs::remove(w.generated / "palette.json");
    for (const auto& [name, text] : c.files) testkit::write_file(w.generated / name, text);
    auto r = w.run();
    std::string want = c.error;
    if (auto at = want.find("%g"); at != std::string::npos) want.replace(at, 2, w.paths.generated);
    if (want == "*") {
      EXPECT_NE(error_of(r), "") << c.palette;
      EXPECT_TRUE(w.zed_calls.empty());
    } else if (!want.empty()) {
      EXPECT_EQ(error_of(r), want);
      EXPECT_TRUE(w.zed_calls.empty());
    } else {
      ASSERT_EQ(error_of(r), "") << c.palette;
      ASSERT_EQ(w.zed_calls.size(), 1u);
      EXPECT_EQ(w.zed_calls[0][1], w.gen(c.palette));
    }
    EXPECT_TRUE(fs::exists(w.generated / ".zed-themegen.lock")) << "checked under the lock";
  }
}

TEST(ZedTarget, AnEmptyRendererRestoresTheGenerator) {
  ZedWorld w;
  editor_targets::detail::set_zed_renderer(nullptr);
  ASSERT_EQ(error_of(w.run()), "");
  const auto theme = contents(w.theme);
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme, zed::render_theme(w.gen("material_colors.scss"), w.gen("palette.json"), w.gen("terminal.json"),
                                      w.tpl.string()));
  EXPECT_TRUE(theme->find("\"name\": \"nexil Borderless Light\"") != std::string::npos);
  EXPECT_TRUE(fs::exists(w.sig));
  EXPECT_TRUE(w.zed_calls.empty());
}
}  // namespace
}  // namespace accel
