/*
 * Runs SetupDesktop inside a sandboxed home and checks what it leaves behind: the two
 * configuration files, the notes, and the exact setting commands in order. The real setting
 * programs are replaced by small shell scripts on a PATH that holds only the sandbox's bin
 * directory; each script appends its words to one log, which logged() turns back into word lists.
 * Those lists are compared with settings(), the expected table for a given choice of themes. The
 * log and the notes grow across runs, so a test that runs the setup more than once clears them in
 * between. Themes are found or missed according to the directories a test creates.
 */
#include "nexil/session/desktop_defaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Any text would serve here: the asset's bytes are copied to the target without being parsed.
constexpr std::string_view kPortal = "[preferred]\ndefault=gnome;gtk\n";

// The seventeen settings with the chosen themes, as run without a bus
// wrapper.
std::vector<V> settings(const std::string& gtk, const std::string& icons, const std::string& cursor) {
  // This table repeats the words and the order of settingCommands in full, so a change to a
  // setting there has to be made here too.
  const std::string i = "org.gnome.desktop.interface";
  // The single quotes in the dconf values below are part of the words. No shell stands between the
  // setup and the program, so they arrive as written.
  const std::string n = "/org/gnome/nautilus/";
  return {
      {"gsettings", "set", i, "color-scheme", "prefer-dark"},
      {"gsettings", "set", i, "gtk-theme", gtk},
      {"gsettings", "set", i, "icon-theme", icons},
      {"gsettings", "set", i, "cursor-theme", cursor},
      {"gsettings", "set", i, "cursor-size", "24"},
      {"gsettings", "set", i, "font-name", "Rubik 11"},
      {"kwriteconfig6", "--file", "kdeglobals", "--group", "KDE", "--key", "widgetStyle", "Darkly"},
      {"kwriteconfig6", "--file", "kdeglobals", "--group", "General", "--key", "ColorScheme", "Darkly"},
      {"kwriteconfig6", "--file", "kdeglobals", "--group", "Icons", "--key", "Theme", icons},
      {"dconf", "write", n + "preferences/default-folder-viewer", "'list-view'"},
      {"dconf", "write", n + "list-view/use-tree-view", "true"},
      {"dconf", "write", n + "list-view/default-zoom-level", "'small'"},
      {"dconf", "write", n + "list-view/default-visible-columns", "['name', 'size', 'type', 'date_modified']"},
      {"dconf", "write", n + "list-view/default-column-order",
       "['name', 'size', 'type', 'owner', 'group', 'permissions', 'date_modified', 'date_accessed', "
       "'date_created', 'recency', 'detailed_type']"},
      {"dconf", "write", n + "preferences/show-hidden-files", "false"},
      {"dconf", "write", n + "preferences/date-time-format", "'simple'"},
      {"dconf", "write", n + "window-state/initial-size", "(1100, 700)"},
  };
}

// What is expected when all three preferred themes are installed.
std::vector<V> ourLook() { return settings("adw-gtk3-dark", "WhiteSur-dark", "capitaine-cursors-light"); }
// What is expected when none is installed: each of the three lookups falls back to Adwaita on its
// own.
std::vector<V> stockLook() { return settings("Adwaita", "Adwaita", "Adwaita"); }

// Uses lstat, so a link would show its own mode and not its target's. The mask 07777 also lets a
// stray setuid, setgid or sticky bit fail a comparison with 0644.
mode_t modeOf(const fs::path& p) { return testkit::lstat_of(p).st_mode & 07777; }

// A home with the payload's portal asset, a fixed system root for the
// themes, and setting programs that log every call, in order, to one file.
class SetupDesktopTest : public testing::Test {
 protected:
  // The time limit can be overridden only in builds with test hooks, so other builds skip the
  // whole fixture. PATH is changed in the process itself because the program lookup is not given
  // the Env passed to SetupDesktop.
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    testkit::write_file(payload_ / "dots/.config/xdg-desktop-portal/niri-portals.conf", std::string(kPortal));
    fs::create_directories(sys_);
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    scoped_.set("PATH", box_.bin.c_str());
  }
  // The limit lives in a static shared by the whole process. Zero brings back the normal 60 s, so
  // a short limit set by one test cannot stop programs in the next.
  void TearDown() override { detail::setSettingLimit(std::chrono::milliseconds(0)); }

  // A program that logs its name and words, then does `then`.
  void program(const std::string& name, const std::string& then = "exit 0") {
    // The name is cut to its last path component and each argument is written after a bar, so a
    // call of dconf with "write" and "k" is logged as dconf|write|k. The log is opened for
    // appending before `then` runs, so a program that fails or hangs has already left its line.
    testkit::write_file(box_.bin / name,
                        "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a do printf '|%s' \"$a\"; done; echo; } >> '" +
                            log_.string() + "'\n" + then + "\n",
                        fs::perms(0755));
  }
  void settingPrograms() {
    for (const char* name : {"gsettings", "kwriteconfig6", "dconf"}) program(name);
  }
  // Runs the words after "--", as the real one does inside a private bus.
  void busWrapper() { program("dbus-run-session", "[ \"$1\" = -- ] && shift\nexec \"$@\""); }

  // Undoes the format that program() writes, one word list per line. A missing log means that
  // nothing ran and gives an empty list. No setting holds a bar or a line break, so the split is
  // exact.
  std::vector<V> logged() const {
    std::vector<V> out;
    if (!fs::exists(log_)) return out;
    for (const std::string& line : testkit::split_lines(testkit::read_file(log_))) {
      V words;
      std::size_t start = 0;
      // The last word has no bar after it and is taken up to the end of the line, which is also
      // what ends the loop.
      for (;;) {
        std::size_t bar = line.find('|', start);
        words.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      out.push_back(std::move(words));
    }
    return out;
  }

  // Values in `extra` replace the sandbox's own. Going through a map keeps each name to a single
  // entry.
  Env session(const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> vars = box_.env;
    for (const auto& [k, v] : extra) vars[k] = v;
    V entries;
    for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
    return NewEnv(entries);
  }

  // Takes the Env by value because SetupDesktop wants a non-const reference, to which the
  // temporary from session() could not bind.
  std::expected<void, std::string> setup(Env env) { return SetupDesktop(env, payload_.string(), notes_); }
  // The bus address only has to be non-empty for the commands to run without the wrapper. The fake
  // programs never connect to it.
  std::expected<void, std::string> setup() { return setup(session({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}})); }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path payload_ = box_.root / "payload";
  fs::path sys_ = box_.root / "sys-root";
  fs::path log_ = box_.root / "settings.log";
  fs::path kvantum_ = box_.config / "Kvantum/kvantum.kvconfig";
  fs::path portal_ = box_.config / "xdg-desktop-portal/niri-portals.conf";
  base::proc::StringWriter notes_;
};

TEST_F(SetupDesktopTest, AFreshHomeGetsBothFilesAndTheSeventeenSettingsInOrder) {
  settingPrograms();
  // Bare directories are enough, since the theme lookup only asks whether the path exists.
  fs::create_directories(sys_ / "usr/share/icons/WhiteSur-dark");
  fs::create_directories(sys_ / "usr/share/icons/capitaine-cursors-light");
  fs::create_directories(sys_ / "usr/share/themes/adw-gtk3-dark");
  ASSERT_TRUE(setup()) << notes_.text();
  EXPECT_EQ(notes_.text(), "");
  EXPECT_EQ(testkit::read_file(kvantum_), "[General]\ntheme=MaterialAdw\n");
  // The first line is 10 bytes with its line break and the second 18, so there is no extra byte at
  // the end.
  EXPECT_EQ(fs::file_size(kvantum_), 28u);
  EXPECT_EQ(testkit::read_file(portal_), kPortal);
  EXPECT_EQ(modeOf(kvantum_), 0644u);
  EXPECT_EQ(modeOf(portal_), 0644u);
  EXPECT_EQ(logged(), ourLook());
}

// The wrapper is used only when the bus address is missing or empty and dbus-run-session is on
// PATH. Without the wrapper the programs are still run, directly.
TEST_F(SetupDesktopTest, WithoutASessionBusTheBusToolsRunInsideAPrivateOne) {
  settingPrograms();
  struct Case {
    std::string name;
    bool wrapper;
    std::map<std::string, std::string> extra;
    bool wrapped;
  };
  for (const Case& c : std::vector<Case>{
           {"bus and wrapper", true, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}}, false},
           {"no bus, a wrapper", true, {}, true},
           {"an empty bus address", true, {{"DBUS_SESSION_BUS_ADDRESS", ""}}, true},
           {"no bus, no wrapper", false, {}, false},
       }) {
    // The scripts append to the log and the wrapper would stay on PATH, so both are removed before
    // each case.
    fs::remove(log_);
    fs::remove(box_.bin / "dbus-run-session");
    if (c.wrapper) busWrapper();
    ASSERT_TRUE(setup(session(c.extra))) << c.name;
    std::vector<V> want;
    for (const V& row : stockLook()) {
      // The fake wrapper logs its own call and then executes the inner program, which logs again,
      // so a wrapped command leaves two rows. With 14 bus commands and 3 for kwriteconfig6, a
      // wrapped run gives 31 rows.
      if (c.wrapped && row[0] != "kwriteconfig6") {
        V outer = {"dbus-run-session", "--"};
        outer.insert(outer.end(), row.begin(), row.end());
        want.push_back(outer);
      }
      want.push_back(row);
    }
    EXPECT_EQ(logged(), want) << c.name;
  }
}

TEST_F(SetupDesktopTest, EachSettingGetsExactlyTheSessionEnvironment) {
  // Only gsettings exists here, so the kwriteconfig6 and dconf commands are skipped and its six
  // calls are all there is to check.
  auto gsettings = box_.fake("gsettings");
  Env env = session({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}, {"NEXIL_ONLY_IN_SESSION", "yes"}});
  std::map<std::string, std::string> want;
  // Splits at the first equals sign, so a value such as unix:path=/b keeps its own.
  for (const std::string& kv : env.List()) want[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  ASSERT_TRUE(setup(env));
  auto calls = gsettings.calls();
  ASSERT_EQ(calls.size(), 6u);
  // The whole maps are compared, so a variable added on the way fails the test just as a lost one
  // does.
  for (const auto& call : calls) EXPECT_EQ(call.env, want);
}

// A program that is not on PATH is passed over without a note, which is why the notes stay empty.
TEST_F(SetupDesktopTest, WithoutSettingProgramsOnlyTheFilesAreWritten) {
  ASSERT_TRUE(setup(session())) << notes_.text();
  EXPECT_EQ(notes_.text(), "");
  EXPECT_TRUE(fs::is_regular_file(kvantum_));
  EXPECT_TRUE(fs::is_regular_file(portal_));
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(SetupDesktopTest, AFileWithOtherContentIsCopiedAsideThenReplaced) {
  testkit::write_file(kvantum_, "[General]\ntheme=MyOwn\n", fs::perms(0600));
  // Takes the first copy name, so the search has to go on to `.old.1`.
  testkit::write_file(kvantum_.string() + ".old", "an earlier copy\n");
  ASSERT_TRUE(setup()) << notes_.text();
  const std::string copy = kvantum_.string() + ".old.1";
  EXPECT_EQ(notes_.text(), "Keeping previous configuration: " + copy + "\n");
  EXPECT_EQ(testkit::read_file(kvantum_), "[General]\ntheme=MaterialAdw\n");
  // A replaced file keeps the permission it had, and the copy gets the same one. The 0644 default
  // is for files that did not exist.
  EXPECT_EQ(modeOf(kvantum_), 0600u);
  EXPECT_EQ(testkit::read_file(copy), "[General]\ntheme=MyOwn\n");
  EXPECT_EQ(modeOf(copy), 0600u);
  EXPECT_EQ(testkit::read_file(kvantum_.string() + ".old"), "an earlier copy\n");

  // Now both files are as this command writes them: nothing is touched.
  const struct stat before = testkit::lstat_of(kvantum_);
  // Inode and modification time together show that nothing was written: a file swapped in by
  // rename would have another inode, and one rewritten in place a newer time.
  const struct stat portal = testkit::lstat_of(portal_);
  notes_ = base::proc::StringWriter();
  ASSERT_TRUE(setup());
  EXPECT_EQ(notes_.text(), "");
  for (const auto& [path, was] : {std::pair{kvantum_, before}, std::pair{portal_, portal}}) {
    const struct stat now = testkit::lstat_of(path);
    EXPECT_EQ(now.st_ino, was.st_ino) << path;
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << path;
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << path;
  }
  EXPECT_FALSE(fs::exists(kvantum_.string() + ".old.2"));
}

// The link is neither followed nor replaced, and the run goes on: the Kvantum file is still
// written and the setup succeeds.
TEST_F(SetupDesktopTest, ALinkedConfigurationStaysTheUsersAndIsNamed) {
  const fs::path dotfiles = box_.home / "dotfiles/niri-portals.conf";
  testkit::write_file(dotfiles, "[preferred]\ndefault=kde\n");
  fs::create_directories(portal_.parent_path());
  fs::create_symlink(dotfiles, portal_);
  ASSERT_TRUE(setup());
  EXPECT_EQ(notes_.text(), "Preserving linked configuration: " + portal_.string() + "\n");
  EXPECT_TRUE(fs::is_symlink(portal_));
  EXPECT_EQ(testkit::read_file(dotfiles), "[preferred]\ndefault=kde\n");
  EXPECT_EQ(testkit::read_file(kvantum_), "[General]\ntheme=MaterialAdw\n");
}

// The configuration directory and the portal asset are both checked before the first file is
// written, so a refusal leaves no Kvantum directory and runs no program.
TEST_F(SetupDesktopTest, RefusalsComeBeforeAnyWrite) {
  settingPrograms();
  struct Case {
    std::string name;
    std::map<std::string, std::string> extra;
    bool assetThere;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"no portal asset", {}, false,
            "openat dots/.config/xdg-desktop-portal/niri-portals.conf: no such file or directory"},
           {"a line break in the config home", {{"XDG_CONFIG_HOME", (box_.root / "a\nb").string()}}, true,
            "expected an absolute XDG_CONFIG_HOME path"},
       }) {
    // The removal lasts into the next case. That case still gets its own error because the
    // configuration home is checked before the asset is opened.
    if (!c.assetThere) fs::remove_all(payload_ / "dots");
    auto done = setup(session(c.extra));
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(box_.config / "Kvantum")) << c.name;
    EXPECT_FALSE(fs::exists(log_)) << c.name;
  }
}

TEST_F(SetupDesktopTest, ThemesAreLookedForInTheDataDirectories) {
  settingPrograms();
  struct Case {
    std::string name;
    std::string where;  // the icon theme's data directory
    std::optional<std::string> dataDirs;
    bool found;
  };
  const std::string opt = (box_.root / "opt/share").string();
  // The place of /usr/local/share under the test's system root. It is searched only when
  // XDG_DATA_DIRS is unset or empty, while /usr/share is searched in both cases.
  const std::string local = (sys_ / "usr/local/share").string();
  for (const Case& c : std::vector<Case>{
           {"the default system directories", local, std::nullopt, true},
           {"the session's list leaves the default out", local, opt, false},
           {"an entry of the session's list", opt, opt, true},
           {"the fixed system directory", (sys_ / "usr/share").string(), opt, true},
           {"the user's data directory", box_.data.string(), opt, true},
           {"none installed", "", std::nullopt, false},
       }) {
    // Clears every place an earlier case may have put the theme, so that each case finds only its
    // own.
    fs::remove_all(box_.root / "opt");
    fs::remove_all(sys_);
    fs::remove_all(box_.data / "icons");
    fs::remove(log_);
    if (!c.where.empty()) {
      // A link counts as the theme as much as its directory does.
      fs::create_directories(box_.root / "theme");
      fs::create_directories(fs::path(c.where) / "icons");
      fs::create_directory_symlink(box_.root / "theme", fs::path(c.where) / "icons/WhiteSur-dark");
    }
    std::map<std::string, std::string> extra = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}};
    // No value leaves the variable out altogether, which selects the default directories.
    if (c.dataDirs) extra["XDG_DATA_DIRS"] = *c.dataDirs;
    ASSERT_TRUE(setup(session(extra))) << c.name;
    // Only the icon theme is ever installed here, so the GTK and cursor themes stay at the
    // fallback.
    auto want = settings("Adwaita", c.found ? "WhiteSur-dark" : "Adwaita", "Adwaita");
    EXPECT_EQ(logged(), want) << c.name;
  }
}

TEST_F(SetupDesktopTest, AFailingOrHungSettingIsANoteAndTheNextOneRuns) {
  detail::setSettingLimit(std::chrono::milliseconds(300));
  program("gsettings");
  // The sixth argument is the word after --key, so only the ColorScheme call of the three fails.
  program("kwriteconfig6", "[ \"$6\" = ColorScheme ] && exit 3\nexit 0");
  const fs::path pid = box_.root / "sleeper.pid";
  // The second argument is the dconf key. The hanging branch writes its process id and then uses
  // exec, so sleep keeps that id and the file names the sleeping process itself.
  program("dconf", "case \"$2\" in\n*use-tree-view) exit 1 ;;\n*default-zoom-level) echo $$ > '" + pid.string() +
                       "'; exec sleep 30 ;;\nesac\nexit 0");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(setup());
  // Far below the 30 s sleep, so passing shows that the limit cut the program short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(notes_.text(), "kwriteconfig6 exit status 3\ndconf exit status 1\ndconf timed out after 300ms\n");
  // Three commands failed, yet all seventeen were started, in the usual order.
  EXPECT_EQ(logged(), stockLook());
  // The hung program went with its group.
  const pid_t sleeper = std::stoi(testkit::read_file(pid));
  // Signal 0 delivers nothing and only asks whether the process is there to be signalled.
  EXPECT_NE(::kill(sleeper, 0), 0);

  // Through the bus wrapper the note names what was run.
  fs::remove(log_);
  // The wrapper executes its inner program, so status 1 passes through unchanged, but the note
  // takes the first word of what was run. The kwriteconfig6 note keeps its name because that
  // command is never wrapped.
  busWrapper();
  notes_ = base::proc::StringWriter();
  ASSERT_TRUE(setup(session()));
  EXPECT_EQ(notes_.text(),
            "kwriteconfig6 exit status 3\ndbus-run-session exit status 1\ndbus-run-session timed out after 300ms\n");
}

}  // namespace
}  // namespace nexil::session
