// `nexil cli setup-config` as the setup script runs it: a checkout made
// from the fixture payload, a temporary HOME, real rsync and cp, and fakes
// for chsh and the programs whose presence decides a step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "re2/re2.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// The rule an earlier set-up wrote, laid out the way it was.
constexpr const char* kPlainFontRule =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
    "  <match target=\"font\">\n    <edit name=\"rgba\" mode=\"assign\">\n      <const>none</const>\n"
    "    </edit>\n  </match>\n</fontconfig>\n";

// Every path a test hands to the program lies under the sandbox root: the checkout in payload, the
// user's files in config, the program's own settings in shellConfig and the list of installed
// files in ledger. SetUp builds the checkout and an empty .config, a test adds the files the user
// is meant to have, and the program then gets those paths as arguments.
class SetupConfigCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole path strings from the ledger and from messages, so the root is
    // resolved once here and the other paths are built on the resolved form.
    root = fs::canonical(box.root);
    payload = root / "checkout";
    fs::create_directories(payload / "sdata");
    testkit::write_file(payload / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                        R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    // The two lists name exactly the entries created below, shell.qml and the directories defaults
    // and dots, so the lists and the tree have to change together.
    testkit::write_file(payload / "sdata/runtime-root-files.txt", "shell.qml\n");
    testkit::write_file(payload / "sdata/runtime-payload-dirs.txt", "defaults\ndots\n");
    testkit::write_file(payload / "shell.qml", "// shell\n");
    for (const char* dir : {"defaults", "dots"}) {
      fs::copy(testkit::fixture(std::string("shell/") + dir), payload / dir, fs::copy_options::recursive);
    }
    config = root / "home/.config";
    shellConfig = config / "nexil";
    ledger = root / "home/.local/share/nexil/installed-files.txt";
    // The ledger's own directory is not made, so a first install starts without a ledger.
    fs::create_directories(config);
  }

  // Returns the raw result and asserts nothing, so the same helper serves the tests that expect
  // exit status 1 or 2.
  Result cli(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "setup-config"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  // Spells out the ten positional arguments of the install step, whose order matters: payload,
  // config, ledger, data, state, shellConfig, the reset flag, a flag fixed at false, the fish flag
  // and the colloid directory. An empty colloid is still passed as an empty word, so the count
  // stays at ten.
  Result install(bool reset, const std::string& colloid = "", bool fish = false) {
    return cli({"install", payload.string(), config.string(), ledger.string(), (root / "data").string(),
                (root / "state").string(), shellConfig.string(), reset ? "true" : "false", "false",
                fish ? "true" : "false", colloid});
  }

  // Keeps the file's own order, which the finish test compares along with the contents.
  V ledgerLines() { return testkit::split_lines(testkit::read_file(ledger)); }

  testkit::Sandbox box;
  fs::path root, payload, config, shellConfig, ledger;
};

// Masks the file type away and keeps the twelve permission bits, so a private file gives 0600. If
// stat fails the expectation has already failed the test, and the zeroed struct makes the result 0
// rather than garbage.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(SetupConfigCli, ProbeAndUsage) {
  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "setup-config-v1\n");
  // Each of these has the wrong number of words or an unknown first word: finish takes two
  // arguments and gets one, wallpaper takes two and gets three. A usage error is exit status 2
  // with nothing on either stream, which sets it apart from a failed step, which is status 1 with
  // a message.
  for (const V& args : {V{}, V{"install"}, V{"finish", "a"}, V{"wallpaper", "a", "b", "c"}, V{"nonsense"}}) {
    r = cli(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out + r.err, "") << args.size();
  }
}

// Runs one install with the fish and colloid arguments in use over a .config that already holds
// user files and leftovers, checks each outcome, then runs again without those two arguments to
// show that settings and user files do not change.
TEST_F(SetupConfigCli, InstallsTheFileSetOnceAndKeepsWhatTheUserOwns) {
  // The konsole, dolphin and fish fakes are not asked for their calls; it is enough that they can
  // be found. The chsh handle is kept because its calls are checked below.
  box.fake("konsole");
  box.fake("dolphin");
  auto chsh = box.fake("chsh");
  box.fake("fish");
  testkit::write_file(config / "foot/foot.ini", "# the user's foot\n");
  // The key is written with spaces around the equals sign, so the check below shows that the
  // existing line is recognised and rewritten to false in place instead of a second one being
  // appended.
  testkit::write_file(config / "darklyrc", "[Style]\nViewDrawFocusIndicator = true\n");
  // Three spellings of one key. The first line and the last, which has a tab before the equals
  // sign and no newline at the end, start in column one and are dropped. The indented one under
  // [font] stays, so a match has to begin at the start of the line.
  testkit::write_file(config / "alacritty/alacritty.toml",
                      "live_config_reload = true\n[font]\nsize = 11\n  live_config_reload = false\nlive_config_reload\t=x");
  // Byte for byte the old rule, so the install deletes the file; the test further down covers a
  // copy that differs.
  testkit::write_file(config / "fontconfig/fonts.conf", kPlainFontRule);
  // A stale regular file ending in .new is cleared away, while the directory of the same kind on
  // the next line has to survive.
  testkit::write_file(config / "kdeglobals.new", "stale\n");
  fs::create_directories(config / "dolphinrc.new");
  // The source is read-only, so the install has to cope with a theme file that its owner may not
  // write.
  testkit::write_file(root / "colloid/ColloidDark.kvconfig", "[General]\ncolloid=dark\n", fs::perms(0444));

  Result r = install(false, (root / "colloid").string(), true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The user's foot.ini stays; what the user had not is written.
  EXPECT_EQ(testkit::read_file(config / "foot/foot.ini"), "# the user's foot\n");
  EXPECT_EQ(testkit::read_file(config / "fish/config.fish"), "# shipped fish config\n");
  EXPECT_EQ(testkit::read_file(config / "konsolerc"), "[MainWindow]\nMenuBar=Disabled\n");
  EXPECT_EQ(testkit::read_file(root / "data/konsole/Profile 1.profile"), "[General]\nName=Profile 1\n");
  // There was no such state file before the run, and the install must not create one.
  EXPECT_FALSE(fs::exists(root / "state/dolphinstaterc"));
  EXPECT_EQ(testkit::read_file(config / "darklyrc"), "[Style]\nViewDrawFocusIndicator=false\n");
  EXPECT_EQ(testkit::read_file(config / "alacritty/alacritty.toml"), "[font]\nsize = 11\n  live_config_reload = false\n");
  EXPECT_FALSE(fs::exists(config / "fontconfig/fonts.conf"));
  EXPECT_FALSE(fs::exists(config / "kdeglobals.new"));
  EXPECT_TRUE(fs::is_directory(config / "dolphinrc.new"));
  EXPECT_EQ(testkit::read_file(config / "gtk-3.0/settings.ini"), "[Settings]\ngtk-theme-name=adw-gtk3\n");
  // The text is that of ColloidDark.kvconfig, which shows that this file is filled from the
  // colloid directory given as the last argument.
  EXPECT_EQ(testkit::read_file(config / "Kvantum/MaterialAdw/MaterialAdw.kvconfig"), "[General]\ncolloid=dark\n");
  // The theme goes to both spellings of the directory, though neither existed before the run.
  EXPECT_TRUE(fs::exists(config / "vesktop/themes/nexil.theme.css"));
  EXPECT_TRUE(fs::exists(config / "Vesktop/themes/nexil.theme.css"));
  EXPECT_FALSE(fs::exists(config / "vesktop/themes/vl-palette.css"));

  auto calls = chsh.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The login shell is given as the full path of the fish that was found, not as the bare word.
  EXPECT_EQ(calls[0].argv, (V{"chsh", "-s", (box.bin / "fish").string()}));

  auto settings = nlohmann::json::parse(testkit::read_file(shellConfig / "config.json"));
  std::string password = settings["hotspot"]["password"];
  // A full match, so exactly twelve lowercase hex digits pass; a longer password or an uppercase
  // digit fails.
  EXPECT_TRUE(RE2::FullMatch(password, "[0-9a-f]{12}")) << password;
  // The mask covers the owner's execute bit and all bits of group and others. Mode 0600 leaves 0,
  // while 0644 would leave 044 and fail, because the file holds the password.
  EXPECT_EQ(modeOf(shellConfig / "config.json") & 0177, 0u);

  V lines = ledgerLines();
  // The ledger has to name the files the install put there, including the generated config.json
  // and the files written in place of missing ones.
  for (const fs::path& p : {config / "starship.toml", config / "fish/config.fish", config / "konsolerc",
                            config / "kdeglobals", config / "dolphinrc", config / "kservicemenurc",
                            config / "gtk-4.0/settings.ini", config / "Kvantum/kvantum.kvconfig",
                            config / "Kvantum/MaterialAdw/MaterialAdw.kvconfig",
                            config / "fontconfig/conf.d/90-nexil-shell.conf", shellConfig / "config.json"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), p.string()), lines.end()) << p;
  }
  // Files the user already had stay out of the ledger, even darklyrc, in which the install changed
  // a line.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), (config / "foot/foot.ini").string()), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), (config / "darklyrc").string()), lines.end());

  // A second run: the same contents, the settings and user files as they
  // were, the password kept.
  const std::string settingsText = testkit::read_file(shellConfig / "config.json");
  // With this copy gone and no colloid argument below, the second run has to succeed without a
  // theme source.
  fs::remove_all(config / "Kvantum/Colloid");
  r = install(false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(shellConfig / "config.json"), settingsText);
  EXPECT_EQ(testkit::read_file(config / "foot/foot.ini"), "# the user's foot\n");
  EXPECT_EQ(testkit::read_file(config / "darklyrc"), "[Style]\nViewDrawFocusIndicator=false\n");
}

// Contrasts the two modes on the same files: without reset both user files stay as they are, with
// reset both are replaced, but just starship.toml is kept aside.
TEST_F(SetupConfigCli, ResetMovesTheUsersFileAsideToAFreeName) {
  testkit::write_file(config / "starship.toml", "# mine\n");
  // Occupies the first backup name, so the reset has to look further: .old is taken, and the
  // user's file goes to .old.1 without overwriting the older backup.
  testkit::write_file(config / "starship.toml.old", "# older\n");
  testkit::write_file(config / "kdeglobals", "[General]\nmine=1\n");
  Result r = install(false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(config / "starship.toml"), "# mine\n");
  EXPECT_EQ(testkit::read_file(config / "kdeglobals"), "[General]\nmine=1\n");

  r = install(true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(config / "starship.toml"), "add_newline = false\n");
  EXPECT_EQ(testkit::read_file(config / "starship.toml.old"), "# older\n");
  EXPECT_EQ(testkit::read_file(config / "starship.toml.old.1"), "# mine\n");
  // Managed under RESET: replaced, nothing kept aside.
  EXPECT_EQ(testkit::read_file(config / "kdeglobals"), "[General]\nColorScheme=MaterialYou\n");
  EXPECT_FALSE(fs::exists(config / "kdeglobals.old"));
}

TEST_F(SetupConfigCli, OnlyTheExactOldFontRuleIsRemoved) {
  std::string edited = kPlainFontRule;
  // Changes one value, none to rgb, and leaves the rest identical. A rule that differs in a single
  // word counts as the user's and must stay untouched.
  edited.replace(edited.find("none"), 4, "rgb");
  testkit::write_file(config / "fontconfig/fonts.conf", edited);
  Result r = install(false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(config / "fontconfig/fonts.conf"), edited);
}

TEST_F(SetupConfigCli, WallpaperSetsTheOneSetting) {
  fs::path settings = root / "settings.json";
  // With no settings file the command succeeds and creates nothing.
  Result r = cli({"wallpaper", settings.string(), "/w.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(settings));

  testkit::write_file(settings, R"({"background": null, "bar": {"b": 1, "a": "<x>"}})");
  r = cli({"wallpaper", settings.string(), "/walls/a&b.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(settings),
            "{\n    \"background\": {\n        \"wallpaperPath\": \"/walls/a\\u0026b.png\"\n    },\n"
            "    \"bar\": {\n        \"b\": 1,\n        \"a\": \"\\u003cx\\u003e\"\n    }\n}\n");

  // Valid JSON whose top level is not an object is refused with status 1 and a message that names
  // the file.
  testkit::write_file(settings, "[1]");
  r = cli({"wallpaper", settings.string(), "/w.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "setup-config: invalid settings: " + settings.string() + "\n");
}

// Backups are told apart by the date in their names. Three prepare calls run in turn, each after a
// newer backup has been added, and the later two write to fresh target directories so that files
// from an earlier call cannot pass for restored ones.
TEST_F(SetupConfigCli, PrepareRestoresOnlyTheNewestUninstallBackup) {
  fs::path shared = box.home / ".local/share";
  fs::path marker = root / "conf/installed_true";
  fs::path stateHome = root / "state";
  fs::path legacy = root / "legacy";
  testkit::write_file(shared / "nexil-uninstall-backup-20240101/nexil/config.json", "{\"old\":1}\n");
  testkit::write_file(shared / "nexil-uninstall-backup-20250101/nexil/config.json", "{\"new\":1}\n");
  testkit::write_file(shared / "nexil-uninstall-backup-20250101/quickshell-state/todo.json", "[\"kept\"]\n");
  // This name sorts last, but it is a regular file, so the choice has to fall on the directory of
  // 20250101.
  testkit::write_file(shared / "nexil-uninstall-backup-20990101", "a file, passed over\n");
  testkit::write_file(legacy / "quickshell/notifications/notifications.json", "[1]\n");

  Result r = cli({"prepare", shellConfig.string(), marker.string(), stateHome.string(), legacy.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path user = stateHome / "quickshell/user";
  EXPECT_EQ(testkit::read_file(shellConfig / "config.json"), "{\"new\":1}\n");
  EXPECT_EQ(testkit::read_file(user / "todo.json"), "[\"kept\"]\n");
  EXPECT_EQ(testkit::read_file(user / "notifications.json"), "[1]\n");
  // The legacy notifications are moved rather than copied, so the old directory is gone once the
  // file is in its new place.
  EXPECT_FALSE(fs::exists(legacy / "quickshell/notifications"));
  EXPECT_EQ(testkit::read_file(user / "notepad.txt"), "");
  EXPECT_EQ(modeOf(user / "gamemode_active"), 0600u);
  EXPECT_TRUE(fs::is_directory(user / "generated/wallpaper"));
  EXPECT_TRUE(fs::is_directory(user / "generated/terminal"));

  // The newest backup without a config: nothing comes back, not even the
  // older one's.
  fs::path fresh = root / "fresh";
  // Now the newest directory, but with no nexil/config.json inside. The choice is made by date
  // first and the contents are looked at afterwards, so there is no falling back to 20250101.
  testkit::write_file(shared / "nexil-uninstall-backup-20260101/other/x", "x");
  r = cli({"prepare", (fresh / "nexil").string(), marker.string(), (fresh / "state").string(), legacy.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(fresh / "nexil/config.json"));
  // The default empty list, not the kept entry of the older backup.
  EXPECT_EQ(testkit::read_file(fresh / "state/quickshell/user/todo.json"), "[]\n");

  // A kept hotspot password comes back readable by the user alone.
  const std::string secret = "{\"hotspot\":{\"password\":\"kept\"}}\n";
  // The backup is readable by everyone at 0644, so a restore that carried the mode over would
  // expose the password; the result has to be 0600.
  testkit::write_file(shared / "nexil-uninstall-backup-20270101/nexil/config.json", secret, fs::perms(0644));
  fs::path again = root / "again";
  r = cli({"prepare", (again / "nexil").string(), marker.string(), (again / "state").string(), legacy.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(again / "nexil/config.json"), secret);
  EXPECT_EQ(modeOf(again / "nexil/config.json"), 0600u);
}

TEST_F(SetupConfigCli, FinishTwiceLeavesOneMarkerLine) {
  fs::path marker = root / "conf/installed_true";
  // Written in the order b, a, so the expected a, b shows that finish sorts the ledger.
  testkit::write_file(ledger, (config / "b").string() + "\n" + (config / "a").string() + "\n");
  for (int i = 0; i < 2; ++i) {
    Result r = cli({"finish", marker.string(), ledger.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The marker comes first because root/conf sorts before root/home, and it appears once although
  // finish ran twice.
  EXPECT_EQ(ledgerLines(), (V{marker.string(), (config / "a").string(), (config / "b").string()}));
  EXPECT_EQ(modeOf(ledger), 0600u);
}

TEST_F(SetupConfigCli, BindingsAndLegacyRuntimeReachTheirSteps) {
  fs::path niri = config / "niri";
  // The binding names the program by an absolute path, which the step reduces to the bare nexil
  // while the rest of the line stays as it was.
  testkit::write_file(niri / "config.kdl", "binds { Mod+Tab { spawn \"/usr/local/bin/nexil\" \"overview\" \"toggle\"; } }\n");
  Result r = cli({"bindings", niri.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(niri / "config.kdl"), "binds { Mod+Tab { spawn \"nexil\" \"overview\" \"toggle\"; } }\n");

  fs::path legacy = root / "legacy-runtime";
  testkit::write_file(legacy / "shell.qml", "// old shell\n");
  r = cli({"legacy-runtime", legacy.string(), (root / "backups").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
  // The step prints the path of the backup it made on one line. The assertion above guarantees the
  // trailing newline, so cutting one character cannot eat part of the path.
  fs::path made = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(made.parent_path(), root / "backups");
  EXPECT_TRUE(fs::is_directory(made)) << made;
}

// The arguments are written out because the install helper takes no run options, and this test has
// to pass the time limit through the environment.
TEST_F(SetupConfigCli, AChildStillRunningAtTheLimitIsStopped) {
  box.fake("cp").answer({.hang = true, .read_stdin = false});
  // An existing colloid directory makes the install reach the copy, where the fake cp hangs.
  fs::create_directories(root / "colloid");
  auto t0 = std::chrono::steady_clock::now();
  Result r = cli({"install", payload.string(), config.string(), ledger.string(), (root / "data").string(),
                  (root / "state").string(), shellConfig.string(), "false", "false", "false",
                  (root / "colloid").string()},
                 {.env = {{"NEXIL_TEST_ACTION_LIMIT_MS", "1500"}}});
  // The limit is 1.5 seconds; fifteen leaves room for a slow machine and still fails if the
  // hanging child is waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "setup-config: cp: signal: killed\n");
}

}  // namespace
