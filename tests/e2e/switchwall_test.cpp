// `switchwall-native` and `__wallpaper-upscale` as whole programs: a
// throw-away shell payload and configuration, the desktop programs faked
// on PATH, the palette published under the lock.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Answer;
using testkit::Sandbox;

// The file names a complete generation leaves in the generated directory; the image switch test
// expects each of them as a regular file.
constexpr const char* kPublished[] = {"palette.json",         "app-palette.json", "terminal.json",
                                      "material_colors.scss", "colors.json",      "theme-meta.json"};

// Makes a small media file with Debian's ffmpeg (the tests need it).
void make_media(const fs::path& out, const std::string& input_args) {
  // The output path is single-quoted for the shell, while `input_args` is left bare so that it
  // splits into separate options. -nostdin keeps ffmpeg off the test's input, and -y lets it
  // overwrite.
  std::string cmd = "ffmpeg -nostdin -loglevel error -y " + input_args + " '" + out.string() + "'";
  // A fatal assertion returns from this helper alone; the calling test carries on with the failure
  // recorded.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << " (scripts/install-deps installs ffmpeg)";
}

// GoogleTest builds a new fixture for each test, so sandbox, fakes and settings start clean there.
// Loops inside one test share them and must reset whatever they compare. The paths mirror what the
// program derives from its environment, so a test can look at the results directly.
struct Switch : ::testing::Test {
  Sandbox box;
  fs::path root = box.root / "shell";
  fs::path config = box.config / "nexil" / "config.json";
  fs::path gen = box.state / "quickshell/user/generated";
  fs::path wall = testkit::fixture("wallpapers/ladybird.jpg");

  void SetUp() override {
    // The payload is copied into the sandbox, so a run works on a private shell root and not on
    // the fixture.
    fs::copy(testkit::fixture("shell"), root, fs::copy_options::recursive);
    // Failure is the default answer. For hyprpicker and kdialog it stands for a cancelled dialog,
    // and for magick it means no brightness is available; a test that needs more overrides its
    // fake.
    for (const char* quiet : {"gsettings", "notify-send", "magick", "identify", "hyprpicker", "kdialog"}) {
      box.fake(quiet).answer({.exit_code = 1});
    }
    // The categoriser and the upscale offer are separate processes: keep
    // them from reaching anything real.
    box.fake("nexil-cli").answer({.out = "nature\n"});
  }

  void set_config(const std::string& text) { testkit::write_file(config, text); }

  // Puts the subcommand and shell root before the arguments. The environment defaults are added
  // only for missing keys, so a test can name a compositor, as the niri one does, and otherwise
  // the desktop variable is unset.
  testkit::Result run(const std::vector<std::string>& args, testkit::RunOptions opts = {}) const {
    std::vector<std::string> all{"switchwall-native", root.string()};
    all.insert(all.end(), args.begin(), args.end());
    if (!opts.env.contains("NEXIL_CLI")) opts.env["NEXIL_CLI"] = (box.bin / "nexil-cli").string();
    if (!opts.env.contains("XDG_CURRENT_DESKTOP")) opts.env["XDG_CURRENT_DESKTOP"] = std::nullopt;
    return box.run("nexil-accel", all, opts);
  }

  // Stage directories and temporary siblings left in the generated
  // directory and beside the configuration.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const fs::path& dir : {gen, config.parent_path(), gen / "wallpaper"}) {
      // Iterating a missing directory would throw, and several tests run before, or without, any
      // generation.
      if (!fs::is_directory(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // A non-empty result means a run ended without removing or renaming its working files. The
        // listing is not recursive, which is why the wallpaper folder is named separately above.
        if (name.starts_with(".palette-stage-") || name.starts_with(".switchwall-") || name.ends_with(".snapshot") ||
            name.ends_with(".tmp")) {
          out.push_back(e.path().string());
        }
      }
    }
    return out;
  }

  // Looks for a call of the form program, verb, schema, key, value, so the key is argv[3] and the
  // value argv[4]. It returns the first match in the log: after several runs that is the oldest
  // one, so a looping test has to read the end of the log itself.
  std::string gsettings_scheme() {
    for (const auto& c : box.fake("gsettings").calls()) {
      if (c.argv.size() == 5 && c.argv[3] == "color-scheme") return c.argv[4];
    }
    return "";
  }
};

TEST_F(Switch, CommandLineOutcomes) {
  // An existing absolute directory that lacks the payload's content must be refused just like a
  // relative or empty path.
  fs::create_directories(box.root / "nodefaults");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", ""},
      {{"--capability"}, 0, "switchwall-native-v1\n", ""},
      {{"--capability", "extra"}, 2, "", "switchwall: invalid shell payload\n"},
      {{"relative/root"}, 2, "", "switchwall: invalid shell payload\n"},
      {{""}, 2, "", "switchwall: invalid shell payload\n"},
      {{(box.root / "nodefaults").string()}, 2, "", "switchwall: invalid shell payload\n"},
      {{root.string(), "--image"}, 1, "", "switchwall: missing value for --image\n"},
      {{root.string(), "a.png", "b.png"}, 1, "", "switchwall: unknown wallpaper option b.png\n"},
      {{root.string(), "--monitor", "DP-1", "--start-workspace", "0"}, 1, "", "switchwall: invalid workspace range\n"},
      {{root.string(), "--image", "missing.png"}, 1, "",
       "switchwall: wallpaper unavailable: " + box.root.string() + "/missing.png\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> all{"switchwall-native"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    // Goes through the sandbox directly because the fixture's `run` would add the root that some
    // cases leave out. The working directory is fixed so that the relative `missing.png` resolves
    // to the path expected in the message.
    auto r = box.run("nexil-accel", all, {.cwd = box.root});
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once after the loop: no refusal may have generated colours or created a settings file.
  EXPECT_FALSE(fs::exists(gen / "colors.json"));
  EXPECT_FALSE(fs::exists(config));
}

// The switch records the wallpaper in the settings file that the shell
// and nexil read, whichever of the two directory names holds it.
TEST_F(Switch, RecordsInTheSettingsOfTheOlderDirectoryName) {
  // The flags describe the layout and `written` the one file that must gain the wallpaper. A link
  // wins only when there is no `nexil` folder beside it.
  struct Case {
    const char* what;
    bool real_legacy, link_legacy, own;
    const char* written;  // below XDG_CONFIG_HOME
  } cases[] = {
      {"a real vivid-lattice beside nexil", true, false, true, "vivid-lattice/config.json"},
      {"a vivid-lattice link and no nexil", false, true, false, "vivid-lattice/config.json"},
      {"a vivid-lattice link beside nexil", false, true, true, "nexil/config.json"},
  };
  const fs::path elsewhere = box.root / "elsewhere";
  for (const auto& c : cases) {
    // remove_all on a symbolic link removes the link and not its target, so `elsewhere` has to be
    // cleared by name as well.
    for (const fs::path& p : {box.config / "nexil", box.config / "vivid-lattice", elsewhere}) fs::remove_all(p);
    if (c.real_legacy) testkit::write_file(box.config / "vivid-lattice/config.json", "{}");
    if (c.link_legacy) {
      testkit::write_file(elsewhere / "config.json", "{}");
      fs::create_symlink(elsewhere, box.config / "vivid-lattice");
    }
    if (c.own) testkit::write_file(box.config / "nexil/config.json", "{}");
    auto r = run({"--image", wall.string()});
    ASSERT_EQ(r.status, 0) << c.what << r.err;
    for (const char* rel : {"nexil/config.json", "vivid-lattice/config.json"}) {
      const fs::path f = box.config / rel;
      // The layout with no `nexil` folder has just one file to look at. Where two exist, the
      // second must stay without a wallpaper path, which catches a switch that writes to both.
      if (!fs::exists(f)) continue;
      const bool recorded = testkit::read_file(f).find("wallpaperPath") != std::string::npos;
      EXPECT_EQ(recorded, std::string(rel) == c.written) << c.what << ": " << rel;
    }
  }
}

TEST_F(Switch, ImageSwitchRecordsPublishesAndFollowsOnTheDesktop) {
  // The cookie clock's `aiStyling` flag is switched on here because the test later expects the
  // categoriser to have run.
  set_config(R"({"appearance": {"theme": "auto"}, "background": {"clock": {"cookie": {"aiStyling": true}}}})");
  auto r = run({"--image", wall.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto text = testkit::read_file(config);
  EXPECT_NE(text.find("\"wallpaperPath\": \"" + wall.string() + "\""), std::string::npos) << text;
  // A still image is its own source, so no thumbnail is recorded; the video test shows the other
  // case.
  EXPECT_NE(text.find("\"thumbnailPath\": \"\""), std::string::npos) << text;
  for (const char* name : kPublished) EXPECT_TRUE(fs::is_regular_file(gen / name)) << name;
  auto meta = testkit::read_file(gen / "theme-meta.json");
  EXPECT_NE(meta.find("\"source_path\": \"" + wall.string() + "\""), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"mode\": \"dark\""), std::string::npos);
  EXPECT_EQ(testkit::read_file(gen / "wallpaper/path.txt"), wall.string() + "\n");
  EXPECT_EQ(gsettings_scheme(), "prefer-dark");
  // The Discord themes, with no client installed, go to Vesktop's folder.
  const fs::path themes = box.home / ".config/vesktop/themes";
  EXPECT_EQ(testkit::read_file(gen / "system24_themegen.log"),
            "Generated: " + (themes / "system24.theme.css").string() + "\nGenerated: " +
                (themes / "nexil-midnight.theme.css").string() + "\nGenerated: " +
                (themes / "nexil-tui.theme.css").string() + "\n");
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  // The categoriser and the upscale offer run on their own.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both helpers outlive the switch, so the test polls for their effects for at most 20 seconds.
  // Running out of time is not an error here; the checks after the loop then report what is
  // missing.
  while (std::chrono::steady_clock::now() < deadline &&
         (testkit::read_file(gen / "wallpaper/category.txt") != "nature\n" || box.fake("notify-send").calls().empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(testkit::read_file(gen / "wallpaper/category.txt"), "nature\n");
  auto cli = box.fake("nexil-cli").calls();
  ASSERT_EQ(cli.size(), 1u);
  // argv[0] is compared with itself because the path the program was started by is not under test;
  // the remaining arguments are.
  EXPECT_EQ(cli[0].argv, (std::vector<std::string>{cli[0].argv[0], "__gemini-categorize-wallpaper", wall.string()}));
  auto offers = box.fake("notify-send").calls();
  ASSERT_FALSE(offers.empty());
  // The offer starts with `-t 60000`, which puts the title at index 3.
  EXPECT_EQ(offers[0].argv[3], "Upscale?");
}

TEST_F(Switch, TheModeTakenFromMagickAndTheConfiguration) {
  // The boundary is exclusive: a mean of 0.5 is still dark and 0.51 is light. Output that is no
  // number gives dark. The last two rows expect light with a custom `darkmode` of false, once
  // without any brightness and once with a bright image.
  const struct {
    const char* magick;  // nullptr: magick fails
    const char* extra;   // more configuration members
    const char* scheme;
  } cases[] = {
      {"0.5\n", "", "prefer-dark"},
      {"0.51\n", "", "prefer-light"},
      {"bright", "", "prefer-dark"},
      {nullptr, R"(, "customTheme": {"darkmode": false})", "prefer-light"},
      {"0.9", R"(, "customTheme": {"darkmode": false}, "x": 1)", "prefer-light"},
  };
  for (const auto& c : cases) {
    box.fake("gsettings").answer({});
    // Drops the calls of earlier rows, so the counts and the tail below belong to this run.
    fs::remove_all(box.fakes / "gsettings.calls");
    if (c.magick) {
      box.fake("magick").answer({.out = c.magick});
    } else {
      box.fake("magick").answer({.exit_code = 1});
    }
    // `extra` lands inside `appearance`, after the closed theming object, which is why it starts
    // with a comma; the final two braces close `appearance` and the root.
    set_config(std::string(R"({"appearance": {"wallpaperTheming": {"autoDarkLightMode": true})") + c.extra + "}}");
    auto r = run({"--image", wall.string(), "--type", "scheme-unknown"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = box.fake("gsettings").calls();
    ASSERT_GE(calls.size(), 2u);
    // The last two calls are read from the end: first the colour scheme, then the GTK theme that
    // has to agree with it.
    EXPECT_EQ(calls[calls.size() - 2].argv[4], c.scheme) << (c.magick ? c.magick : "(fails)") << c.extra;
    EXPECT_EQ(calls.back().argv[4], std::string(c.scheme) == "prefer-light" ? "adw-gtk3" : "adw-gtk3-dark");
  }
  auto magick = box.fake("magick").calls();
  ASSERT_FALSE(magick.empty());
  // `[0]` picks the first frame, and the exclamation mark forces 64x64 regardless of the aspect
  // ratio. The mean of the grey result is the number from 0 to 1 that the table feeds in.
  EXPECT_EQ(magick[0].argv, (std::vector<std::string>{magick[0].argv[0], wall.string() + "[0]", "-alpha", "off",
                                                       "-resize", "64x64!", "-colorspace", "Gray", "-format",
                                                       "%[fx:mean]", "info:"}));
  // The unknown scheme name passed on each run is not an error; it falls back to tonal spot.
  EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"scheme\": \"scheme-tonal-spot\""), std::string::npos);
}

TEST_F(Switch, VideoWallpaperUsesItsStillAndAGifWithoutOneUsesItself) {
  fs::path movie = box.root / "movie.webm";
  make_media(movie, "-f lavfi -i testsrc=size=96x64:rate=10 -t 2 -c:v libvpx");
  set_config(R"({"appearance": {"theme": "auto"}})");
  auto r = run({"--image", movie.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The still is named after the MD5 of the movie's path, not its content. Python computes it
  // independently here, and substr(0, 32) cuts the newline that print adds.
  auto digest = box.run("/usr/bin/python3", {"-c", "import hashlib,sys;print(hashlib.md5(sys.argv[1].encode()).hexdigest())",
                                             movie.string()});
  ASSERT_EQ(digest.status, 0);
  fs::path still = box.cache / "quickshell/video_thumbnails" / (digest.out.substr(0, 32) + ".jpg");
  EXPECT_TRUE(fs::is_regular_file(still)) << still;
  EXPECT_NE(testkit::read_file(config).find("\"thumbnailPath\": \"" + still.string() + "\""), std::string::npos);
  EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"source_path\": \"" + still.string() + "\""),
            std::string::npos);
  // Chosen again: the same still, not rebuilt.
  struct stat before;
  ::stat(still.c_str(), &before);
  ASSERT_EQ(run({"--image", movie.string()}).status, 0);
  struct stat after;
  ::stat(still.c_str(), &after);
  // A still replaced by a newly made file would normally have another inode, so equality shows the
  // cached one was kept.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A video whose still cannot be made ends the switch.
  testkit::write_file(box.root / "broken.mp4", "not a video");
  r = run({"--image", (box.root / "broken.mp4").string()});
  EXPECT_EQ(r.status, 1);
  // ffmpeg's own complaints come first, on the inherited standard error.
  EXPECT_TRUE(r.err.ends_with("\nswitchwall: cannot extract media still\n")) << r.err;
  // The failed switch must not have recorded the broken file: the earlier movie is still in the
  // settings.
  EXPECT_NE(testkit::read_file(config).find(movie.string()), std::string::npos);

  fs::path anim = box.root / "anim.gif";
  make_media(anim, "-f lavfi -i testsrc=size=64x48:rate=5 -t 1");
  // Set after the GIF is made. From here on the program's own ffmpeg call fails, yet for a GIF
  // that is no error, and the animation itself becomes the palette source.
  box.fake("ffmpeg").answer({.exit_code = 1});
  r = run({"--image", anim.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testkit::read_file(config).find("\"thumbnailPath\": \"\""), std::string::npos);
  EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"source_path\": \"" + anim.string() + "\""),
            std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Switch, PerMonitorWallpaperOnlyRecordsTheEntry) {
  const std::string before = R"({"appearance": {"theme": "auto"}, "background": {"wallpaperPath": "/old.png"}})";
  set_config(before);
  // A workspace range of 2 to 4 is valid; the command line test shows a start of 0 refused.
  auto r = run({"--monitor", "DP-1", "--image", wall.string(), "--start-workspace", "2", "--end-workspace", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Per-monitor wallpaper set for DP-1, skipping global color generation\n");
  auto text = testkit::read_file(config);
  EXPECT_NE(text.find("\"monitor\": \"DP-1\""), std::string::npos) << text;
  // The global wallpaper must survive beside the new entry, and neither the palette nor the
  // desktop settings may be touched.
  EXPECT_NE(text.find("\"wallpaperPath\": \"/old.png\""), std::string::npos);
  EXPECT_FALSE(fs::exists(gen / "colors.json"));
  EXPECT_TRUE(box.fake("gsettings").calls().empty());
  // Without any config.json: the line still, nothing recorded.
  fs::remove(config);
  r = run({"--monitor", "DP-1", "--image", wall.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Per-monitor wallpaper set for DP-1, skipping global color generation\n");
  EXPECT_FALSE(fs::exists(config));
  // Without an image there is nothing to store for the monitor, so the combination is refused and
  // not ignored.
  r = run({"--monitor", "DP-1", "--noswitch"});
  EXPECT_EQ(r.err, "switchwall: monitor wallpaper requires an image\n");
  // And an image switch without it publishes without recording.
  r = run({"--image", wall.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(gen / "colors.json"));
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(Switch, NothingHappensWhenTheUserOrTheThemeSaysNo) {
  // The wallpaper path points at a file that does not exist, which the re-theme at the end of the
  // test relies on.
  const std::string preset = R"({"appearance": {"theme": "gruvbox"}, "background": {"wallpaperPath": "/gone.png"}})";
  set_config(preset);
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"--auto-only", "--image", wall.string()}},   // a preset theme
      {{"--color"}},                                 // hyprpicker cancelled
      {{"--color", "clear"}},                        // kdialog cancelled
      {{"--noswitch", "--color", "zz"}},             // picker again
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
    // A cancelled or declined switch exits 0, so the unchanged bytes are the real proof that
    // nothing was recorded.
    EXPECT_EQ(testkit::read_file(config), preset);
    EXPECT_FALSE(fs::exists(gen / "colors.json"));
  }
  // The picker ran before any lock was taken.
  EXPECT_EQ(box.fake("hyprpicker").calls().at(0).argv.at(1), "--no-fancy");
  fs::remove_all(gen);
  ASSERT_EQ(run({"--color"}).status, 0);
  // The directory was removed just before, so its absence shows that a cancelled picker leaves no
  // trace, not even a lock file, under the generated state.
  EXPECT_FALSE(fs::exists(gen));
  // Re-theme from a wallpaper that is gone: the accent is cleared.
  auto r = run({"--color", "clear", "--noswitch"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testkit::read_file(config).find("\"accentColor\": \"\""), std::string::npos);
  // The accent change is recorded first; with the wallpaper missing, generation is then skipped
  // without failing the run.
  EXPECT_FALSE(fs::exists(gen / "colors.json"));
}

TEST_F(Switch, AccentOfAPresetThemeSeedsThePaletteWithoutADialog) {
  const std::string text = R"({"appearance": {"palette": {"accentColor": "#336699"}, "theme": "nord"}})";
  set_config(text);
  // No option at all: the accent colour in the settings is enough to seed the palette, so no
  // picker dialog is needed.
  auto r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(box.fake("kdialog").calls().empty());
  EXPECT_EQ(testkit::read_file(config), text);
  // There is no wallpaper path in these settings, so the recorded path is an empty line and not a
  // missing file.
  EXPECT_EQ(testkit::read_file(gen / "wallpaper/path.txt"), "\n");
  auto meta = testkit::read_file(gen / "theme-meta.json");
  EXPECT_NE(meta.find("\"seed_color\": \"#336699\""), std::string::npos) << meta;
}

TEST_F(Switch, NoGenerationWhenAppsAndTerminalAreOff) {
  set_config(R"({"appearance": {"wallpaperTheming": {"enableAppsAndShell": false, "enableTerminal": false}}})");
  auto r = run({"--image", wall.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(gen / "colors.json"));
  // Turning generation off does not turn the switch off: the path and the desktop colour scheme
  // still follow, while the palette and the Discord themes do not.
  EXPECT_EQ(testkit::read_file(gen / "wallpaper/path.txt"), wall.string() + "\n");
  EXPECT_EQ(gsettings_scheme(), "prefer-dark");
  EXPECT_FALSE(fs::exists(gen / "system24_themegen.log"));
}

// Empty or relative base directory variables count as unset: the switch
// follows the home's configuration (here: apps and terminal off), records
// the wallpaper there and publishes under the home's state, never below
// the working directory.
TEST_F(Switch, AnEmptyOrRelativeBaseDirectoryIsIgnored) {
  const std::string off =
      R"({"appearance": {"wallpaperTheming": {"enableAppsAndShell": false, "enableTerminal": false}}})";
  const fs::path work = box.root / "work";
  // These are the places an empty or a `rel/dir` value would lead to if it were joined to the
  // working directory.
  const fs::path decoys[] = {work / "nexil/config.json", work / "rel/dir/nexil/config.json"};
  for (const char* value : {"", "rel/dir"}) {
    set_config(off);
    // Earlier results would satisfy the checks below, so each value starts without generated files
    // and with fresh decoys.
    fs::remove_all(gen);
    fs::remove_all(work);
    for (const fs::path& d : decoys) testkit::write_file(d, "{}");
    testkit::RunOptions opts;
    opts.cwd = work;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      opts.env[name] = value;
    auto r = run({"--image", wall.string()}, opts);
    ASSERT_EQ(r.status, 0) << value << ": " << r.err;
    EXPECT_NE(testkit::read_file(config).find("\"wallpaperPath\": \"" + wall.string() + "\""), std::string::npos)
        << value;
    EXPECT_EQ(testkit::read_file(gen / "wallpaper/path.txt"), wall.string() + "\n") << value;
    // A decoy holds `{}`, which leaves generation on. A palette here would mean that the settings
    // were read from a decoy and not from the home's configuration.
    EXPECT_FALSE(fs::exists(gen / "colors.json")) << value;
    for (const fs::path& d : decoys) EXPECT_EQ(testkit::read_file(d), "{}") << value << ": " << d;
    // Covers the state and cache side, where a wrongly resolved variable would create new
    // directories below the working directory.
    for (const char* stray : {"quickshell", "rel/dir/quickshell", "matugen", "rel/dir/matugen"})
      EXPECT_FALSE(fs::exists(work / stray)) << value << ": " << stray;
  }
}

TEST_F(Switch, AHungCompositorToolIsBoundedAndTheRethemeGoesOn) {
  // The monitor entry points at a missing file, and the global wallpaper is a real one, so the run
  // has something to fall back to.
  set_config(R"({"appearance": {"theme": "auto"}, "background": {"multiMonitor": {"enable": true},
    "wallpaperPath": ")" + wall.string() + R"(", "wallpapersByMonitor": [{"monitor": "DP-1", "path": "/nope.png"}]}})");
  box.fake("niri").answer({.hang = true});
  auto start = std::chrono::steady_clock::now();
  auto r = run({"--noswitch"}, {.env = {{"XDG_CURRENT_DESKTOP", "niri"}}});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, std::chrono::seconds(12));
  // The lower bound shows that the tool was really waited for; the upper one shows that the wait
  // ends by itself.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"source_path\": \"" + wall.string() + "\""),
            std::string::npos);
  // Answering, the focused output's own wallpaper is taken.
  fs::path other = box.root / "other.png";
  make_media(other, "-f lavfi -i color=c=0x3366cc:size=80x60 -frames:v 1");
  set_config(R"({"appearance": {"theme": "auto"}, "background": {"multiMonitor": {"enable": true},
    "wallpaperPath": ")" + wall.string() + R"(", "wallpapersByMonitor": [{"monitor": "DP-1", "path": ")" +
             other.string() + R"("}]}})");
  box.fake("niri").answer({.out = R"({"name": "DP-1"})"});
  r = run({"--noswitch"}, {.env = {{"XDG_CURRENT_DESKTOP", "niri"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"source_path\": \"" + other.string() + "\""),
            std::string::npos);
  // The last call is used because the hung run before it is in the log too.
  EXPECT_EQ(box.fake("niri").calls().back().argv,
            (std::vector<std::string>{box.fake("niri").calls().back().argv[0], "msg", "-j", "focused-output"}));
}

TEST_F(Switch, TwoSwitchesAtOnceOneWaitsForTheOther) {
  fs::path other = box.root / "other.png";
  make_media(other, "-f lavfi -i testsrc=size=160x120 -frames:v 1");
  set_config(R"({"appearance": {"theme": "auto"}})");
  // What each image publishes alone.
  std::map<std::string, std::string> alone;
  // These sequential runs give the reference palettes that the concurrent rounds are compared
  // with.
  for (const fs::path& image : {wall, other}) {
    ASSERT_EQ(run({"--image", image.string()}).status, 0);
    alone[image.string()] = testkit::read_file(gen / "colors.json");
  }
  // If both images gave the same colours, a mix of the two runs could not be noticed below.
  ASSERT_NE(alone[wall.string()], alone[other.string()]);
  for (int round = 0; round < 3; ++round) {
    testkit::Result a, b;
    // Each thread fills its own result, and both are joined before either is read, so the test
    // needs no lock of its own.
    std::thread ta([&] { a = run({"--image", wall.string()}); });
    std::thread tb([&] { b = run({"--image", other.string()}); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    auto text = testkit::read_file(config);
    // Either run may finish last, so the settings decide which image counts. Palette, metadata and
    // path file must then belong to that same image; a mismatch means the two runs interleaved.
    std::string recorded = text.find(other.string()) != std::string::npos ? other.string() : wall.string();
    EXPECT_EQ(testkit::read_file(gen / "colors.json"), alone[recorded]);
    EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"source_path\": \"" + recorded + "\""),
              std::string::npos);
    EXPECT_EQ(testkit::read_file(gen / "wallpaper/path.txt"), recorded + "\n");
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
  }
}

TEST_F(Switch, NexilFamilyHandsTheSurfaceSnapshotToTheGeneration) {
  set_config(R"({"panelFamily": "nexil", "nexil": {"appearance": {"scheme": "ink"}}})");
  fs::create_directories(gen);
  // The accent is given in capitals on purpose: the metadata is expected to hold it in lower case,
  // as #3366cc.
  testkit::write_file(gen / "nexil-surface.json", R"({"seed": "#202020", "accent": "#3366CC", "roles": {}})");
  auto r = run({"--image", wall.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto meta = testkit::read_file(gen / "theme-meta.json");
  EXPECT_NE(meta.find("\"mode\": \"light\""), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"surface_seed\": \"#202020\""), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"accent_seed\": \"#3366cc\""), std::string::npos) << meta;
  EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

TEST_F(Switch, DiscordLogIsCutToItsTail) {
  set_config("{}");
  fs::create_directories(gen);
  std::string big(2'000'000, 'a');
  // A digit every 1000 bytes, cycling from 0 to 9, breaks up the uniform text, so a tail cut at a
  // slightly wrong offset compares unequal.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('0' + (i / 1000) % 10);
  testkit::write_file(gen / "system24_themegen.log", big);
  ASSERT_EQ(run({"--image", wall.string()}).status, 0);
  const fs::path themes = box.home / ".config/vesktop/themes";
  std::string line;
  for (const char* name : {"system24.theme.css", "nexil-midnight.theme.css", "nexil-tui.theme.css"})
    line += "Generated: " + (themes / name).string() + "\n";
  // From 2,000,000 bytes the last 262,144 remain, starting at offset 1,737,856, and the three new
  // lines follow them. The cut therefore comes before the append.
  EXPECT_EQ(testkit::read_file(gen / "system24_themegen.log"), big.substr(big.size() - 262'144) + line);
  // Exactly 1 MiB is still within the limit: nothing is cut and the new lines go after the full
  // text.
  std::string exact(1'048'576, 'b');
  testkit::write_file(gen / "system24_themegen.log", exact);
  // Written again, so the run has its lines to append.
  fs::remove_all(themes);
  ASSERT_EQ(run({"--image", wall.string()}).status, 0);
  EXPECT_EQ(testkit::read_file(gen / "system24_themegen.log"), exact + line);
}

// Runs the upscale helper on its own, without the shell payload or the settings that the switch
// needs.
struct Upscale : ::testing::Test {
  Sandbox box;
  testkit::Result run(const std::vector<std::string>& args, testkit::RunOptions opts = {}) const {
    std::vector<std::string> all{"__wallpaper-upscale"};
    all.insert(all.end(), args.begin(), args.end());
    // emplace leaves an existing key alone, so a test that names a desktop keeps it.
    opts.env.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
    return box.run("nexil-accel", all, opts);
  }
  // The file is named after its size and reused if it exists. The check is EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  fs::path image(int w, int h) {
    fs::path p = box.root / (std::to_string(w) + "x" + std::to_string(h) + ".png");
    if (!fs::exists(p)) {
      std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (" + std::to_string(w) + ", " +
                        std::to_string(h) + "), 'red').save('" + p.string() + "')\"";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    return p;
  }
};

TEST_F(Upscale, OfferOnlyForAnImageSmallerThanTheScreen) {
  auto notify = box.fake("notify-send");
  // An empty line stands for a notification closed without choosing the action, so the helper ends
  // after the offer.
  notify.answer({.out = "\n"});
  EXPECT_EQ(run({"a", "b"}).status, 2);
  EXPECT_EQ(run({}).status, 2);
  testkit::write_file(box.root / "clip.mp4", "x");
  // A video and, below, a directory are not errors: the helper exits 0 without offering anything.
  EXPECT_EQ(run({(box.root / "clip.mp4").string()}).status, 0);
  EXPECT_EQ(run({box.root.string()}).status, 0);
  // With no desktop named the screen counts as 1920x1080. An image of exactly that size gets no
  // offer, while the next one, a single pixel narrower, does.
  auto r = run({image(1920, 1080).string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(notify.calls().empty());
  r = run({image(1919, 1080).string()});
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(notify.calls().size(), 1u);
  EXPECT_EQ(notify.calls()[0].argv,
            (std::vector<std::string>{notify.calls()[0].argv[0], "-t", "60000", "Upscale?",
                                      "Image resolution (1919x1080) is lower than screen resolution (1920x1080)", "-A",
                                      "open_upscayl=Open Upscayl", "-a", "Wallpaper switcher"}));
  // Hyprland's modes: 2560x1440 wins over 1920x1200.
  box.fake("hyprctl").answer({.out = R"([{"name": "A", "width": 2560, "height": 1440},
                                         {"name": "B", "width": 1920, "height": 1200}])"});
  // The width matches the larger output and only the height is short, 1200 against 1440. One short
  // side is enough, and against the 1920x1200 output there would have been no offer.
  r = run({image(2560, 1200).string()}, {.env = {{"XDG_CURRENT_DESKTOP", "Hyprland"}}});
  ASSERT_EQ(notify.calls().size(), 2u);
  EXPECT_EQ(notify.calls()[1].argv[4], "Image resolution (2560x1200) is lower than screen resolution (2560x1440)");
  // niri: an output whose current mode is out of range gives nothing.
  box.fake("niri").answer({.out = R"({"HDMI-A-1": {"modes": [{"width": 3840, "height": 2160}], "current_mode": 1},
                                      "eDP-1": {"modes": [{"width": 800, "height": 600}], "current_mode": 0}})"});
  // The first output has one mode, so index 1 is past its end. Had its 3840x2160 counted, or the
  // 1920x1080 default, this image would be offered; against the remaining 800x600 it is not.
  r = run({image(1000, 700).string()}, {.env = {{"XDG_CURRENT_DESKTOP", "niri"}}});
  EXPECT_EQ(notify.calls().size(), 2u);
}

TEST_F(Upscale, IdentifyFallbackAndTheInstallRoute) {
  auto notify = box.fake("notify-send");
  // A file with an image's name that cannot be decoded forces the size to come from `identify`.
  testkit::write_file(box.root / "odd.png", "not decodable");
  box.fake("identify").answer({.out = "1920x1080"});
  EXPECT_EQ(run({(box.root / "odd.png").string()}).status, 0);
  EXPECT_TRUE(notify.calls().empty());
  // The odd form is deliberate: a sign, a blank and a newline must still be read as 800x600, as
  // the message below shows.
  box.fake("identify").answer({.out = "+800 600\n"});
  notify.answer({.out = "open_upscayl\n"});
  // No upscayl, no yay nor paru (`which` is the fake: it finds nothing).
  box.fake("which").answer({.exit_code = 1});
  EXPECT_EQ(run({(box.root / "odd.png").string()}).status, 0);
  auto calls = notify.calls();
  // The first call is the offer and the second the notice that replaces the launch, since neither
  // the tool nor an installer was found.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{calls[1].argv[0], "-a", "Wallpaper switcher",
                                                      "Upscayl is not installed",
                                                      "Install Upscayl manually for this distribution."}));
  EXPECT_EQ(calls[0].argv[4], "Image resolution (800x600) is lower than screen resolution (1920x1080)");
  // yay found; the install answered; kitty fails: upscayl is not started.
  box.fake("which").answer({});
  // Two calls are already logged. The third is the new offer, still answered with `open_upscayl`,
  // so the install question is the fourth and needs its own answer.
  notify.answer_call(4, {.out = "install_upscayl\n"});
  box.fake("kitty").answer({.exit_code = 1});
  EXPECT_EQ(run({(box.root / "odd.png").string()}).status, 0);
  calls = notify.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].argv.back(), "yay -S upscayl-bin");
  // The install command is passed to the terminal as separate arguments, whereas the notification
  // shows it as one string.
  EXPECT_EQ(box.fake("kitty").calls().at(0).argv,
            (std::vector<std::string>{box.fake("kitty").calls()[0].argv[0], "-1", "yay", "-S", "upscayl-bin"}));
}

}  // namespace
