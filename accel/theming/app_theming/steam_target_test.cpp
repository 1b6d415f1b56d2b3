/*
 * Runs the Steam target through targets::run against a prepared home and checks the files, the log
 * and the error text it leaves. The Steam fixture supplies a Steam folder and the finishing
 * stylesheet; a test adds Millennium, as a fake pacman, and a skin when its case needs them.
 * SkinRepo extends it with a real git repository, reached through the test-hook variables, for the
 * installation tests. The tests follow the target's own order up to the stylesheets: gates,
 * package queries, configuration, colours; the skin installation comes last.
 */
#include "accel/theming/app_theming/steam_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accel/theming/app_theming/targets.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace accel::steam_target {
namespace {

namespace fs = std::filesystem;

// The world after construction has Steam but neither Millennium nor a skin, so a bare run stops at
// the Millennium gate. Tests call millennium() and installed_skin() to get past it and past the
// installation.
struct Steam : app_theming::ThemingWorld {
  fs::path root, skin, config_file;
  Steam() {
    // Both variables are cleared so that values from the surrounding environment cannot point a
    // test at a skin repository.
    env.set("NEXIL_TEST_STEAM_SKIN_REPOSITORY", nullptr);
    env.set("NEXIL_TEST_STEAM_SKIN_COMMIT", nullptr);
    // Needed as soon as a palette exists, since a missing finishing stylesheet is an error; one
    // short line makes it easy to find in the output.
    testkit::write_file(colors / "templates/steam-finish.css", ".finish { x: 1; }\n");
    root = box.home / ".local/share/Steam";
    fs::create_directories(root);
    skin = root / "millennium/themes/Material-Theme";
    config_file = box.config / "millennium/config.json";
  }
  // Status 0 for every query, so the first package asked for already counts as installed.
  void millennium() { box.fake("pacman").answer({.exit_code = 0}); }
  // The content does not matter to the target; the presence of skin.json is what makes the folder
  // a skin.
  void installed_skin() { testkit::write_file(skin / "skin.json", "{}\n"); }
  // The file appears only when a run gets past the gates, so tests use it to tell how far the
  // target went.
  fs::path lock() const { return generated / ".steam-theme.lock"; }
  // An absent log reads as empty, which lets a test compare with "" to say that nothing was
  // logged.
  std::string log() const {
    return fs::exists(generated / "theming_modules.log") ? testkit::read_file(generated / "theming_modules.log") : "";
  }
  Result<void> run(const Json& config = Json()) { return targets::run(targets::Target::Steam, paths, config); }
};

// The argument is pasted in as JSON text: false gives a boolean, "\"false\"" a string. It has to
// be valid JSON, because the parse result is used unchecked.
Json config_with(const char* steam_value) {
  auto v =
      jsonvalue::parse(std::string(R"({"appearance":{"wallpaperTheming":{"enableSteam":)") + steam_value + "}}}");
  return *v;
}

// What a run writes when there was no configuration: the seven values with sorted keys, two spaces
// per level and a final newline. Appearance is Dark because the fixture sets no mode.
constexpr const char* kSevenSettings = R"({
  "general": {
    "injectCSS": true,
    "injectJavascript": true
  },
  "themes": {
    "activeTheme": "Material-Theme",
    "allowedScripts": true,
    "allowedStyles": true,
    "conditions": {
      "Material-Theme": {
        "Appearance": "Dark",
        "Color": "Matugen"
      }
    }
  }
}
)";

// Each case stops at a different point ahead of the lock. Besides the error and the log, the
// absence of both the lock file and the configuration shows that nothing after the gate ran.
TEST(SteamTarget, GatesEndTheTargetBeforeItsLock) {
  // With that folder present Millennium counts as installed whatever pacman says, and the last two
  // cases could not happen.
  if (fs::is_directory("/usr/lib/millennium")) GTEST_SKIP() << "this machine has Millennium installed";
  struct Case {
    const char* name;
    const char* steam_value;  // null: no switch in the configuration
    bool steam_root, pacman;
    int pacman_status;
    const char* error;
    const char* log;
  } cases[] = {
      {"switch off", "false", true, true, 0, "", ""},
      {"switch not a boolean", "\"false\"", true, true, 0, "invalid boolean enableSteam", ""},
      {"no Steam", nullptr, false, true, 0, "", ""},
      {"no Millennium, no pacman", nullptr, true, false, 0, "",
       "[applycolor-native] Steam theming requires Millennium\n"},
      {"no Millennium package", "true", true, true, 1, "", "[applycolor-native] Steam theming requires Millennium\n"},
  };
  for (const auto& c : cases) {
    Steam s;
    // Removes the Steam folder the fixture made, which leaves the target no installation to find.
    if (!c.steam_root) fs::remove_all(s.box.home / ".local");
    if (c.pacman) s.box.fake("pacman").answer({.exit_code = c.pacman_status});
    auto r = s.run(c.steam_value ? config_with(c.steam_value) : Json());
    EXPECT_EQ(r ? "" : r.error().text, c.error) << c.name;
    EXPECT_EQ(s.log(), c.log) << c.name;
    EXPECT_FALSE(fs::exists(s.lock())) << c.name;
    EXPECT_FALSE(fs::exists(s.config_file)) << c.name;
  }
}

TEST(SteamTarget, MillenniumPackagesAreAskedInOrderUntilOneIsThere) {
  Steam s;
  s.installed_skin();
  // Status 1 by default and 0 for the second call: millennium-bin is missing, millennium is there.
  auto pacman = s.box.fake("pacman").answer({.exit_code = 1}).answer_call(2, {.exit_code = 0});
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().text;
  auto calls = pacman.calls();
  // Two calls and not three: after the second answer millennium-git is no longer asked for.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"pacman", "-Q", "millennium-bin"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"pacman", "-Q", "millennium"}));
  EXPECT_TRUE(fs::exists(s.lock()));
  EXPECT_EQ(s.log(), "");
}

// Covers creating, keeping and rewriting the file. The second case has all seven values in another
// layout and must stay byte for byte; the third loses its comment and trailing comma because a
// value changes, but keeps the user's own key. The two error cases show that a file the target
// cannot use is left alone.
TEST(SteamTarget, ConfigurationIsRewrittenOnlyWhenAValueDiffers) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* after;   // null: the file keeps `before`
    const char* error;
  } cases[] = {
      {"new file", nullptr, kSevenSettings, ""},
      {"same values, other layout",
       R"({"themes":{"conditions":{"Material-Theme":{"Color":"Matugen","Appearance":"Dark"}},)"
       R"("allowedScripts":true,"allowedStyles":true,"activeTheme":"Material-Theme"},)"
       R"("general":{"injectJavascript":true,"injectCSS":true}})",
       nullptr, ""},
      {"comment, trailing comma and a value to change",
       "{\n  // mine\n  \"user\": [1, {}],\n  \"general\": {\"injectCSS\": false,},\n}\n",
       "{\n  \"general\": {\n    \"injectCSS\": true,\n    \"injectJavascript\": true\n  },\n"
       "  \"themes\": {\n    \"activeTheme\": \"Material-Theme\",\n    \"allowedScripts\": true,\n"
       "    \"allowedStyles\": true,\n    \"conditions\": {\n      \"Material-Theme\": {\n"
       "        \"Appearance\": \"Dark\",\n        \"Color\": \"Matugen\"\n      }\n    }\n  },\n"
       "  \"user\": [\n    1,\n    {}\n  ]\n}\n",
       ""},
      {"a level in the way", R"({"themes":{"conditions":[]}})", nullptr, "expected object for Material-Theme"},
      {"not an object", "[]", nullptr, "expected a JSON object"},
  };
  for (const auto& c : cases) {
    Steam s;
    s.millennium();
    s.installed_skin();
    if (c.before) testkit::write_file(s.config_file, c.before);
    auto r = s.run();
    EXPECT_EQ(r ? "" : r.error().text, c.error) << c.name;
    // The expected text is the new one if given, else the old one; with neither, there must be no
    // file.
    const char* want = c.after ? c.after : c.before;
    if (want)
      EXPECT_EQ(testkit::read_file(s.config_file), want) << c.name;
    else
      EXPECT_FALSE(fs::exists(s.config_file)) << c.name;
  }

  // The shell in light mode turns Millennium's appearance with it.
  Steam s;
  s.millennium();
  s.installed_skin();
  // The same run as the new-file case except for this mode, so the difference in Appearance can
  // only come from it.
  testkit::write_file(s.generated / "theme-meta.json", R"({"mode":"light"})");
  ASSERT_TRUE(s.run());
  auto doc = jsonvalue::parse(testkit::read_file(s.config_file));
  EXPECT_EQ(doc->pointer("/themes/conditions/Material-Theme/Appearance")->str(), "Light");
}

// Follows one palette into every output and checks the text line by line, then runs again to see
// that nothing is rewritten.
TEST(SteamTarget, ColourCssGoesToEveryOutputOnce) {
  Steam s;
  s.millennium();
  s.installed_skin();
  // The Flatpak's root is a link to the native one: one skin, two steamui
  // paths naming one file.
  fs::create_directories(s.box.home / ".var/app/com.valvesoftware.Steam/.steam");
  fs::create_directory_symlink(s.root, s.box.home / ".var/app/com.valvesoftware.Steam/.steam/steam");
  // Each entry serves a check below: app_accent beats primary, on_primary mixes upper and lower
  // case digits, shadow is null and so falls back to black, and scrim has its own colour and does
  // not need shadow.
  testkit::write_file(
      s.generated / "app-palette.json",
      R"({"app_accent":"#b2c5ff","primary":"#ffffff","on_primary":"#1A2b3C","shadow":null,"scrim":"#0a0b0c"})");
  // A second palette with another primary. The white found in the primary-fixed-dim line shows
  // that app-palette.json is the one used.
  testkit::write_file(s.generated / "palette.json", R"({"primary":"#123456"})");
  // The quotes and the size 11 have to go; only the family name Rubik may reach the stylesheet.
  testkit::write_file(s.box.config / "gtk-3.0/settings.ini",
                      "[Settings]\ngtk-theme-name=x\ngtk-font-name=\"Rubik 11\"\n");
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().text;

  std::string css = testkit::read_file(s.generated / "steam-millennium-material.css");
  auto lines = testkit::split_lines(css);
  // Four lines of heading, fifty colour rows, the closing brace, the one-line finishing
  // stylesheet, and five for the font: an empty line, the comment, the selector, the family and a
  // brace.
  ASSERT_EQ(lines.size(), 4u + 50u + 1u + 1u + 5u);
  EXPECT_EQ(lines[0], ":root {");
  EXPECT_EQ(lines[1], "    --theme-color: \"Matugen\";");
  EXPECT_EQ(lines[2], "    --hue-rotate: 220deg;");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "    --md-sys-color-primary: rgb(178, 197, 255);");
  // 1A, 2b and 3C in hex are 26, 43 and 60.
  EXPECT_EQ(lines[5], "    --md-sys-color-on-primary: rgb(26, 43, 60);");
  // The palette has no primary_fixed_dim, so the row's second role, primary, supplies the white.
  EXPECT_EQ(lines[4 + 5], "    --md-sys-color-primary-fixed-dim: rgb(255, 255, 255);");
  EXPECT_EQ(lines[4 + 46], "    --md-sys-color-shadow: rgb(0, 0, 0);");
  EXPECT_EQ(lines[4 + 47], "    --md-sys-color-scrim: rgb(10, 11, 12);");
  EXPECT_EQ(lines[4 + 49], "    --md-sys-color-source-color: rgb(178, 197, 255);");
  EXPECT_TRUE(
      css.ends_with("}\n.finish { x: 1; }\n\n/* The shell's interface font */\n"
                    ":root *:not(.SVGIcon_Button):not([class*=\"Icon\"]):not(code):not(pre) {\n"
                    "    font-family: \"Rubik\", \"Open Sans\", sans-serif !important;\n}\n"))
      << css;

  for (const fs::path& out :
       {s.skin / "css/main/colors/matugen.css", s.root / "steamui/skins/Material-Theme/css/main/colors/matugen.css"})
    EXPECT_EQ(testkit::read_file(out), css) << out;
  EXPECT_FALSE(fs::exists(s.box.home / ".steam")) << "a root that is not there gets nothing";

  // Unchanged outputs are left as they are.
  auto when = fs::last_write_time(s.generated / "steam-millennium-material.css");
  // Set back by an hour, so that a rewrite in the second run would show even if both runs fall
  // within the timestamp's resolution.
  fs::last_write_time(s.generated / "steam-millennium-material.css", when - std::chrono::hours(1));
  ASSERT_TRUE(s.run());
  EXPECT_EQ(fs::last_write_time(s.generated / "steam-millennium-material.css"), when - std::chrono::hours(1));
}

// Every case with an error expects neither stylesheet nor configuration, which pins down the order
// in the target: the configuration is written last. Only a missing palette lets the run go on to
// it.
TEST(SteamTarget, PaletteProblemsStopBeforeAnyOutput) {
  struct Case {
    const char* name;
    const char* palette;  // null: no palette file
    bool finish;
    const char* error;
    bool css, config;
  } cases[] = {
      {"no palette: configuration only", nullptr, true, "", false, true},
      {"no finishing stylesheet", R"({"primary":"#112233"})", false, "No such file or directory (os error 2)", false,
       false},
      {"malformed colour", R"({"app_accent":"#12345g"})", true, "invalid colour for app_accent/primary", false, false},
      {"colour of another type", R"({"secondary":7})", true, "invalid colour value", false, false},
      {"palette not an object", "[1]", true, "invalid application palette", false, false},
  };
  for (const auto& c : cases) {
    Steam s;
    s.millennium();
    s.installed_skin();
    // With the two palette files of the colour test absent, colors.json is the one the target
    // reads.
    if (c.palette) testkit::write_file(s.generated / "colors.json", c.palette);
    if (!c.finish) fs::remove(s.colors / "templates/steam-finish.css");
    auto r = s.run();
    EXPECT_EQ(r ? "" : r.error().text, c.error) << c.name;
    EXPECT_EQ(fs::exists(s.generated / "steam-millennium-material.css"), c.css) << c.name;
    // The css folder inside the skin is made only by writing the stylesheet, so its absence shows
    // that the skin was not touched.
    EXPECT_EQ(fs::exists(s.skin / "css"), c.css) << c.name;
    EXPECT_EQ(fs::exists(s.config_file), c.config) << c.name;
  }
}

// A skin repository whose branch has moved past the pinned commit, and a
// `git` in front of the real one that can misbehave after the checkout.
struct SkinRepo : Steam {
  fs::path repo;
  std::string pinned, tip, bare_commit;
  // Runs git inside the skin repository and returns its output without the final newline, ready to
  // be used as a hash. The lookup uses fixed folders so that a git placed in the box is not picked
  // up, and the identity is passed along because commits need one even where none is configured.
  std::string git(const std::vector<std::string>& args) {
    auto real = base::proc::LookPath("git", "/usr/local/bin:/usr/bin:/bin");
    EXPECT_TRUE(real) << "git is needed";
    base::proc::Spec spec{
        .path = *real, .argv = {"git", "-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@example.invalid"}};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.in = base::proc::Input::Null;
    auto r = base::proc::Run(spec);
    EXPECT_TRUE(r.exited && r.code == 0) << r.err;
    return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
  }
  SkinRepo() {
    repo = box.root / "skin-repo";
    fs::create_directories(repo);
    git({"init", "-q"});
    testkit::write_file(repo / "README", "no skin yet\n");
    git({"add", "."});
    git({"commit", "-qm", "bare"});
    bare_commit = git({"rev-parse", "HEAD"});
    testkit::write_file(repo / "skin.json", "{\"name\":\"Material-Theme\"}\n");
    git({"add", "."});
    git({"commit", "-qm", "pinned"});
    pinned = git({"rev-parse", "HEAD"});
    testkit::write_file(repo / "skin.json", "{\"name\":\"moved on\"}\n");
    git({"commit", "-qam", "later"});
    tip = git({"rev-parse", "HEAD"});
    env.set("NEXIL_TEST_STEAM_SKIN_REPOSITORY", repo.c_str());
    millennium();
  }
  // After a successful checkout: "commit" adds a commit on top, "appear"
  // makes the skin folder as another installer would.
  void wrap_git(const char* mischief) {
    auto real = base::proc::LookPath("git", "/usr/local/bin:/usr/bin:/bin");
    testkit::write_file(box.bin / "git",
                        "#!/bin/sh\n\"" + *real +
                            "\" \"$@\" || exit $?\n"
                            "case \" $* \" in *\" checkout \"*)\n"
                            "  case \"" +
                            mischief +
                            "\" in\n"
                            "    commit) \"" +
                            *real +
                            "\" -C \"$2\" -c user.name=x -c user.email=x@example.invalid"
                            " commit -q --allow-empty -m tampered ;;\n"
                            "    appear) mkdir -p \"" +
                            skin.string() +
                            "\" ;;\n"
                            "  esac ;;\nesac\n",
                        fs::perms(0755));
  }
  // Finds staging folders by their name prefix. If the themes folder was never made there is
  // nothing to list, and the result is empty.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    if (fs::exists(skin.parent_path()))
      for (const auto& e : fs::directory_iterator(skin.parent_path()))
        if (e.path().filename().string().starts_with(".Material-Theme-")) found.push_back(e.path());
    return found;
  }
};

// The branch has moved on, so finding the pinned text in skin.json shows that the commit was
// fetched and not the tip.
TEST(SteamTarget, SkinIsInstalledAtThePinnedCommit) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the skin repository cannot be redirected";
  SkinRepo s;
  s.env.set("NEXIL_TEST_STEAM_SKIN_COMMIT", s.pinned.c_str());
  // Gives the run a palette; without one no stylesheet would be written into the new skin.
  testkit::write_file(s.generated / "palette.json", R"({"primary":"#112233"})");
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(testkit::read_file(s.skin / "skin.json"), "{\"name\":\"Material-Theme\"}\n");
  EXPECT_TRUE(s.leftovers().empty());
  // The freshly installed skin is one of the outputs already.
  EXPECT_TRUE(fs::exists(s.skin / "css/main/colors/matugen.css"));

  // Once installed it is left alone: no further fetch.
  testkit::write_file(s.box.bin / "git", "#!/bin/sh\nexit 99\n", fs::perms(0755));
  EXPECT_TRUE(s.run());
}

// Covers the refusals in install_skin one by one: the hash comparison, the check for skin.json, a
// failed fetch, and the look at the target folder just before the rename.
TEST(SteamTarget, SkinOtherThanThePinIsRefused) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the skin repository cannot be redirected";
  struct Case {
    const char* name;
    int commit;  // 0: the pin, 1: a commit without skin.json, 2: one not in the repository
    const char* mischief;
    const char* error;
  } cases[] = {
      {"checkout moved off the pin", 0, "commit", "could not install Millennium Material-Theme"},
      {"pin without skin.json", 1, "", "could not install Millennium Material-Theme"},
      {"pin the repository does not have", 2, "", "could not install Millennium Material-Theme"},
      {"skin appeared meanwhile", 0, "appear", "Material-Theme appeared during installation"},
  };
  for (const auto& c : cases) {
    SkinRepo s;
    // Forty times e has the form of a full hash but names no commit in the repository, so the
    // fetch itself fails.
    std::string commit = c.commit == 0 ? s.pinned : c.commit == 1 ? s.bare_commit : std::string(40, 'e');
    s.env.set("NEXIL_TEST_STEAM_SKIN_COMMIT", commit.c_str());
    s.wrap_git(c.mischief);
    auto r = s.run();
    EXPECT_EQ(r ? "" : r.error().text, c.error) << c.name;
    // In the last case the folder made by the script stays, empty; the check is that no skin
    // content was moved into it.
    EXPECT_FALSE(fs::exists(s.skin / "skin.json")) << c.name;
    EXPECT_TRUE(s.leftovers().empty()) << c.name;
    // The target returns the installation's error before it reads or writes the configuration.
    EXPECT_FALSE(fs::exists(s.config_file)) << c.name;
  }
}

// Needs no test hooks: the taken name is refused before the target asks whether a skin source is
// configured.
TEST(SteamTarget, ASkinFolderWithoutSkinJsonIsNotClonedOver) {
  Steam s;
  s.millennium();
  testkit::write_file(s.skin / "notes", "mine\n");
  // Stands in for git only to record calls; the empty list below shows that no fetch was
  // attempted.
  auto git = s.box.fake("git");
  auto r = s.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "existing Material-Theme has no skin.json");
  EXPECT_TRUE(git.calls().empty());
  EXPECT_EQ(testkit::read_file(s.skin / "notes"), "mine\n");
}

}  // namespace
}  // namespace accel::steam_target
