// sync-system-fonts-native through the built accelerator: GNOME's settings
// through the real gsettings on its keyfile backend, the GTK and
// xsettingsd files, a recording kwriteconfig6, the font publishing and the
// pending re-theme.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs sync-system-fonts-native in a sandbox and checks what it leaves in GSettings, the GTK and
// xsettingsd files, the KDE calls and the pending marker. Shell scripts stand in for the font
// publishers and append their calls to one log, so a test can tell which program ran, in what
// order and with what arguments. SetUp builds a minimal colours payload under shell/defaults;
// tests then add programs, settings or broken input and call sync(). Files and box.env last for
// the whole test, while values in RunOptions reach only the run they are passed to.
struct FontSync : ::testing::Test {
  testkit::Sandbox box;
  fs::path shell = box.root / "shell";
  fs::path colors = shell / "defaults/colors";
  fs::path gen = box.state / "quickshell/user/generated";
  fs::path marker = gen / "font-theme.pending";
  fs::path gtk3 = box.config / "gtk-3.0/settings.ini";
  fs::path gtk4 = box.config / "gtk-4.0/settings.ini";
  fs::path xsettings = box.config / "xsettingsd/xsettingsd.conf";
  fs::path script_log = box.root / "script.log";

  void SetUp() override {
    // The keyfile backend stores settings in a plain file, so the tool and the later gsettings
    // call see the same values without a dconf service.
    box.env["GSETTINGS_BACKEND"] = "keyfile";
    box.env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas";
    // Moves the lookups under /usr/local/lib and /usr/lib into the sandbox, so an installed
    // program on the host is not found.
    box.env["NEXIL_TEST_CLI_ROOT"] = (box.root / "sys").string();
    // Tests that need these variables set them on their own.
    box.env.erase("NEXIL_CLI");
    box.env.erase("NEXIL_NO_CLI");
    box.env.erase("NEXIL_INTEGRATION_LEGACY");
    fs::create_directories(colors / "targets");
    testkit::write_file(box.config / "nexil/config.json", "{}");
    script(shell / "scripts/lib/link-bundled-fonts.sh", "lib");
    script(colors / "link-bundled-fonts.sh", "colors");
  }
  // Logs the argument count rather than the arguments: "lib 0" means the lib script ran with none.
  void script(const fs::path& at, const std::string& name) {
    testkit::write_file(at, "#!/bin/sh\necho " + name + " \"$#\" >> '" + script_log.string() + "'\n", fs::perms(0755));
  }
  // A command-line program that answers the probe with `answer` (printf
  // text) and records its calls.
  fs::path nexil_at(const fs::path& at, const std::string& answer, const std::string& name) {
    // The call is logged before the probe is answered, so rejected programs show up too. The
    // answer goes through printf: "\\n" in a C++ literal becomes a newline, and an answer without
    // it ends bare.
    testkit::write_file(at,
                        "#!/bin/sh\necho " + name + " \"$@\" >> '" + script_log.string() + "'\n" +
                            "if [ \"$3\" = --probe ]; then printf '" + answer + "'; fi\n",
                        fs::perms(0755));
    return at;
  }
  // The log file appears only once a script has run, so a missing file counts as no calls.
  std::vector<std::string> log() const {
    return fs::exists(script_log) ? testkit::split_lines(testkit::read_file(script_log)) : std::vector<std::string>{};
  }
  testkit::Result sync(std::vector<std::string> args = {}, const testkit::RunOptions& opts = {}) {
    // An empty list stands for the usual four arguments: colours root, interface font, monospace
    // font and size.
    if (args.empty()) args = {colors.string(), "Inter", "JetBrains Mono", "11"};
    args.insert(args.begin(), "sync-system-fonts-native");
    return box.run("nexil-accel", args, opts);
  }
  // Returns the printed GVariant text with its quotes and final newline, such as 'Inter 11' for
  // the default font.
  std::string gsettings_get(const std::string& key) {
    auto r = box.run("/usr/bin/gsettings", {"get", "org.gnome.desktop.interface", key});
    return r.out;
  }
};

TEST_F(FontSync, ArgumentsAreCheckedBeforeAnythingIsTouched) {
  auto r = sync({"--capability"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sync-system-fonts-native-v1\n");
  const std::string root = colors.string();
  // Wrong argument counts come first, then bad sizes, then bad family names. 4294967296 is 2^32,
  // one more than an unsigned 32-bit number can hold, and the bytes c2 85 are the control
  // character U+0085.
  std::vector<std::vector<std::string>> bad = {
      {root, "Inter", "Mono"},
      {root, "Inter", "Mono", "11", "x"},
      {"--capability", "x"},
      {root, "Inter", "Mono", "0"},
      {root, "Inter", "Mono", "4294967296"},
      {root, "Inter", "Mono", "11x"},
      {root, "Inter", "Mono", ""},
      {root, "", "Mono", "11"},
      {root, "In\tter", "Mono", "11"},
      {root, "Inter", "Mo\xc2\x85no", "11"},
  };
  for (const auto& args : bad) {
    auto r = sync(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out + r.err, "");
  }
  // Even the folder that holds the lock and the marker must not have been created.
  EXPECT_FALSE(fs::exists(gen));
  EXPECT_TRUE(log().empty());
}

TEST_F(FontSync, TheFontsEverywhereAndThePendingReThemeDone) {
  auto kwrite = box.fake("kwriteconfig6");
  box.env["NEXIL_CLI"] = nexil_at(box.root / "bin-cli/nexil", "integration-v1\\n", "cli").string();
  // The three files start in different shapes. An existing key is replaced where it stands and
  // CRLF endings are kept, a missing key is added at the end, and a last line without a newline
  // gets one first.
  testkit::write_file(gtk3, "[Settings]\r\ngtk-font-name=Old 9\r\ngtk-theme-name=A\r\n");
  testkit::write_file(gtk4, "[Settings]\ngtk-theme-name=A\n");
  testkit::write_file(xsettings, "Net/ThemeName \"A\"");
  // "+011" is accepted and read as 11, which is the form all outputs below must show.
  auto r = sync({colors.string(), "Inter", "JetBrains Mono", "+011"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(gsettings_get("font-name"), "'Inter 11'\n");
  EXPECT_EQ(gsettings_get("monospace-font-name"), "'JetBrains Mono 11'\n");
  EXPECT_EQ(testkit::read_file(gtk3), "[Settings]\r\ngtk-font-name=Inter 11\r\ngtk-theme-name=A\r\n");
  EXPECT_EQ(testkit::read_file(gtk4), "[Settings]\ngtk-theme-name=A\ngtk-font-name=Inter 11\n");
  EXPECT_EQ(testkit::read_file(xsettings), "Net/ThemeName \"A\"\nGtk/FontName \"Inter,  11\"\n");
  auto calls = kwrite.calls();
  ASSERT_EQ(calls.size(), 4u);
  // The first three keys take the interface font; only "fixed" takes the monospace one.
  const char* keys[] = {"font", "menuFont", "toolBarFont", "fixed"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].argv,
              (std::vector<std::string>{"kwriteconfig6", "--file", "kdeglobals", "--group", "General", "--key", keys[i],
                                        i < 3 ? "Inter,11,-1,5,50,0,0,0,0,0" : "JetBrains Mono,11,-1,5,50,0,0,0,0,0"}));
  }
  // The probe comes first, then the publishing call with the shell root, which is two levels above
  // the colours root. Neither fallback script appears in the log.
  EXPECT_EQ(log(), (std::vector<std::string>{"cli cli integration --probe",
                                             "cli cli integration bundled-fonts " + shell.string()}));
  EXPECT_FALSE(fs::exists(marker)) << "the re-theme ran clean";
}

TEST_F(FontSync, QuotesReachGsettingsAndXsettingsdEscaped) {
  // The key is already there, so each run replaces the same line and only the last family remains
  // after the loop.
  testkit::write_file(xsettings, "Gtk/FontName \"Old\"\n");
  for (std::string family : {"O'Neil", "Back\\slash", "Qu\"ote", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"}) {
    auto r = sync({colors.string(), family, "Mono", "12"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got = gsettings_get("font-name");
    // GVariant's own parser reads the value back.
    auto back = box.run("/usr/bin/python3", {"-c",
                                             "import sys\nfrom gi.repository import GLib\n"
                                             "print(GLib.Variant.parse(None, sys.argv[1], None, None).get_string())",
                                             got.substr(0, got.size() - 1)});
    EXPECT_EQ(back.out, family + " 12\n") << got << back.err;
  }
  // Accented and Japanese letters are written as plain UTF-8, without escapes.
  EXPECT_EQ(testkit::read_file(xsettings), "Gtk/FontName \"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac,  12\"\n");
  // Quote and backslash each gain a backslash in the xsettingsd string, so Qu"o\te is written as
  // Qu\"o\\te.
  auto r = sync({colors.string(), "Qu\"o\\te", "Mono", "12"});
  EXPECT_EQ(testkit::read_file(xsettings), "Gtk/FontName \"Qu\\\"o\\\\te,  12\"\n");
}

TEST_F(FontSync, WhichProgramPublishesTheFonts) {
  // Each case lists the programs to install, the extra environment, the colours root to pass and
  // the exact log expected, probes included.
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, std::string>> programs;  // where, probe answer
    std::map<std::string, std::string> env;
    fs::path colors_root;
    std::vector<std::string> log;
  };
  // These are in search order: the variable, the data home, /usr/local/lib, then /usr/lib.
  fs::path env_cli = box.root / "env/nexil", data_cli = box.data / "nexil/cli/nexil",
           local = box.root / "sys/usr/local/lib/nexil/nexil", lib = box.root / "sys/usr/lib/nexil/nexil";
  // The answer must match exactly: "integration-v1" without its newline is passed over just like
  // v2. When no program qualifies, a colours root under defaults uses the script in scripts/lib,
  // and one under another parent uses the script inside the colours root itself.
  std::vector<Case> cases = {
      {"NEXIL_CLI wins over the data home",
       {{env_cli, "integration-v1\\n"}, {data_cli, "integration-v1\\n"}},
       {{"NEXIL_CLI", env_cli.string()}},
       colors,
       {"env cli integration --probe", "env cli integration bundled-fonts " + shell.string()}},
      {"wrong answers passed over",
       {{data_cli, "integration-v2\\n"}, {local, "integration-v1"}, {lib, "integration-v1\\n"}},
       {},
       colors,
       {"data cli integration --probe", "local cli integration --probe", "lib cli integration --probe",
        "lib cli integration bundled-fonts " + shell.string()}},
      {"none answers, under defaults", {{data_cli, "no\\n"}}, {}, colors, {"data cli integration --probe", "lib 0"}},
      {"none answers, another parent", {}, {}, shell / "scripts/colors", {"colors 0"}},
      {"NEXIL_NO_CLI probes nothing", {{data_cli, "integration-v1\\n"}}, {{"NEXIL_NO_CLI", "1"}}, colors, {"lib 0"}},
  };
  for (const Case& c : cases) {
    // The cases share one sandbox, so programs and log lines from the previous case have to go
    // first.
    fs::remove_all(box.root / "env");
    fs::remove_all(box.data / "nexil");
    fs::remove_all(box.root / "sys");
    fs::remove(script_log);
    for (const auto& [at, answer] : c.programs) {
      // The tag becomes the first word of each log line and tells which location was called.
      std::string tag = at == env_cli ? "env" : at == data_cli ? "data" : at == local ? "local" : "lib";
      nexil_at(at, answer, tag);
    }
    // One case uses a colours root that SetUp did not build, so its targets folder and script are
    // made here.
    fs::create_directories(c.colors_root / "targets");
    script(c.colors_root / "link-bundled-fonts.sh", "colors");
    testkit::RunOptions opts;
    for (const auto& [k, v] : c.env) opts.env[k] = v;
    auto r = sync({c.colors_root.string(), "Inter", "Mono", "11"}, opts);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(log(), c.log) << c.name;
  }
}

TEST_F(FontSync, APublishingFailureOrAMissingShellRootIsReportedAndTheRestRuns) {
  // Overwrites the recording script from SetUp with one that fails; its exit status is quoted in
  // the message.
  testkit::write_file(shell / "scripts/lib/link-bundled-fonts.sh", "#!/bin/sh\nexit 4\n", fs::perms(0755));
  testkit::write_file(gtk4, "[Settings]\n");
  auto r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: \"" + (shell / "scripts/lib/link-bundled-fonts.sh").string() +
                       "\": exit status: 4\nsync-system-fonts: one or more font updates failed\n");
  // The GTK file is updated even though publishing failed; the failure only shows in the messages
  // and the exit status.
  EXPECT_EQ(testkit::read_file(gtk4), "[Settings]\ngtk-font-name=Inter 11\n");
  // A script that is not there is named.
  fs::remove(shell / "scripts/lib/link-bundled-fonts.sh");
  r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: \"" + (shell / "scripts/lib/link-bundled-fonts.sh").string() +
                       "\": No such file or directory (os error 2)\nsync-system-fonts: one or more font updates failed\n");

  // A probe that never answers is cut at the limit and the next one tried.
  fs::path data_cli = box.data / "nexil/cli/nexil";
  // exec replaces the shell with sleep, so ending the probe's process ends the sleep as well. The
  // script logs nothing, which is why only "lib 0" is expected below.
  testkit::write_file(data_cli, "#!/bin/sh\nexec sleep 30\n", fs::perms(0755));
  script(shell / "scripts/lib/link-bundled-fonts.sh", "lib");
  testkit::RunOptions opts;
  // 300 ms is far below the 30 s sleep, so the limit has to end the probe.
  opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "300";
  r = sync({}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), std::vector<std::string>{"lib 0"});
}

TEST_F(FontSync, ThePendingMarkerLivesUntilACleanRun) {
  // Publishing then goes straight to the recording script and succeeds, which leaves the re-theme
  // as the only step that can fail.
  box.env["NEXIL_NO_CLI"] = "1";
  // An outdated font gives the run something to change, and that change is what makes the re-theme
  // pending.
  testkit::write_file(gtk3, "[Settings]\ngtk-font-name=Old\n");
  // Pear Desktop present with settings the target refuses: the re-theme fails.
  box.fake("pear-desktop");
  testkit::write_file(gen / "palette.json", R"({"surface":"#101010","primary":"#A0B0C0"})");
  fs::path pear = box.config / "YouTube Music/config.json";
  // The themes entry is a number where a list is needed, so the target refuses the file.
  testkit::write_file(pear, R"({"options": {"themes": 5}})");
  // The templates exist with minimal content, so the failure comes from the settings and not from
  // a missing file.
  for (const char* t : {"pear-desktop.css", "pear-desktop-literals.css", "pear-desktop-chips.css", "pear-desktop-finish.css"})
    testkit::write_file(colors / "templates" / t, "x{}\n");
  auto r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: invalid Pear themes\nsync-system-fonts: one or more font updates failed\n");
  EXPECT_EQ(testkit::read_file(marker), "pending\n");

  // Nothing changes on the next run, but the marker is owed: the targets
  // run again; once they succeed it goes.
  testkit::write_file(pear, R"({"options": {"themes": []}})");
  r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(marker));
  // The theme's file name in Pear's settings shows that the target really ran, and that the marker
  // was not simply dropped.
  EXPECT_NE(testkit::read_file(pear).find("pear-desktop-theme.css"), std::string::npos);

  // Spicetify on PATH without the payload's Spotify templates: its
  // re-theme fails, which keeps the marker.
  box.fake("spicetify");
  // The last run cleared the marker, so the old font is put back to cause a new change and a new
  // pending re-theme.
  testkit::write_file(gtk3, "[Settings]\ngtk-font-name=Old\n");
  r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: No such file or directory (os error 2): " +
                       (colors / "templates/spotify-tui-finish.css").string() +
                       "\nsync-system-fonts: one or more font updates failed\n");
  EXPECT_TRUE(fs::exists(marker));
  // Switched off, it owes nothing.
  testkit::write_file(box.config / "nexil/config.json", R"({"appearance": {"wallpaperTheming": {"enableSpicetify": false}}})");
  // The fake spicetify is still on PATH and the marker is still there, so only the setting differs
  // from the failed run.
  r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(marker));
}

// These errors end the run at once: one message, without the closing line about failed font
// updates.
TEST_F(FontSync, FatalSteps) {
  box.env["NEXIL_NO_CLI"] = "1";
  // A directory stands where the marker file belongs.
  fs::create_directories(marker);
  auto r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: nonregular theme file \"" + marker.string() + "\"\n");
  // fs::remove deletes a directory only when it is empty, which this one still is.
  fs::remove(marker);

  testkit::write_file(marker, "pending\n");
  testkit::write_file(box.config / "nexil/config.json", "{ nope");
  r = sync();
  EXPECT_EQ(r.status, 1);
  // The parser's wording is left open; only the prefix and the single line are fixed.
  EXPECT_TRUE(r.err.starts_with("sync-system-fonts: ")) << r.err;
  EXPECT_EQ(testkit::split_lines(r.err).size(), 1u) << r.err;
  // The re-theme did not run, so it is still owed.
  EXPECT_TRUE(fs::exists(marker));

  // The argument check lets a relative root through, so the status is 1 and not the 2 given for
  // malformed arguments.
  r = sync({"relative/colors", "Inter", "Mono", "11"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: invalid colors payload\n");
}

TEST_F(FontSync, TheLockHeldElsewhere) {
  box.env["NEXIL_NO_CLI"] = "1";
  // The lock file is opened before the tool has run, so its folder has to be made here.
  fs::create_directories(gen);
  testkit::write_file(gtk3, "[Settings]\ngtk-font-name=Old\n");
  // flock belongs to the open file, so the tool's own open of the same path has to wait while this
  // one is held. O_CLOEXEC keeps the descriptor out of the program being started.
  int held = ::open((gen / "app-theme.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_CLOCK"] = "1767225600";
  opts.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
  auto r = sync({}, opts);
  ::close(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sync-system-fonts: another process held " + (gen / "app-theme.lock").string() +
                       " past the 15 s wait; try again\n");
  // The lock is taken before any font is written or published, so a run that gives up leaves the
  // old settings as they were.
  EXPECT_EQ(testkit::read_file(gtk3), "[Settings]\ngtk-font-name=Old\n");
  EXPECT_TRUE(log().empty());
}

}  // namespace
