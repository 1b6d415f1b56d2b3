#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/spicetify_target.h"
#include "accel/theming/app_theming/test_world.h"
#include "accel/runtime/cdp/internal/test_peer.h"
#include "accel/runtime/jsonvalue/json.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/rivals.h"
#include "tests/testkit/testkit.h"

namespace accel::spicetify_target {
namespace {

namespace fs = std::filesystem;

const char* const kEntries[] = {"primary",           "on_primary",          "on_primary_container",
                                "on_surface",        "on_surface_variant",  "surface",
                                "surface_variant",   "surface_container_low", "surface_container",
                                "surface_container_high", "surface_container_highest", "primary_container",
                                "secondary",         "secondary_container", "tertiary",
                                "outline",           "outline_variant",     "error",
                                "shadow"};

const std::string kPatched = "<script src='helper/spicetifyWrapper.js'></script><link class='userCSS' href='user.css'>";

// A Spicetify stand-in driven by files in its own folder: it logs every
// argv, prints a configuration path for -c, writes `config` keys into the
// configuration file as the tool does, and applies, fails, asks for a
// backup, patches a client folder or starts a client, as a test sets.
const char* const kFakeSpicetify = R"SH(#!/bin/sh
d="$FAKE_SPICETIFY"
printf '%s\n' "$*" >> "$d/argv"
case "$1" in
-c)
  if [ -f "$d/c_fail" ]; then echo "no config here" >&2; exit 1; fi
  [ -f "$d/c_path" ] && cat "$d/c_path"
  exit 0;;
config)
  shift
  [ -f "$d/config_fail" ] && exit 1
  cfg=$(cat "$d/cfg")
  mkdir -p "$(dirname "$cfg")"; touch "$cfg"
  while [ $# -ge 2 ]; do
    grep -iv "^$1 *=" "$cfg" > "$cfg.t"; printf '%s = %s\n' "$1" "$2" >> "$cfg.t"; mv "$cfg.t" "$cfg"
    shift 2
  done
  exit 0;;
-n)
  if [ "$2" = backup ]; then mode=$(cat "$d/backup" 2>/dev/null || echo ok); else mode=$(cat "$d/apply" 2>/dev/null || echo ok); fi
  [ "$mode" = hang ] && exec sleep 1000
  if [ -f "$d/patch" ]; then printf '%s' "$(cat "$d/markers")" > "$(cat "$d/patch")/index.html"; fi
  if [ -f "$d/decoy" ]; then
    "$(cat "$d/decoy")" --remote-debugging-port=8976 </dev/null >/dev/null 2>&1 &
    echo $! > "$d/decoy.pid"
  fi
  case "$mode" in
  ok) exit 0;;
  backup-out) echo "Please run Backup first"; exit 1;;
  backup-err) echo "a BACKUP is needed" >&2; exit 1;;
  *) echo "apply failed"; exit 1;;
  esac;;
esac
exit 0
)SH";

// curl as the download sees it: a fixture, an empty file or exit 22,
// optionally editing the NexilTUI stylesheet while it runs. The DevTools
// requests of the reload (no -o) go to the real one.
const char* const kFakeCurl = R"SH(#!/bin/sh
d="$FAKE_CURL"
out=; prev=
for a in "$@"; do [ "$prev" = -o ] && out="$a"; prev="$a"; done
[ -z "$out" ] && exec /usr/bin/curl "$@"
printf '%s\n' "$*" >> "$d/argv"
[ -f "$d/edit" ] && printf 'edited\n' > "$(cat "$d/edit")"
case "$(cat "$d/mode" 2>/dev/null || echo fixture)" in
fixture) printf '/* text theme */\n.text{}\n' > "$out";;
empty) : > "$out";;
*) printf 'partial' > "$out"; ls "$(dirname "$out")" > "$d/seen"; exit 22;;
esac
ls "$(dirname "$out")" > "$d/seen"
)SH";

struct Spotify : app_theming::ThemingWorld {
  fs::path fake = box.fakes / "spicetify-fake";
  fs::path curl_dir = box.fakes / "curl-fake";
  fs::path dir = box.config / "spicetify";
  fs::path cfg = dir / "config-xpui.ini";
  fs::path nexil = dir / "Themes/Nexil";
  fs::path tui = dir / "Themes/NexilTUI";
  fs::path log = generated / "theming_modules.log";
  Json config;

  Spotify() {
    fs::create_directories(fake);
    fs::create_directories(curl_dir);
    env.set("FAKE_SPICETIFY", fake.c_str());
    env.set("FAKE_CURL", curl_dir.c_str());
    env.set("SPICETIFY_CONFIG_PATH", nullptr);
    testkit::write_file(box.bin / "spicetify", kFakeSpicetify, fs::perms(0755));
    testkit::write_file(box.bin / "curl", kFakeCurl, fs::perms(0755));
    testkit::write_file(fake / "cfg", cfg.string());
    testkit::write_file(fake / "markers", kPatched);
    std::string all;
    for (const char* e : kEntries) all += std::string(e) + " = ${hex_" + e + "} ${rgb_" + e + "}\n";
    put_template("spotify-tui-finish.css", "/* tui finish */\n\n\n");
    put_template("spotify-finish.css", ".finish { color: red; }\n");
    // The blocks carry their markers, as the payload's templates do.
    put_template("spotify-bridge.css",
                 "/* === nexil CSS variable bridge - auto-generated, do not edit === */\n"
                 ":root { --spice-hover: ${spice_hover}; --spice-active: ${spice_active}; --mono: \"${mono_font}\"; }\n"
                 "/* === end nexil CSS variable bridge === */\n\n");
    put_template("spotify-playback.css",
                 "/* === nexil playback controls fix - auto-generated === */\n.playback { color: #${hex_primary}; }\n"
                 "/* === end nexil playback controls fix === */\n");
    put_template("spotify-tui-colors.css",
                 "/* === nexil TUI color bridge - auto-generated === */\n:root { --tui-bg: #${hex_surface}; }\n"
                 "/* === end nexil TUI color bridge === */\n");
    put_template("spotify-tui-overrides.css",
                 "/* === nexil TUI overrides - auto-generated === */\n${tui_finish}\n"
                 ".mono { font-family: \"${mono_font}\"; }\n/* === end nexil TUI overrides === */\n");
    put_template("spotify-colors.ini", "[matugen]\n" + all);
    put_template("spotify-tui-colors.ini", "[matugen]\nmain = ${hex_surface}\n");
    testkit::write_file(generated / "app-palette.json", R"({"app_accent": "#8CAAEE", "surface": "#101010"})");
  }

  void put_template(const std::string& name, const std::string& text) { testkit::write_file(colors / "templates" / name, text); }
  void set(const std::string& name, const std::string& value = "") { testkit::write_file(fake / name, value); }

  std::vector<std::string> calls() const {
    return fs::exists(fake / "argv") ? testkit::split_lines(testkit::read_file(fake / "argv")) : std::vector<std::string>{};
  }
  std::vector<std::string> downloads() const {
    return fs::exists(curl_dir / "argv") ? testkit::split_lines(testkit::read_file(curl_dir / "argv"))
                                         : std::vector<std::string>{};
  }
  std::string logged() const { return fs::exists(log) ? testkit::read_file(log) : ""; }

  Result<void> go(std::vector<std::string> args = {}) { return run(paths, config, args); }

  // A Spotify installation that spotify_path names, its xpui folder
  // patched or not.
  fs::path install(bool patched_client) {
    fs::path xp = box.home / "spotify/Apps/xpui";
    testkit::write_file(xp / "index.html", patched_client ? kPatched : "<html></html>");
    testkit::write_file(xp / "helper/spicetifyWrapper.js", "wrapper");
    return xp;
  }
};

const std::string kAllSettings = "config inject_css 1 replace_colors 1 current_theme Nexil color_scheme matugen";

TEST(SpicetifyThemes, TheVariablesAndTheFourFiles) {
  Spotify s;
  ASSERT_TRUE(s.go()) << s.go().error().text;
  std::string ini = testkit::read_file(s.nexil / "color.ini");
  EXPECT_NE(ini.find("primary = 8caaee 140,170,238\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("surface = 101010 16,16,16\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("on_primary = 1e3a5f 30,58,95\n"), std::string::npos) << "a fallback: " << ini;
  EXPECT_EQ(testkit::read_file(s.tui / "color.ini"), "[matugen]\nmain = 101010\n");

  std::string css = testkit::read_file(s.nexil / "user.css");
  EXPECT_NE(css.find("/* nexil for Spotify. Generated from the shell; edits are overwritten. */\n"
                     ":root { --nexil-font: \"Inter\"; }\n.finish { color: red; }\n"),
            std::string::npos)
      << css;
  EXPECT_NE(css.find("--spice-hover: rgba(140,170,238, 0.10); --spice-active: rgba(140,170,238, 0.18);"),
            std::string::npos);
  EXPECT_NE(css.find("--mono: \"JetBrainsMono Nerd Font\";"), std::string::npos);
  EXPECT_NE(css.find(".playback { color: #8caaee; }"), std::string::npos);
  EXPECT_EQ(css.find("/* tui finish */"), std::string::npos);

  std::string tcss = testkit::read_file(s.tui / "user.css");
  EXPECT_TRUE(tcss.starts_with("/* text theme */\n.text{}\n")) << tcss;
  EXPECT_NE(tcss.find(":root { --tui-bg: #101010; }"), std::string::npos);
  EXPECT_NE(tcss.find("/* tui finish */\n.mono {"), std::string::npos) << "finish without its trailing newlines";
  EXPECT_EQ(s.logged(), "[applycolor-native] downloaded Spotify text CSS\n");
  ASSERT_EQ(s.downloads().size(), 1u);
  EXPECT_EQ(testkit::words(s.downloads()[0]).size(), 9u);
  EXPECT_TRUE(s.downloads()[0].starts_with("-L --fail --connect-timeout 10 --max-time 30 -o " + s.tui.string() +
                                           "/user.download-"))
      << s.downloads()[0];
  EXPECT_TRUE(s.downloads()[0].ends_with(" https://raw.githubusercontent.com/spicetify/spicetify-themes/master/text/user.css"));

  // The second build takes its base from the first and writes nothing new.
  struct stat before = testkit::lstat_of(s.nexil / "user.css");
  ASSERT_TRUE(s.go());
  EXPECT_EQ(s.downloads().size(), 1u);
  EXPECT_EQ(testkit::read_file(s.tui / "user.css"), tcss);
  EXPECT_EQ(testkit::lstat_of(s.nexil / "user.css").st_ino, before.st_ino);
}

TEST(SpicetifyThemes, TheMonospaceFontAndThePaletteRoles) {
  struct Case {
    const char* config;
    const char* palette;
    const char* mono;
    const char* primary;
  } cases[] = {
      {R"({"appearance": {"typography": {"monospaceFont": "A \"B\" \\C\nD\rE"}}})", R"({"primary": "#010203"})",
       R"(A \"B\" \\C\a DE)", "010203 1,2,3"},
      {R"({"appearance": {"typography": {"monospaceFont": ""}}})", "{}", "JetBrainsMono Nerd Font", "8caaee 140,170,238"},
      {R"({"appearance": {"typography": {"monospaceFont": 5}}})", R"({"app_accent": "#ABCDEF", "primary": "#000000"})",
       "JetBrainsMono Nerd Font", "abcdef 171,205,239"},
  };
  for (const Case& c : cases) {
    Spotify s;
    s.config = *jsonvalue::parse(c.config);
    testkit::write_file(s.generated / "app-palette.json", c.palette);
    ASSERT_TRUE(s.go()) << c.config;
    EXPECT_NE(testkit::read_file(s.nexil / "user.css").find(std::string("--mono: \"") + c.mono + "\";"),
              std::string::npos)
        << c.config;
    EXPECT_NE(testkit::read_file(s.nexil / "color.ini").find(std::string("\nprimary = ") + c.primary + "\n"),
              std::string::npos)
        << c.palette;
  }
}

TEST(SpicetifyThemes, TheTextThemeBase) {
  // A stylesheet that is not ours is the base: no download.
  {
    Spotify s;
    testkit::write_file(s.tui / "user.css", "/* someone's text theme */\n");
    ASSERT_TRUE(s.go());
    EXPECT_TRUE(s.downloads().empty());
    EXPECT_TRUE(testkit::read_file(s.tui / "user.css").starts_with("/* someone's text theme */\n"));
  }
  // One holding the bridge text is replaced by a fresh download.
  {
    Spotify s;
    testkit::write_file(s.tui / "user.css", "/* nexil CSS variable bridge */\n");
    ASSERT_TRUE(s.go());
    EXPECT_EQ(s.downloads().size(), 1u);
    EXPECT_TRUE(testkit::read_file(s.tui / "user.css").starts_with("/* text theme */\n"));
  }
  // An empty download, a failed one, and an edit made during it.
  struct Case {
    const char* mode;
    bool edit;
    const char* error;
    bool nexil_written;
  } cases[] = {
      {"empty", false, "empty Spotify text CSS", false},
      {"fail", false, "could not download Spotify text CSS", false},
      {"fixture", true, "theme file changed during update: ", true},
  };
  for (const Case& c : cases) {
    Spotify s;
    testkit::write_file(s.curl_dir / "mode", c.mode);
    if (c.edit) {
      testkit::write_file(s.tui / "user.css", "/* nexil CSS variable bridge */\n");
      testkit::write_file(s.curl_dir / "edit", (s.tui / "user.css").string());
    }
    auto r = s.go();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    EXPECT_EQ(fs::exists(s.nexil / "user.css"), c.nexil_written) << c.mode;
    EXPECT_FALSE(fs::exists(s.nexil / "color.ini")) << c.mode;
    if (c.edit) {
      EXPECT_EQ(testkit::read_file(s.tui / "user.css"), "edited\n");
    }
    // The temporary was there while curl ran, and is gone.
    EXPECT_NE(testkit::read_file(s.curl_dir / "seen").find("user.download-"), std::string::npos);
    for (const auto& e : fs::directory_iterator(s.tui)) EXPECT_EQ(e.path().filename().string().find("download"), std::string::npos);
    EXPECT_EQ(s.calls(), std::vector<std::string>{"-c"}) << "nothing but -c before the build";
  }
  // A template missing at the end: both stylesheets are written first.
  Spotify s;
  fs::remove(s.colors / "templates/spotify-colors.ini");
  auto r = s.go();
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(s.nexil / "user.css"));
  EXPECT_TRUE(fs::exists(s.tui / "user.css"));
  EXPECT_FALSE(fs::exists(s.nexil / "color.ini"));
}

TEST(SpicetifyThemes, TheRealCurlFetchesTheConfiguredAddress) {
  Spotify s;
  fs::remove(s.box.bin / "curl");
  fs::path served = s.box.root / "served";
  testkit::write_file(served / "text/user.css", "/* served text theme */\n");
  testkit::HttpServer server({.root = served});
  ASSERT_NE(server.port(), 0);
  s.env.set("NEXIL_TEST_SPOTIFY_TEXT_CSS", server.url("/files/text/user.css").c_str());
  ASSERT_TRUE(s.go()) << s.go().error().text;
  EXPECT_TRUE(testkit::read_file(s.tui / "user.css").starts_with("/* served text theme */\n"));

  Spotify missing;
  fs::remove(missing.box.bin / "curl");
  missing.env.set("NEXIL_TEST_SPOTIFY_TEXT_CSS", server.url("/files/nothing.css").c_str());
  auto r = missing.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "could not download Spotify text CSS");
}

TEST(SpicetifyRun, TheGatesAndTheArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* config;
    bool program = true;
    bool palette = true;
    const char* error = nullptr;
  } cases[] = {
      {"switched off", {"--theme"}, R"({"appearance": {"wallpaperTheming": {"enableSpicetify": false}}})"},
      {"no spicetify", {"--theme"}, "null", false},
      {"no palette", {}, "null", true, false},
      {"--theme alone", {"--theme"}, "null", true, true, "invalid Spicetify arguments"},
      {"three words", {"--theme", "Nexil", "x"}, "null", true, true, "invalid Spicetify arguments"},
      {"another first word", {"--name", "Nexil"}, "null", true, true, "invalid Spicetify arguments"},
      {"a bad switch", {}, R"({"appearance": {"wallpaperTheming": {"enableSpicetify": "no"}}})", true, true,
       "invalid boolean enableSpicetify"},
  };
  for (const Case& c : cases) {
    Spotify s;
    s.config = *jsonvalue::parse(c.config);
    if (!c.program) fs::remove(s.box.bin / "spicetify");
    if (!c.palette) fs::remove(s.generated / "app-palette.json");
    auto r = s.go(c.args);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name;
    }
    EXPECT_TRUE(s.calls().empty()) << c.name;
    EXPECT_FALSE(fs::exists(s.dir)) << c.name;
    EXPECT_FALSE(fs::exists(s.generated / ".spicetify-theme.lock")) << c.name;
  }
}

TEST(SpicetifyRun, TheActiveThemeAndTheSettings) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* config_text;  // null: no configuration file
    const char* shell_config;
    std::vector<std::string> want;
  } cases[] = {
      {"no configuration", {}, nullptr, "null", {"-c", kAllSettings, "-n apply"}},
      {"--theme NexilTUI", {"--theme", "NexilTUI"}, "[Setting]\ncurrent_theme = Nexil\n", "null",
       {"-c", "config inject_css 1 replace_colors 1 current_theme NexilTUI color_scheme matugen", "-n apply"}},
      {"another case, the file says NexilTUI", {"--theme", "nexiltui"}, "[Setting]\ncurrent_theme = NexilTUI\n", "null",
       {"-c", "config inject_css 1 replace_colors 1 color_scheme matugen", "-n apply"}},
      {"another case, no file", {"--theme", "nexiltui"}, nullptr, "null", {"-c", kAllSettings, "-n apply"}},
      {"the shell's choice", {}, nullptr, R"({"appearance": {"wallpaperTheming": {"spicetifyTheme": "NexilTUI"}}})",
       {"-c", "config inject_css 1 replace_colors 1 current_theme NexilTUI color_scheme matugen", "-n apply"}},
      {"settings as wanted in any key case", {},
       "[Setting]\nINJECT_CSS = 1\nReplace_Colors=1\ncurrent_theme = Nexil\n[AdditionalOptions]\ncolor_scheme = matugen\n",
       "null", {"-c", "-n apply"}},
      {"values compared exactly", {}, "[Setting]\ninject_css = true\nreplace_colors = 1\ncurrent_theme = nexil\n", "null",
       {"-c", "config inject_css 1 current_theme Nexil color_scheme matugen", "-n apply"}},
  };
  for (const Case& c : cases) {
    Spotify s;
    s.config = *jsonvalue::parse(c.shell_config);
    if (c.config_text) testkit::write_file(s.cfg, c.config_text);
    auto r = s.go(c.args);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(s.calls(), c.want) << c.name;
  }
}

TEST(SpicetifyRun, WhereTheConfigurationIs) {
  fs::path elsewhere;
  {
    Spotify s;
    elsewhere = s.box.root / "env/config-xpui.ini";
    testkit::write_file(elsewhere, "[Setting]\ninject_css = 1\nreplace_colors = 1\ncurrent_theme = Nexil\ncolor_scheme = matugen\n");
    s.env.set("SPICETIFY_CONFIG_PATH", elsewhere.c_str());
    s.set("c_fail");
    ASSERT_TRUE(s.go());
    EXPECT_EQ(s.calls(), (std::vector<std::string>{"-c", "-n apply"}));
    EXPECT_EQ(s.logged(), "[applycolor-native] Spicetify -c: no config here\n\n"
                          "[applycolor-native] downloaded Spotify text CSS\n");
    EXPECT_TRUE(fs::exists(elsewhere.parent_path() / "Themes/Nexil/user.css"));
  }
  {
    // The printed path wins over the variable.
    Spotify s;
    fs::path printed = s.box.root / "printed/config-xpui.ini";
    s.env.set("SPICETIFY_CONFIG_PATH", (s.box.root / "env/config-xpui.ini").c_str());
    s.set("c_path", "  " + printed.string() + "\n");
    s.set("cfg", printed.string());
    ASSERT_TRUE(s.go());
    EXPECT_TRUE(fs::exists(printed.parent_path() / "Themes/NexilTUI/color.ini"));
    EXPECT_FALSE(fs::exists(s.box.root / "env"));
    EXPECT_NE(testkit::read_file(printed).find("color_scheme = matugen"), std::string::npos);
  }
  {
    Spotify s;
    s.set("c_path", "config-xpui.ini");
    auto r = s.go();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "missing Spicetify config parent");
  }
  {
    Spotify s;
    testkit::write_file(s.cfg, "current_theme = \xff\n");
    EXPECT_FALSE(s.go());
    EXPECT_EQ(s.calls(), std::vector<std::string>{"-c"});
  }
  {
    Spotify s;
    s.set("config_fail");
    auto r = s.go();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Spicetify config failed");
    EXPECT_EQ(s.calls(), (std::vector<std::string>{"-c", kAllSettings}));
    EXPECT_NE(s.logged().find("[applycolor-native] Spicetify " + kAllSettings + ": \n"), std::string::npos);
  }
}

TEST(SpicetifyRun, APatchedClientTakesACopyAndAReload) {
  Spotify s;
  fs::path xp = s.install(true);
  testkit::write_file(s.cfg, "[Setting]\nspotify_path = ~/spotify\n");
  testkit::Rivals rivals(s.box);
  rivals.install("spotify");
  const std::string home = "HOME=" + s.box.home.string();
  cdp::testing::Peer peer([](int fd, const std::string&) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  rivals.start({"spotify"}, {home});
  rivals.start({"spotify", "--remote-debugging-port=" + std::to_string(peer.port())}, {home});
  rivals.settle();

  ASSERT_TRUE(s.go()) << s.go().error().text;
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"-c", kAllSettings}));
  EXPECT_EQ(testkit::read_file(xp / "user.css"), testkit::read_file(s.nexil / "user.css"));
  peer.finish();
  EXPECT_NE(peer.request().find("GET /json/list"), std::string::npos) << "the client with a port: " << peer.request();

  // Nothing changed: -c alone, no reload (a peer nobody calls).
  cdp::testing::Peer idle([](int, const std::string&) {}, false, 300);
  ASSERT_TRUE(s.go());
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"-c", kAllSettings, "-c"}));
  idle.finish();
  EXPECT_FALSE(idle.connected());

  // The NexilTUI theme as the active one is copied in.
  ASSERT_TRUE(s.go({"--theme", "NexilTUI"}));
  EXPECT_EQ(testkit::read_file(xp / "user.css"), testkit::read_file(s.tui / "user.css"));
}

TEST(SpicetifyRun, AClientsPortThatTricklesDoesNotHoldTheTarget) {
  Spotify s;
  s.install(true);
  testkit::write_file(s.cfg, "[Setting]\nspotify_path = ~/spotify\n");
  testkit::Rivals rivals(s.box);
  rivals.install("spotify");
  const std::string home = "HOME=" + s.box.home.string();
  // The list's head at once, then a byte a second until the client goes.
  cdp::testing::Peer peer([](int fd, const std::string&) {
    if (!cdp::detail::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[")) return;
    for (int i = 0; i < 20 && cdp::detail::send_all(fd, " "); ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  rivals.start({"spotify", "--remote-debugging-port=" + std::to_string(peer.port())}, {home});
  rivals.settle();

  const auto start = std::chrono::steady_clock::now();
  auto r = s.go();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_LT(took, std::chrono::seconds(5)) << "the list is given up at its 2 s";
  peer.finish();
  EXPECT_NE(peer.request().find("GET /json/list"), std::string::npos) << peer.request();
}

TEST(SpicetifyRun, TheApplyRoads) {
  struct Case {
    const char* name;
    const char* apply;
    const char* backup;
    std::vector<std::string> tail;  // the calls after -c and config
    const char* error;
  } cases[] = {
      {"backup in standard output", "backup-out", "ok", {"-n apply", "-n backup apply"}, nullptr},
      {"BACKUP in standard error", "backup-err", "ok", {"-n apply", "-n backup apply"}, nullptr},
      {"both fail", "backup-out", "fail", {"-n apply", "-n backup apply"},
       "Spicetify apply failed; generated themes retained"},
      {"failing without the word", "fail", "ok", {"-n apply"}, "Spicetify apply failed; generated themes retained"},
  };
  for (const Case& c : cases) {
    Spotify s;
    s.set("apply", c.apply);
    s.set("backup", c.backup);
    auto r = s.go();
    std::vector<std::string> want = {"-c", kAllSettings};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(s.calls(), want) << c.name;
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_TRUE(fs::exists(s.nexil / "user.css"));
      EXPECT_NE(testkit::read_file(s.cfg).find("current_theme = Nexil"), std::string::npos);
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
    }
  }
}

TEST(SpicetifyRun, AnApplyThatPatchesTheClient) {
  // Unpatched before, patched by the apply: the copy follows it.
  Spotify s;
  fs::path xp = s.install(false);
  testkit::write_file(s.cfg, "[Setting]\nspotify_path = ~/spotify\n");
  s.set("patch", xp.string());
  ASSERT_TRUE(s.go());
  EXPECT_EQ(s.calls(), (std::vector<std::string>{"-c", kAllSettings, "-n apply"}));
  EXPECT_EQ(testkit::read_file(xp / "user.css"), testkit::read_file(s.nexil / "user.css"));
}

bool ended(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    std::error_code ec;
    std::string stat;
    try {
      stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
      return true;
    }
    if (stat.empty()) return true;
    std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SpicetifyRun, AClientTheApplyStartedIsEnded) {
  Spotify s;
  testkit::Rivals rivals(s.box);
  rivals.install("spotify");
  s.set("decoy", (s.box.bin / "spotify").string());
  ASSERT_TRUE(s.go());
  ASSERT_TRUE(fs::exists(s.fake / "decoy.pid"));
  pid_t pid = std::stoi(testkit::read_file(s.fake / "decoy.pid"));
  // Once it has ended its number is free: only a decoy still running is
  // killed here.
  const bool gone = ended(pid);
  EXPECT_TRUE(gone) << "SIGTERM through its descriptor";
  if (!gone) ::kill(pid, SIGKILL);
}

TEST(SpicetifyRun, AHungSpicetifyIsCutAndTheLockFreed) {
  Spotify s;
  s.env.set("NEXIL_TEST_ACTION_LIMIT_MS", "500");
  s.set("apply", "hang");
  auto r = s.go();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Spicetify apply failed; generated themes retained");
  EXPECT_NE(s.logged().find("[applycolor-native] Spicetify -n apply: "), std::string::npos);
  auto again = app_theming::lock_for((s.generated / ".spicetify-theme.lock").string(), 1);
  EXPECT_TRUE(again) << "the lock is free again";
}

}  // namespace
}  // namespace accel::spicetify_target
