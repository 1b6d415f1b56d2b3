/*
 * Runs the whole target in a sandbox and checks the files it writes, the programs it starts and
 * the errors it returns. The Gtk fixture lays down small templates and an empty palette, and its
 * script fakes append their command lines to one shared file, which shows what was started and in
 * what order. Tests build a new fixture for each case, and some run the same one twice to show
 * that a repeated run replaces nothing. Where no dconf is faked the system's own gsettings answers
 * from a key file in the sandbox, so these tests need it and its schemas installed.
 */
#include "accel/theming/app_theming/gtk_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "accel/theming/app_theming/gtk_outputs.h"
#include "accel/theming/app_theming/test_world.h"
#include "tests/testkit/python.h"
#include "tests/testkit/rivals.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/unix_socket.h"

namespace accel::gtk_target {
namespace {

namespace fs = std::filesystem;

struct Gtk : app_theming::ThemingWorld {
  // Shared by the fakes, and absent until one of them is called. A test may remove it to forget
  // the calls made so far.
  fs::path calls = box.root / "calls";

  Gtk() : app_theming::ThemingWorld("scripts") {
    // With this backend gsettings keeps its values in a file under the sandbox's configuration
    // folder, which keyfile() reads, and not in the settings of the desktop that runs the tests.
    env.set("GSETTINGS_BACKEND", "keyfile");
    // The icon themes' search path is the test's own; the schemas stay
    // where Debian installs them.
    env.set("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas");
    env.set("XDG_DATA_DIRS", (box.root / "sys").c_str());
    // The tests start from the normal limit of 10 s; one that needs a shorter limit sets it after
    // construction.
    env.set("NEXIL_TEST_GTK_CHILD_LIMIT_MS", nullptr);
    // The font roles stand on lines of their own because each holds a complete "key=value" text,
    // or nothing when there is no usable font.
    testkit::write_file(colors / "templates/kdeglobals.ini",
                        "[General]\nColorScheme=nexil\n${FONT_FONT}\n${FONT_FIXED}\n\n[Colors:Window]\n"
                        "BackgroundNormal=${window_bg_rgb}\n\n[Icons]\nTheme=${icon_theme}\n");
    testkit::write_file(colors / "templates/darkly.colors", "[Colors:View]\nBackgroundNormal=${view_bg_rgb}\n");
    testkit::write_file(colors / "templates/gtk3.css", "@define-color bg ${BG};\n/* ${icon_theme} ${ACTION_TINT} */\n");
    testkit::write_file(colors / "templates/gtk4.css", "@define-color bg ${BG};\n@define-color accent ${PRIMARY};\n");
    // An empty object is a valid palette: the roles then take their default colours, such as
    // #1e1e2e for BG, which the tests expect.
    testkit::write_file(generated / "app-palette.json", "{}");
  }

  // A dconf that answers every key of the interface from the table, and
  // records each call in `calls`.
  void dconf(const std::map<std::string, std::string>& values, const std::string& extra = "") {
    // The call is logged before extra runs, so a fake made to hang by extra still leaves its line
    // in calls.
    std::string script = "#!/bin/sh\necho \"dconf $*\" >> '" + calls.string() + "'\n" + extra + "case \"$2\" in\n";
    for (const auto& [k, v] : values) script += "  */" + k + ") printf '%s\\n' \"'" + v + "'\";;\n";
    // A key outside the table exits with 1, which the target reads as not set.
    script += "  *) exit 1;;\nesac\n";
    testkit::script_fake(box.bin / "dconf", script);
  }
  void recorder(const std::string& name) {
    // Prints nothing on standard output and succeeds; only the log shows that it ran.
    testkit::script_fake(box.bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + calls.string() + "'\n");
  }
  std::vector<std::string> called() const {
    return fs::exists(calls) ? testkit::split_lines(testkit::read_file(calls)) : std::vector<std::string>{};
  }
  Result<void> run(const Json& config = Json(), std::vector<std::string> words = {}) {
    return gtk_target::run(paths, config, std::move(words));
  }
  std::string read(const fs::path& p) const { return fs::exists(p) ? testkit::read_file(p) : std::string("<none>"); }
  std::string keyfile() const { return read(box.config / "glib-2.0/settings/keyfile"); }
  void gsettings_value(const std::string& key, const std::string& value) {
    // Calls the real program by its full path, with the same backend and configuration folder the
    // target will see, so a fake gsettings in the sandbox is not involved.
    auto r = testkit::run_process(
        "/usr/bin/gsettings", {"gsettings", "set", "org.gnome.desktop.interface", key, value},
        {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", box.config.string()}, {"HOME", box.home.string()}}, {});
    // A failed assertion here returns from this helper only; the test that called it goes on,
    // marked as failed.
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json config_of(const std::string& text) { return *jsonvalue::parse(text); }

// The arguments are pasted in as raw JSON: "false" gives a boolean, while "\"yes\"" gives a
// string, which the switch refuses.
Json switches(const char* apps, const char* qt) {
  return config_of(std::string(R"({"appearance":{"wallpaperTheming":{"enableAppsAndShell":)") + apps +
                   R"(,"enableQtApps":)" + qt + "}}}");
}

// Success is the empty string, so that a table can hold the expected outcome as plain text.
std::string error_of(const Result<void>& r) { return r ? std::string() : r.error().text; }

TEST(GtkTarget, AFirstRunWritesEverythingAndASecondNothing) {
  Gtk g;
  // Both fonts go into the key file. No dconf is faked in this test, so the target reads them back
  // through gsettings.
  g.gsettings_value("font-name", "Cantarell 11");
  g.gsettings_value("monospace-font-name", "Source Code Pro 10");
  auto r = g.run();
  ASSERT_TRUE(r) << r.error().text;
  // White is the tint of the dark mode, chosen because the color-scheme reading is not
  // prefer-light.
  EXPECT_EQ(g.read(g.box.config / "gtk-3.0/gtk.css"), "@define-color bg #1e1e2e;\n/* Adwaita #ffffff */\n");
  EXPECT_EQ(g.read(g.box.config / "gtk-4.0/gtk.css"), "@define-color bg #1e1e2e;\n@define-color accent #cba6f7;\n");
  EXPECT_EQ(g.read(g.box.config / "gtk-3.0/settings.ini"),
            "[Settings]\ngtk-icon-theme-name=Adwaita\ngtk-cursor-theme-name=Adwaita\ngtk-font-name=Cantarell 11\n"
            "gtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=0\n");
  // The template's rgb roles are decimal: #1e1e2e is 30,30,46, since 0x1e is 30 and 0x2e is 46.
  EXPECT_EQ(g.read(g.box.config / "kdeglobals"),
            "[General]\nColorScheme=nexil\nfont=Cantarell,11,-1,5,50,0,0,0,0,0\n"
            "fixed=Source Code Pro,10,-1,5,50,0,0,0,0,0\n\n[Colors:Window]\nBackgroundNormal=30,30,46\n\n"
            "[Icons]\nTheme=Adwaita\n");
  EXPECT_EQ(g.read(g.box.data / "color-schemes/Darkly.colors"), "[Colors:View]\nBackgroundNormal=30,30,46\n");
  std::string scheme = g.read(g.box.data / "color-schemes/nexil-qtct.conf");
  // Only the start of the list is compared: the foreground #cdd6f4 with ff for full opacity before
  // it.
  EXPECT_TRUE(scheme.starts_with("[ColorScheme]\nactive_colors=#ffcdd6f4, ")) << scheme;
  EXPECT_EQ(g.read(g.box.config / "qt6ct/qt6ct.conf"),
            "[Appearance]\ncolor_scheme_path=" + (g.box.data / "color-schemes/nexil-qtct.conf").string() +
                "\ncustom_palette=true\nicon_theme=Adwaita\nstyle=Darkly\n");
  EXPECT_EQ(g.read(g.box.config / "qt5ct/qt5ct.conf"), g.read(g.box.config / "qt6ct/qt6ct.conf"));
  // No wallpaper/path.txt exists in this sandbox, hence the empty wallpaper.
  EXPECT_EQ(g.read(g.generated / "pywalfox-colors.json"),
            "{\n  \"wallpaper\": \"\",\n  \"alpha\": \"100\",\n  \"special\": {\n    \"background\": \"#1e1e2e\",\n"
            "    \"foreground\": \"#cdd6f4\",\n    \"cursor\": \"#cba6f7\"\n  }\n}\n");
  EXPECT_TRUE(current(g.paths));
  EXPECT_TRUE(fs::exists(g.generated / "app-theme.lock"));

  // A file replaced by a rename gets another inode, and one rewritten in place gets another
  // modification time. Keeping both catches a rewrite with the same bytes, which a comparison of
  // contents would miss.
  std::map<fs::path, std::pair<ino_t, long>> before;
  for (auto it = fs::recursive_directory_iterator(g.box.root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      struct stat st = testkit::lstat_of(it->path());
      before[it->path()] = {st.st_ino, st.st_mtim.tv_nsec};
    }
  ASSERT_TRUE(g.run());
  for (const auto& [path, id] : before) {
    struct stat st = testkit::lstat_of(path);
    EXPECT_EQ(std::make_pair(st.st_ino, static_cast<long>(st.st_mtim.tv_nsec)), id) << path;
  }
}

TEST(GtkTarget, SwitchesPaletteAndRepair) {
  struct Case {
    const char* name;
    Json config;
    std::vector<std::string> words;
    bool palette;
    const char* error;
    // lock also stands for "a program was started", because the settings are read right after the
    // lock is taken. The other three say which family of files must exist.
    bool lock, gtk, qt, pywalfox;
  } cases[] = {
      {"both off", switches("false", "false"), {}, true, "", false, false, false, false},
      {"repair with apps off", switches("false", "true"), {"--repair-gtk"}, true, "", false, false, false, false},
      {"repair: GTK alone", Json(), {"--repair-gtk"}, true, "", true, true, false, false},
      {"Qt alone", switches("false", "true"), {}, true, "", true, false, true, false},
      {"apps alone", switches("true", "false"), {}, true, "", true, true, false, true},
      {"no palette", Json(), {}, false, "", false, false, false, false},
      {"no palette, repair", Json(), {"--repair-gtk"}, false, "missing GTK palette", false, false, false, false},
      {"a switch that is no boolean", switches("true", "\"yes\""), {}, true, "invalid boolean enableQtApps", false,
       false, false, false},
      {"repair reads no Qt switch", switches("true", "\"yes\""), {"--repair-gtk"}, true, "", true, true, false,
       false},
      {"--repair-gtk later is a colour word", Json(), {"#101010", "--repair-gtk"}, true, "invalid colour for value",
       true, false, false, false},
  };
  for (const auto& c : cases) {
    Gtk g;
    // An empty table answers no key but still records the calls, which is what the check on
    // called() needs.
    g.dconf({});
    if (!c.palette) fs::remove(g.generated / "app-palette.json");
    // The last case fails in roles, after the lock and the readings but before the first theme
    // file, so its lock is true and the three file columns are false.
    EXPECT_EQ(error_of(g.run(c.config, c.words)), c.error) << c.name;
    EXPECT_EQ(fs::exists(g.generated / "app-theme.lock"), c.lock) << c.name;
    EXPECT_EQ(!g.called().empty(), c.lock) << c.name;
    EXPECT_EQ(fs::exists(g.box.config / "gtk-4.0/gtk.css"), c.gtk) << c.name;
    EXPECT_EQ(fs::exists(g.box.config / "gtk-3.0/settings.ini"), c.gtk) << c.name;
    // The record belongs to the GTK step: a run for Qt alone must not leave one.
    EXPECT_EQ(fs::exists(g.generated / "gtk-native.outputs"), c.gtk) << c.name;
    EXPECT_EQ(fs::exists(g.box.config / "kdeglobals"), c.qt) << c.name;
    EXPECT_EQ(fs::exists(g.box.config / "qt5ct/qt5ct.conf"), c.qt) << c.name;
    EXPECT_EQ(fs::exists(g.generated / "pywalfox-colors.json"), c.pywalfox) << c.name;
  }
}

TEST(GtkTarget, InterfaceSettingsModeAndFonts) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> dconf;  // none of it: no dconf on PATH
    bool has_dconf;
    const char* meta;  // theme-meta.json, null for none
    std::string font_font, font_fixed, tint;
  } cases[] = {
      {"dconf answers", {{"font-name", "Inter Display 10.5"}, {"monospace-font-name", "Mono 9"}}, true, nullptr,
       "font=Inter Display,10.5,-1,5,50,0,0,0,0,0", "fixed=Mono,9,-1,5,50,0,0,0,0,0", "#ffffff"},
      {"a font without a size", {{"font-name", "Inter"}, {"monospace-font-name", "Mono 9"}}, true, nullptr, "", "",
       "#ffffff"},
      {"a monospace font without a size", {{"font-name", "Inter 10"}, {"monospace-font-name", "Mono"}}, true,
       nullptr, "font=Inter,10,-1,5,50,0,0,0,0,0", "fixed=Inter,10,-1,5,50,0,0,0,0,0", "#ffffff"},
      {"prefer-light", {{"color-scheme", "prefer-light"}}, true, nullptr, "", "", "#000000"},
      {"Dark in theme-meta is not a mode", {{"color-scheme", "prefer-light"}}, true, R"({"mode":"Dark"})", "", "",
       "#000000"},
      {"theme-meta light", {{"color-scheme", "prefer-dark"}}, true, R"({"mode":"light"})", "", "", "#000000"},
      // Debian's schema defaults.
      {"gsettings when dconf is missing", {}, false, nullptr, "font=Cantarell,11,-1,5,50,0,0,0,0,0",
       "fixed=Monospace,11,-1,5,50,0,0,0,0,0", "#ffffff"},
  };
  for (const auto& c : cases) {
    Gtk g;
    // The template is cut down to four roles with bars between them, so one comparison shows each
    // value, and an empty role shows as nothing between two bars.
    testkit::write_file(g.colors / "templates/gtk3.css", "${FONT_FONT}|${FONT_FIXED}|${ACTION_TINT}|${FONT_MENUFONT}\n");
    if (c.has_dconf) g.dconf(c.dconf);
    if (c.meta) testkit::write_file(g.generated / "theme-meta.json", c.meta);
    ASSERT_TRUE(g.run()) << c.name;
    // Only the key differs between the two roles: substr(4) drops "font" from "font=Inter,10,..."
    // and leaves "=Inter,10,...", which becomes "menuFont=Inter,10,...".
    std::string menu = c.font_font.empty() ? "" : "menuFont" + c.font_font.substr(4);
    EXPECT_EQ(g.read(g.box.config / "gtk-3.0/gtk.css"),
              c.font_font + "|" + c.font_fixed + "|" + c.tint + "|" + menu + "\n")
        << c.name;
    if (c.has_dconf) {
      auto calls = g.called();
      // One call for each interface key and no more: the readings are made once per run and shared
      // by the steps. The two lines below pin the first and the last key.
      ASSERT_EQ(calls.size(), 6u) << c.name;
      EXPECT_EQ(calls[0], "dconf read /org/gnome/desktop/interface/icon-theme");
      EXPECT_EQ(calls[5], "dconf read /org/gnome/desktop/interface/color-scheme");
    }
  }

  // Neither program: every setting empty, dark mode, no fonts.
  Gtk g;
  // PATH becomes a folder with a single program, so neither dconf nor gsettings is found.
  // sha256sum has to be there, as the record of the GTK files is made with it.
  fs::path only = g.box.root / "only";
  fs::create_directories(only);
  fs::create_symlink("/usr/bin/sha256sum", only / "sha256sum");
  g.env.set("PATH", only.c_str());
  testkit::write_file(g.colors / "templates/gtk3.css", "${FONT_FONT}|${ACTION_TINT}\n");
  ASSERT_TRUE(g.run());
  // Nothing before the bar: without a font reading the role is empty. The tint is that of the dark
  // mode, the default when no scheme is known.
  EXPECT_EQ(g.read(g.box.config / "gtk-3.0/gtk.css"), "|#ffffff\n");
  EXPECT_EQ(g.read(g.box.config / "gtk-3.0/settings.ini"), "[Settings]\ngtk-application-prefer-dark-theme=1\n");

  // A malformed theme-meta.json fails the run.
  Gtk bad;
  testkit::write_file(bad.generated / "theme-meta.json", "{");
  EXPECT_FALSE(bad.run());
}

TEST(GtkTarget, AReaderThatNeverAnswersIsCutOff) {
  Gtk g;
  // 300 ms, far below the 30 s that the fake sleeps for one key.
  g.env.set("NEXIL_TEST_GTK_CHILD_LIMIT_MS", "300");
  // extra hangs on font-name alone; the cursor theme is answered at once.
  g.dconf({{"font-name", "Inter 10"}, {"cursor-theme", "Bibata"}},
          "case \"$2\" in */font-name) exec sleep 30;; esac\n");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(g.run());
  // The bound is the normal limit: a run that ignored the shorter one would spend at least 10 s on
  // the hanging key.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The key that was cut off counts as not set and leaves no font line, while the cursor theme is
  // kept.
  EXPECT_EQ(g.read(g.box.config / "gtk-4.0/settings.ini"), "[Settings]\ngtk-cursor-theme-name=Bibata\n");
}

TEST(GtkTarget, DconfOutputIsCleaned) {
  Gtk g;
  // The cursor theme comes with blanks around it and the byte \377, which is never valid in UTF-8.
  // The GTK theme is printed but exits with 1, so its text must not be used.
  testkit::script_fake(g.box.bin / "dconf",
                       "#!/bin/sh\ncase \"$2\" in\n */cursor-theme) printf \"  'Bib\\377ata'  \\n\";;\n"
                       " */gtk-theme) printf \"'x'\"; exit 1;;\n *) exit 1;;\nesac\n");
  ASSERT_TRUE(g.run());
  // The bad byte has become U+FFFD. The literal is split after \xbd because a hex escape takes in
  // every hex digit that follows, and the "a" of "ata" is one.
  EXPECT_EQ(g.read(g.box.config / "gtk-4.0/settings.ini"),
            "[Settings]\ngtk-cursor-theme-name=Bib\xef\xbf\xbd" "ata\n");
}

// Every file under the sandbox but the fakes and their records, its bytes
// with the sandbox's own path taken out.
std::map<std::string, std::string> written_files(const Gtk& g) {
  std::map<std::string, std::string> out;
  const std::string root = g.box.root.string();
  for (auto it = fs::recursive_directory_iterator(g.box.root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), g.box.root);
    // bin holds the fakes and readings the prepared answers. They are inputs that differ between
    // the runs to be compared, so the walk does not enter them.
    if (it->is_directory() && (it->path() == g.box.bin || rel == "readings")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path() == g.calls) continue;
    std::string text = testkit::read_file(it->path());
    // Some files hold absolute paths, such as color_scheme_path in the Qt configurations. With the
    // root replaced, the files of two sandboxes can be compared. The loop ends because the
    // replacement does not contain the root.
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<root>");
    out[rel.string()] = std::move(text);
  }
  return out;
}

TEST(GtkTarget, AValueWithAControlCharacterAddsNoLineAndRunsTwiceTheSame) {
  // What the desktop answers, one file per key, so that a reading can
  // hold any byte.
  const std::map<std::string, std::string> readings = {
      {"icon-theme", "Papirus"}, {"cursor-theme", "Bibata"}, {"font-name", "Cantarell 11"},
      {"monospace-font-name", "Mono 10"}, {"gtk-theme", "Adwaita"}};
  // The place where the value enters the target: the configuration, one of three desktop readings,
  // or the palette.
  enum class Where { ConfiguredIcon, IconReading, FontReading, CursorReading, PaletteColour };
  struct Run {
    std::map<std::string, std::string> files;
    std::string failure;
  };
  // Runs the target twice in a new sandbox with value at the given place and returns the files of
  // the first run, or the error text. nullopt leaves the setting out altogether, which gives the
  // files to compare with.
  auto run = [&](Where where, std::optional<std::string> value) {
    Gtk g;
    std::map<std::string, std::string> answers = readings;
    // Null for the configured icon and the palette colour, which do not pass through dconf.
    const char* key = where == Where::IconReading     ? "icon-theme"
                      : where == Where::FontReading   ? "font-name"
                      : where == Where::CursorReading ? "cursor-theme"
                                                      : nullptr;
    if (key) {
      if (value) answers[key] = *value;
      else answers.erase(key);
    }
    for (const auto& [k, v] : answers) testkit::write_file(g.box.root / "readings" / k, v);
    testkit::script_fake(g.box.bin / "dconf", "#!/bin/sh\nf='" + (g.box.root / "readings").string() + R"('/"${2##*/}"
[ -f "$f" ] || exit 1
printf \'; cat "$f"; printf "'\n"
)");
    Json config;
    if (where == Where::ConfiguredIcon && value) {
      // Built as objects and not as text, so that the control characters need no escaping by hand.
      Json::Object appearance;
      appearance.emplace("iconTheme", Json(*value));
      Json::Object root;
      root.emplace("appearance", Json(std::move(appearance)));
      config = Json(std::move(root));
    }
    if (where == Where::PaletteColour) {
      std::string palette = "{}";
      if (value) {
        Json::Object o;
        o.emplace("background", Json(*value));
        // Serialised by the JSON writer, which escapes the control characters; the target's parser
        // brings them back.
        palette = jsonvalue::compact(Json(std::move(o)));
      }
      testkit::write_file(g.generated / "app-palette.json", palette);
    }
    Run out;
    if (auto r = g.run(config); !r) {
      out.failure = r.error().text;
      return out;
    }
    // Taken before the second run, so it holds what the first one wrote.
    out.files = written_files(g);
    std::map<fs::path, std::pair<ino_t, long>> before;
    for (const auto& [rel, text] : out.files) {
      struct stat st = testkit::lstat_of(g.box.root / rel);
      before[rel] = {st.st_ino, st.st_mtim.tv_nsec};
    }
    // The prefix tells a failure of the second run from one of the first.
    if (auto r = g.run(config); !r) {
      out.failure = "second run: " + r.error().text;
      return out;
    }
    // The second run is a fixed point: no file differs, none is replaced.
    EXPECT_EQ(written_files(g), out.files);
    for (const auto& [rel, id] : before) {
      struct stat st = testkit::lstat_of(g.box.root / rel);
      EXPECT_EQ(std::make_pair(st.st_ino, static_cast<long>(st.st_mtim.tv_nsec)), id) << rel;
    }
    return out;
  };

  const std::pair<const char*, Where> places[] = {{"configured icon theme", Where::ConfiguredIcon},
                                                  {"icon theme reading", Where::IconReading},
                                                  {"font reading", Where::FontReading},
                                                  {"cursor theme reading", Where::CursorReading},
                                                  {"palette colour", Where::PaletteColour}};
  // ESC breaks no line but is a control character all the same. NEL is U+0085, two bytes in UTF-8,
  // so a check of single bytes below 0x20 would not find it.
  const std::pair<const char*, std::string> breaks[] = {
      {"LF", "\n"}, {"CR", "\r"}, {"CRLF", "\r\n"}, {"ESC", "\x1b"}, {"NEL", "\xc2\x85"}};
  for (const auto& [place, where] : places) {
    // Held as if it were not set: the files are those of a run without it.
    const Run absent = run(where, std::nullopt);
    ASSERT_EQ(absent.failure, "") << place;
    for (const auto& [name, brk] : breaks) {
      SCOPED_TRACE(std::string(place) + " with " + name);
      // With LF the value reads "Papirus 11", "gtk-modules=evilmod", "[Appearance]" and
      // "style=Evil" on four lines, so written as it stands it would add a setting and a section.
      // The space in "Papirus 11" lets it pass for a font with a size, so the font reading is not
      // dropped for want of one.
      const std::string value = (where == Where::PaletteColour ? "#123456" : "Papirus 11") + brk +
                                "gtk-modules=evilmod" + brk + "[Appearance]" + brk + "style=Evil";
      const Run injected = run(where, value);
      ASSERT_EQ(injected.failure, "");
      // The palette itself and the record of its digest differ, being
      // the input; every file written from it is the same.
      auto outputs = [](std::map<std::string, std::string> files) {
        for (const char* input : {"app-palette.json", "gtk-native.outputs"})
          files.erase("home/.local/state/quickshell/user/generated/" + std::string(input));
        return files;
      };
      EXPECT_EQ(outputs(injected.files), outputs(absent.files));
      // Looks for the marker directly, which also covers a case where both runs had gone wrong in
      // the same way.
      for (const auto& [rel, text] : outputs(injected.files)) EXPECT_EQ(text.find("evilmod"), std::string::npos) << rel;
    }
  }
}

TEST(GtkTarget, IconThemeFollowsTheModeAndIsSetOnce) {
  Gtk g;
  fs::path sys = g.box.root / "sys/icons";
  // sys is the sandbox's XDG_DATA_DIRS, so these two themes are found there. The index files may
  // be empty.
  testkit::write_file(sys / "Papirus/index.theme", "");
  testkit::write_file(sys / "Papirus-Dark/index.theme", "");
  Json config = config_of(R"({"appearance":{"iconTheme":"Papirus"}})");
  ASSERT_TRUE(g.run(config));
  // The plain name is configured, and no theme-meta.json or color-scheme asks for light, so the
  // dark sibling is the one set.
  EXPECT_NE(g.keyfile().find("icon-theme='Papirus-Dark'"), std::string::npos) << g.keyfile();
  EXPECT_NE(g.read(g.box.config / "gtk-3.0/settings.ini").find("gtk-icon-theme-name=Papirus-Dark\n"),
            std::string::npos);
  EXPECT_NE(g.read(g.box.config / "qt6ct/qt6ct.conf").find("icon_theme=Papirus-Dark\n"), std::string::npos);

  // Already current: gsettings is asked, not told.
  fs::path real = "/usr/bin/gsettings";
  // Logs the call and then becomes the real program, which answers with the theme that the first
  // run stored.
  testkit::script_fake(g.box.bin / "gsettings",
                       "#!/bin/sh\necho \"gsettings $*\" >> '" + g.calls.string() + "'\nexec " + real.string() + " \"$@\"\n");
  ASSERT_TRUE(g.run(config));
  auto calls = g.called();
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) EXPECT_FALSE(c.starts_with("gsettings set")) << c;
  // The readings end with color-scheme, so a last question about icon-theme is the one made by
  // apply_icon_theme, and no set follows it.
  EXPECT_EQ(calls.back(), "gsettings get org.gnome.desktop.interface icon-theme");
}

TEST(GtkTarget, QtIconThemeFallsBackAndKeepsTheUsers) {
  Gtk g;
  // No icon theme is read or configured, so the target has only its fallback for Qt.
  g.dconf({});
  testkit::write_file(g.box.config / "qt5ct/qt5ct.conf", "[Appearance]\nicon_theme=Mine\nstyle=Fusion\n");
  ASSERT_TRUE(g.run());
  // The user's two keys keep their values and their place, and the missing ones are added at the
  // end of the section.
  EXPECT_EQ(g.read(g.box.config / "qt5ct/qt5ct.conf"),
            "[Appearance]\nicon_theme=Mine\nstyle=Fusion\ncolor_scheme_path=" +
                (g.box.data / "color-schemes/nexil-qtct.conf").string() + "\ncustom_palette=true\n");
  // qt6ct had no file and so no choice to keep; it takes the fallback.
  EXPECT_NE(g.read(g.box.config / "qt6ct/qt6ct.conf").find("icon_theme=Adwaita\n"), std::string::npos);

  // A WhiteSur-dark in the user's icons: its sibling for the mode.
  Gtk w;
  w.dconf({{"color-scheme", "prefer-light"}});
  // The folder alone makes the target pick WhiteSur as the fallback; the light sibling is then
  // found through the index file below.
  fs::create_directories(w.box.home / ".local/share/icons/WhiteSur-dark");
  testkit::write_file(w.box.root / "sys/icons/WhiteSur/index.theme", "");
  ASSERT_TRUE(w.run());
  EXPECT_NE(w.read(w.box.config / "qt6ct/qt6ct.conf").find("icon_theme=WhiteSur\n"), std::string::npos);
}

TEST(GtkTarget, UserFilesThatAreNotTextStayAsTheyAre) {
  Gtk g;
  g.dconf({{"font-name", "Cantarell 11"}});
  // \xc3 opens a two-byte sequence, but a newline follows it. It stands at index 15: ten bytes for
  // "[General]" with its newline, then five for "name=".
  testkit::write_file(g.box.config / "kdeglobals", "[General]\nname=\xc3\n");
  auto r = g.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid utf-8 sequence of 1 bytes from index 15");
  EXPECT_EQ(testkit::read_file(g.box.config / "kdeglobals"), "[General]\nname=\xc3\n");

  // The user's own font is kept, the colours are laid over.
  testkit::write_file(g.box.config / "kdeglobals", "[General]\nfont=Noto Sans,10,-1,5,50,0,0,0,0,0\n");
  ASSERT_TRUE(g.run());
  // No monospace font is answered, so the fixed font is made from the general one, Cantarell 11.
  EXPECT_EQ(g.read(g.box.config / "kdeglobals"),
            "[General]\nfont=Noto Sans,10,-1,5,50,0,0,0,0,0\nColorScheme=nexil\nfixed=Cantarell,11,-1,5,50,0,0,0,0,0\n"
            "\n[Colors:Window]\n"
            "BackgroundNormal=30,30,46\n\n[Icons]\nTheme=Adwaita\n");

  Gtk t;
  t.dconf({});
  // \xff can begin no UTF-8 sequence, so the index in the error is 0.
  testkit::write_file(t.box.config / "qt6ct/qt6ct.conf", "\xff");
  EXPECT_EQ(error_of(t.run()), "invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(GtkTarget, PywalfoxNamesTheWallpaper) {
  // Holds two newlines, one inside and one at the end, and both must go. The quotes, the
  // backslash, the tab and the byte \x01 need escaping in JSON; \xc3\xa9 is a valid letter and
  // stays as it is.
  const std::string wall = "/w/a \"b\"\n\\c\td\x01\xc3\xa9\n";
  Gtk g;
  g.dconf({});
  testkit::write_file(g.generated / "wallpaper/path.txt", wall);
  testkit::write_file(g.generated / "app-palette.json", R"({"background": "#ABCDEF"})");
  ASSERT_TRUE(g.run());
  // Python's json module gives the expected escaping independently of the writer under test;
  // ensure_ascii=False leaves the accented letter unescaped.
  std::string want = testkit::python(
      "import json,sys\np=sys.stdin.read().replace('\\n','')\n"
      "print('{\\n  \"wallpaper\": ' + json.dumps(p, ensure_ascii=False) + ',\\n  \"alpha\": \"100\",\\n  "
      "\"special\": {\\n    \"background\": \"#ABCDEF\",\\n    \"foreground\": \"#cdd6f4\",\\n    \"cursor\": "
      "\"#cba6f7\"\\n  }\\n}')",
      wall);
  EXPECT_EQ(g.read(g.generated / "pywalfox-colors.json"), want);
}

TEST(GtkTarget, AChangeReloadsTheFileManagerAndThePortal) {
  Gtk g;
  g.dconf({});
  testkit::Rivals rivals(g.box);
  rivals.install("nautilus");
  // The process must be running before the target looks for it. The recorder takes over the name
  // only afterwards, so that the quit command is logged.
  rivals.start({"nautilus"});
  rivals.settle();
  g.recorder("nautilus");
  g.recorder("systemctl");
  // A real listening socket, since the target checks the type of the file and not just that it
  // exists.
  testkit::UnixListener manager(g.box.runtime / "systemd/private");
  ASSERT_TRUE(g.run());
  auto calls = g.called();
  // The readings come first in the log; without them only the reload is left, in its order.
  std::erase_if(calls, [](const std::string& c) { return c.starts_with("dconf "); });
  EXPECT_EQ(calls, (std::vector<std::string>{"nautilus -q", "systemctl --user try-restart xdg-desktop-portal-gtk.service"}));

  // Nothing changed: the record is looked at, nothing is reloaded.
  fs::remove(g.calls);
  ASSERT_TRUE(g.run());
  for (const auto& c : g.called()) EXPECT_TRUE(c.starts_with("dconf ")) << c;
}

TEST(GtkTarget, NoReloadWithoutTheAppOrTheManager) {
  Gtk g;
  g.dconf({});
  g.recorder("nautilus");
  g.recorder("systemctl");
  // A regular file in the socket's place: it exists, yet it must not count as a service manager.
  testkit::write_file(g.box.runtime / "systemd/private", "");
  ASSERT_TRUE(g.run());
  for (const auto& c : g.called()) EXPECT_TRUE(c.starts_with("dconf ")) << c;
  // The files were written, so there was a change to report; it is the checks inside reload that
  // kept both programs from being started.
  EXPECT_TRUE(fs::exists(g.box.config / "gtk-4.0/gtk.css"));
}

TEST(GtkTarget, TheLockHeldElsewhereStopsTheRun) {
  Gtk g;
  g.dconf({});
  // The clock and the sleeps are replaced for the test, so the 15 s wait is counted and logged
  // rather than spent.
  g.env.set("NEXIL_TEST_CLOCK", "1000");
  g.env.set("NEXIL_TEST_SLEEP_LOG", (g.box.root / "sleeps").c_str());
  int fd = ::open((g.generated / "app-theme.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, not to the process, so this lock also stops the target's own
  // open of the same file in this very process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = g.run();
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "another process held " + (g.generated / "app-theme.lock").string() +
                                " past the 15 s wait; try again");
  // The lock is asked for before the settings, so a run that fails on it has not started dconf.
  EXPECT_TRUE(g.called().empty());
  EXPECT_FALSE(fs::exists(g.box.config / "gtk-3.0"));
  EXPECT_FALSE(fs::exists(g.box.config / "kdeglobals"));
  // Over 700 waits in 15 s means that the lock is tried about every 21 ms or more often.
  EXPECT_GT(testkit::split_lines(testkit::read_file(g.box.root / "sleeps")).size(), 700u);
}

}  // namespace
}  // namespace accel::gtk_target
