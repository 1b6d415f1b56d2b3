// The gtk-kde target through nexil-accel's words: a payload that declares
// it native, GNOME's own gsettings on a keyfile, and an icon theme pair
// whose dark half borrows from the light one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs the native GTK and KDE theming on a small payload and compares the written files with exact
// text. SetUp lays out the target's manifest, templates and empty inputs; target runs the one
// target, while accel also serves the words that apply all colours. The program keeps checksums of
// its GTK outputs in the generated directory, and several tests run it twice to see what a second
// run rewrites, repairs or leaves alone.
struct GtkKde : ::testing::Test {
  Sandbox box;
  fs::path shell = box.root / "shell";
  fs::path colors = shell / "scripts/colors";
  fs::path gen = box.state / "quickshell/user/generated";
  fs::path sys = box.root / "sys";

  void SetUp() override {
    // Makes GSettings store its values in a file under the sandbox's config directory, which a
    // test can read, and not in the desktop's own database.
    box.env["GSETTINGS_BACKEND"] = "keyfile";
    // GSettings looks for schemas below XDG_DATA_DIRS, which the next line points into the
    // sandbox, so the system's compiled schemas must be named here.
    box.env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas";
    box.env["XDG_DATA_DIRS"] = sys.string();
    testkit::write_file(colors / "targets/gtk-kde.json",
                        R"({"id":"gtk-kde","native":"gtk-kde","module":"20-gtk-kde.sh","inputs":"app-palette.json"})");
    // Writes nothing and fails, so the expected files can only come from the native code.
    testkit::write_file(colors / "modules/20-gtk-kde.sh", "exit 1\n");
    // FONT_FONT stands for a whole line, key included: it becomes font=Cantarell,11 and so on. The
    // _rgb fields are decimal, so #1e1e2e appears as 30,30,46.
    testkit::write_file(colors / "templates/kdeglobals.ini",
                        "[General]\nColorScheme=nexil\n${FONT_FONT}\n\n[Colors:Window]\nBackgroundNormal=${window_bg_rgb}\n");
    testkit::write_file(colors / "templates/darkly.colors", "[Colors:View]\nBackgroundNormal=${view_bg_rgb}\n");
    testkit::write_file(colors / "templates/gtk3.css",
                        "@define-color window_bg_color ${BG};\n@define-color row ${ROW_ACTIVE_BG};\n/* ${icon_theme} */\n");
    testkit::write_file(colors / "templates/gtk4.css",
                        "@define-color window_bg_color ${BG};\n@define-color selected ${KDE_SELECTION_BG};\n");
    // Not read under this name; one test copies it over gtk4.css to bring in a field that doesn't
    // exist.
    testkit::write_file(colors / "templates/typo.css", "${BGX}\n");
    // The first module in this list must be dropped and foo kept, as the expected settings.ini
    // shows.
    testkit::write_file(shell / "defaults/gtk-3.0/settings.ini", "[Settings]\ngtk-modules=colorreload-gtk-module:foo\n");
    // With an empty palette the colours are the program's own defaults, such as #1e1e2e for the
    // window background.
    testkit::write_file(gen / "app-palette.json", "{}");
    testkit::write_file(box.config / "nexil/config.json", "{}");
  }

  testkit::Result accel(std::vector<std::string> args) const {
    testkit::RunOptions opts;
    // Cleared so that a value in the caller's environment can't change what a run does.
    opts.env["NEXIL_THEME_FORCE"] = std::nullopt;
    opts.env["NEXIL_APP_TARGETS_LEGACY"] = std::nullopt;
    return box.run("nexil-accel", args, opts);
  }
  testkit::Result target(std::vector<std::string> words = {}) const {
    std::vector<std::string> args{"app-target-native", colors.string(), "gtk-kde"};
    args.insert(args.end(), words.begin(), words.end());
    return accel(args);
  }
  std::string read(const fs::path& p) const { return fs::exists(p) ? testkit::read_file(p) : "<none>"; }

  // Every regular file of the sandbox with what identifies its content.
  std::map<fs::path, std::pair<ino_t, long>> files() const {
    std::map<fs::path, std::pair<ino_t, long>> out;
    // The inode shows a file replaced by renaming, the time stamp one written in place, so even a
    // rewrite with equal content is noticed. The log is left out because a run may write to it
    // without touching any output.
    for (auto it = fs::recursive_directory_iterator(box.root); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().filename() != "theming_modules.log") {
        struct stat st = testkit::lstat_of(it->path());
        out[it->path()] = {st.st_ino, st.st_mtim.tv_nsec};
      }
    return out;
  }
};

TEST_F(GtkKde, OneRunThemesEverythingAndASecondChangesNothing) {
  auto r = target();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read(box.config / "gtk-3.0/gtk.css"),
            "@define-color window_bg_color #1e1e2e;\n@define-color row #504965;\n/* Adwaita */\n");
  EXPECT_EQ(read(box.config / "gtk-4.0/gtk.css"),
            "@define-color window_bg_color #1e1e2e;\n@define-color selected #62577B;\n");
  EXPECT_EQ(read(box.config / "gtk-3.0/settings.ini"),
            "[Settings]\ngtk-modules=foo\ngtk-icon-theme-name=Adwaita\ngtk-cursor-theme-name=Adwaita\n"
            "gtk-font-name=Cantarell 11\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=0\n");
  EXPECT_EQ(read(box.config / "gtk-4.0/settings.ini"),
            "[Settings]\ngtk-icon-theme-name=Adwaita\ngtk-cursor-theme-name=Adwaita\ngtk-font-name=Cantarell 11\n"
            "gtk-theme-name=Adwaita\n");
  EXPECT_EQ(read(box.config / "kdeglobals"),
            "[General]\nColorScheme=nexil\nfont=Cantarell,11,-1,5,50,0,0,0,0,0\n\n[Colors:Window]\n"
            "BackgroundNormal=30,30,46\n");
  EXPECT_EQ(read(box.data / "color-schemes/Darkly.colors"), "[Colors:View]\nBackgroundNormal=30,30,46\n");
  EXPECT_TRUE(read(box.data / "color-schemes/nexil-qtct.conf").starts_with("[ColorScheme]\nactive_colors=#ff"));
  for (const char* qt : {"qt6ct/qt6ct.conf", "qt5ct/qt5ct.conf"})
    EXPECT_EQ(read(box.config / qt), "[Appearance]\ncolor_scheme_path=" +
                                         (box.data / "color-schemes/nexil-qtct.conf").string() +
                                         "\ncustom_palette=true\nicon_theme=Adwaita\nstyle=Darkly\n");
  EXPECT_TRUE(read(gen / "pywalfox-colors.json").find("\"background\": \"#1e1e2e\"") != std::string::npos);
  // Asks the real sha256sum for both stylesheets, since the stored record must equal its output to
  // the byte, including full paths and the order GTK 3, then GTK 4.
  auto fresh = testkit::run_process("/usr/bin/sha256sum",
                                    {"sha256sum", (box.config / "gtk-3.0/gtk.css").string(),
                                     (box.config / "gtk-4.0/gtk.css").string()},
                                    {}, {});
  EXPECT_EQ(read(gen / "gtk.outputs"), fresh.out);
  EXPECT_EQ(fs::file_size(gen / "gtk-native.outputs"), 137u);

  auto before = files();
  r = target();
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the whole maps also catches files that were added or removed.
  EXPECT_EQ(files(), before);

  // A repair rewrites the GTK files alone.
  fs::remove(box.config / "gtk-4.0/gtk.css");
  // These two are deleted as well, so that their absence after the run proves that the repair
  // didn't write them.
  fs::remove(box.config / "kdeglobals");
  fs::remove(gen / "pywalfox-colors.json");
  r = target({"--repair-gtk"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(box.config / "gtk-4.0/gtk.css"));
  EXPECT_FALSE(fs::exists(box.config / "kdeglobals"));
  EXPECT_FALSE(fs::exists(gen / "pywalfox-colors.json"));
}

TEST_F(GtkKde, ColourWordsAndTheirErrors) {
  auto r = target({"#101010"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read(box.config / "gtk-3.0/gtk.css").starts_with("@define-color window_bg_color #101010;\n"));
  // The empty first colour word leaves the background at its default, and #ABCDEF goes to the next
  // field. The #101010 of the run before isn't remembered.
  r = accel({"editor-target-native", colors.string(), "gtk-kde", "", "#ABCDEF"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read(box.config / "gtk-3.0/gtk.css").starts_with("@define-color window_bg_color #1e1e2e;\n"));

  r = target({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gtk-kde: too many GTK colour arguments\n");
  // Has the right length, but g is not a hexadecimal digit.
  r = target({"#12345g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gtk-kde: invalid colour for value\n");

  // BGX begins like the known field BG. It must be reported as a whole and not be filled in as BG
  // followed by an X.
  fs::copy_file(colors / "templates/typo.css", colors / "templates/gtk4.css", fs::copy_options::overwrite_existing);
  r = target();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "gtk-kde: unresolved template field BGX\n");
}

TEST_F(GtkKde, UnchangedInputsRepairADeletedStylesheet) {
  auto r = accel({"applycolor-native", colors.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(box.config / "gtk-4.0/gtk.css"));
  fs::remove(box.config / "gtk-4.0/gtk.css");
  // Deleted together with the stylesheet: the run notices the lost GTK file, yet must not bring
  // this one back.
  fs::remove(box.config / "kdeglobals");
  // The inputs are the same as before, so it is the missing output alone that calls for work.
  r = accel({"applycolor-native", colors.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(box.config / "gtk-4.0/gtk.css"),
            "@define-color window_bg_color #1e1e2e;\n@define-color selected #62577B;\n");
  EXPECT_FALSE(fs::exists(box.config / "kdeglobals")) << "a repair leaves the other outputs alone";
  EXPECT_NE(read(gen / "theming_modules.log").find("repairing GTK outputs; other targets left alone"),
            std::string::npos);

  // The stamp now vouches for the outputs: no sha256sum is needed to see it.
  testkit::write_file(box.bin / "sha256sum", "#!/bin/sh\nexit 1\n", fs::perms(0755));
  // The sha256sum placed in box.bin now fails, so a run that still depended on it could not
  // confirm the outputs and would repair again.
  r = accel({"applycolor-native", colors.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = read(gen / "theming_modules.log");
  // Equal first and last positions mean that the message occurs at most once, so this run added no
  // second repair.
  EXPECT_EQ(log.find("repairing GTK outputs"), log.rfind("repairing GTK outputs")) << log;
}

TEST_F(GtkKde, ADarkIconThemeGetsItsOverlay) {
  // Gives each theme one icon with its own text colour, from which the pair light #363636 and dark
  // #dedede can be read.
  for (auto [name, colour] : {std::pair{"WhiteSur", "#363636"}, std::pair{"WhiteSur-dark", "#dedede"}}) {
    testkit::write_file(sys / "icons" / name / "index.theme", "[Icon Theme]\n");
    testkit::write_file(sys / "icons" / name / "places/16/folder.svg",
                        std::string(".ColorScheme-Text { color:") + colour + "; }\n");
  }
  testkit::write_file(sys / "icons/WhiteSur/apps/scalable/app.svg", "<g style=\"color:#363636\"/>\n");
  fs::create_directories(sys / "icons/WhiteSur-dark/apps");
  // The dark theme borrows these icons from the light one by a link, so app.svg would show its
  // dark-on-dark #363636 there.
  fs::create_directory_symlink(sys / "icons/WhiteSur/apps/scalable", sys / "icons/WhiteSur-dark/apps/scalable");
  testkit::write_file(box.config / "nexil/config.json", R"({"appearance":{"iconTheme":"WhiteSur"}})");
  auto r = target();
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path overlay = box.data / "icons/WhiteSur-dark";
  // The borrowed icon is copied into the user's icon directory with #363636 replaced by #dedede.
  // That directory is searched before the system's, so the copy is used while the files in sys
  // stay as they are.
  EXPECT_EQ(read(overlay / "apps/scalable/app.svg"), "<g style=\"color:#dedede\"/>\n");
  EXPECT_TRUE(read(overlay / ".nexil-polarity").starts_with("#363636 #dedede "));
  // The config names the light theme, yet both GSettings and the GTK 4 settings must name the dark
  // one, or the overlay would not be used.
  EXPECT_NE(read(box.config / "glib-2.0/settings/keyfile").find("icon-theme='WhiteSur-dark'"), std::string::npos);
  EXPECT_NE(read(box.config / "gtk-4.0/settings.ini").find("gtk-icon-theme-name=WhiteSur-dark\n"), std::string::npos);
}

}  // namespace
