/*
 * Builds a light and a dark icon theme in a temporary world, lets the dark one borrow folders
 * through links, and checks which files polarity writes into the user's overlay. Besides the
 * recoloured text, the tests look at the count of walked folders, the inode numbers and the lines
 * passed to the callback, to tell a run that did nothing from one that wrote the same bytes again.
 * Further cases make sure that unsuitable names, unclear colours and a dark theme installed in the
 * data home lead to no writes.
 */
#include "accel/theming/app_theming/gtk_polarity.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "accel/theming/app_theming/test_world.h"

namespace accel::gtk_target {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLightFolder = "<svg><style>.ColorScheme-Text { color:#363636; }</style></svg>\n";
constexpr const char* kDarkFolder = "<svg><style>.ColorScheme-Text { color:#dedede; }</style></svg>\n";

// Each test gets its own themes, which at first hold just an index.theme and the folder icon that
// declares the text colour. Links exist only after borrowed has been called.
struct Themes : app_theming::ThemingWorld {
  fs::path sys = box.root / "sys";
  fs::path light = sys / "icons/WhiteSur";
  fs::path dark = sys / "icons/WhiteSur-dark";
  fs::path overlay = box.data / "icons/WhiteSur-dark";
  std::vector<std::string> logged;

  Themes() {
    // The first directory does not exist, so the search has to pass over it to find the themes in
    // the second.
    env.set("XDG_DATA_DIRS", (box.root / "nothing-here").string().append(":").append(sys.string()).c_str());
    theme(light, kLightFolder);
    theme(dark, kDarkFolder);
  }

  static void theme(const fs::path& dir, const char* folder) {
    testkit::write_file(dir / "index.theme", "[Icon Theme]\n");
    testkit::write_file(dir / "places/16/folder.svg", folder);
  }

  // Borrowed folders: apps/scalable twice, with the kinds of files and
  // links a real theme holds.
  void borrowed() {
    fs::path t = light / "apps/scalable";
    // Upper case and two spaces still count as a use of the colour. The file holds it three times,
    // so the replacement must reach the fill and the stop as well.
    testkit::write_file(t / "a.svg", "<path style=\"COLOR:  #363636\" fill=\"#363636\" stop=\"#363636\"/>\n");
    testkit::write_file(t / "b.svg", "<g style=\"color:#363636\"/>\n");
    // Has the light colour but no "color:" before it, so no copy is expected.
    testkit::write_file(t / "fill-only.svg", "<path fill=\"#363636\"/>\n");
    testkit::write_file(t / "other.png", "color:#363636");
    testkit::write_file(t / "sub/e.svg", "color: #363636;\n");
    // Points back to apps/scalable, the start of the walk, which checks the ancestor test.
    fs::create_directory_symlink("..", t / "sub/loop");
    // A second name for sub that is no ancestor, so its icon is expected under both names.
    fs::create_directory_symlink("sub", t / "x2");
    testkit::write_file(box.root / "outside/o.svg", "color:#363636\n");
    // Leads out of the light theme; o.svg would be recoloured if the link were followed.
    fs::create_directory_symlink(box.root / "outside", t / "out");
    fs::create_directories(dark / "apps");
    fs::create_directory_symlink(t, dark / "apps/scalable");
    // The same target as the link above. The walk remembers the folder and its path, so only one
    // of the two names appears in the overlay.
    fs::create_directory_symlink(t, dark / "apps/symbolic");
  }

  Result<void> run(std::string_view name = "WhiteSur-dark") {
    return polarity(paths.data, name, [this](std::string_view line) { logged.emplace_back(line); });
  }

  // Built from the folders' present times on each call, so it also fits after a test has changed
  // them.
  std::string stamp_text() const {
    struct stat d = testkit::lstat_of(dark), l = testkit::lstat_of(light);
    return "#363636 #dedede " + std::to_string(d.st_mtim.tv_sec) + " " + std::to_string(l.st_mtim.tv_sec) + " \n";
  }

  // Sorted, because a directory iterator gives no fixed order. A missing overlay yields an empty
  // list.
  std::vector<std::string> overlay_files() const {
    std::vector<std::string> out;
    if (!fs::exists(overlay)) return out;
    for (auto it = fs::recursive_directory_iterator(overlay); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) out.push_back(fs::relative(it->path(), overlay).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(GtkPolarity, NamesThatAreNoDarkVariant) {
  // In turn: no suffix, a suffix in the wrong case, and two names shorter than the five bytes of
  // the suffix.
  for (const char* name : {"WhiteSur", "WhiteSur-DARK", "dark", "-dar"}) {
    Themes t;
    t.borrowed();
    ASSERT_TRUE(t.run(name)) << name;
    EXPECT_FALSE(fs::exists(t.box.data / "icons")) << name;
  }
}

TEST(GtkPolarity, RecoloursBorrowedIconsOnceAndStampsTheRun) {
  Themes t;
  t.borrowed();
  ASSERT_TRUE(t.run());
  EXPECT_EQ(t.overlay_files(), (std::vector<std::string>{".nexil-polarity", "apps/scalable/a.svg", "apps/scalable/b.svg",
                                                         "apps/scalable/sub/e.svg", "apps/scalable/x2/e.svg"}));
  EXPECT_EQ(testkit::read_file(t.overlay / "apps/scalable/a.svg"),
            "<path style=\"COLOR:  #dedede\" fill=\"#dedede\" stop=\"#dedede\"/>\n");
  EXPECT_EQ(testkit::read_file(t.overlay / "apps/scalable/sub/e.svg"), "color: #dedede;\n");
  EXPECT_EQ(testkit::read_file(t.overlay / ".nexil-polarity"), t.stamp_text());
  EXPECT_TRUE(t.logged.empty());
  EXPECT_EQ(testkit::read_file(t.light / "apps/scalable/a.svg"),
            "<path style=\"COLOR:  #363636\" fill=\"#363636\" stop=\"#363636\"/>\n");

  // Unchanged: not one folder is walked, so a file that turned up since
  // is not even seen.
  struct stat before = testkit::lstat_of(t.overlay / "apps/scalable/a.svg");
  // The byte 0xff never occurs in UTF-8. Adding the file changes the time of apps/scalable but not
  // of the theme's top folder, so the stamp still matches.
  testkit::write_file(t.light / "apps/scalable/bad.svg", "color:#363636 \xff\n");
  ASSERT_TRUE(t.run());
  EXPECT_EQ(detail::walked_for_test(), 0u);
  EXPECT_EQ(testkit::lstat_of(t.overlay / "apps/scalable/a.svg").st_ino, before.st_ino);

  // The dark theme changed: walked again, the foreign file left out and
  // named once, the rest kept and the stamp renewed.
  struct utimbuf times{1000000000, 1000000000};
  // Sets the time of the dark theme's top folder, which is part of the stamp, and so forces a new
  // walk.
  ASSERT_EQ(::utime(t.dark.c_str(), &times), 0);
  ASSERT_TRUE(t.run());
  EXPECT_GT(detail::walked_for_test(), 0u);
  ASSERT_EQ(t.logged.size(), 1u);
  EXPECT_EQ(t.logged[0], "icon polarity: skipped \"" + (t.light / "apps/scalable/bad.svg").string() +
                             "\": not valid UTF-8");
  EXPECT_FALSE(fs::exists(t.overlay / "apps/scalable/bad.svg"));
  // The new walk yields the same bytes for this icon, and the unchanged inode shows that the file
  // was not replaced.
  EXPECT_EQ(testkit::lstat_of(t.overlay / "apps/scalable/a.svg").st_ino, before.st_ino);
  EXPECT_EQ(testkit::read_file(t.overlay / ".nexil-polarity"), t.stamp_text());
  EXPECT_NE(t.stamp_text().find(" 1000000000 "), std::string::npos);
}

TEST(GtkPolarity, WithoutLinksOnlyTheStamp) {
  Themes t;
  // The dark theme's own file uses the light colour, yet it lies in a real folder and not behind a
  // link, so it must not be copied. The stamp is still written, which saves the search next time.
  testkit::write_file(t.dark / "apps/scalable/own.svg", "color:#363636\n");
  ASSERT_TRUE(t.run());
  EXPECT_EQ(t.overlay_files(), std::vector<std::string>{".nexil-polarity"});
}

TEST(GtkPolarity, NothingWhenColoursCannotBeTold) {
  struct Case {
    const char* name;
    // Changes the finished themes just enough that polarity has to give up before it creates the
    // overlay.
    std::function<void(Themes&)> setup;
  } cases[] = {
      {"equal colours", [](Themes& t) { Themes::theme(t.dark, "ColorScheme-Text { color: #363636"); }},
      {"equal ignoring case", [](Themes& t) {
         // The colours differ in the case of their letters alone, which counts as equal.
         Themes::theme(t.light, "ColorScheme-Text{color:#ABCDEF");
         Themes::theme(t.dark, "ColorScheme-Text { color:#abcdef");
       }},
      {"no match", [](Themes& t) { Themes::theme(t.dark, "<svg/>"); }},
      {"not UTF-8", [](Themes& t) { Themes::theme(t.dark, "ColorScheme-Text { color:#dedede \xff"); }},
      {"no light theme", [](Themes& t) { fs::remove(t.light / "index.theme"); }},
      {"index.theme a folder", [](Themes& t) {
         // The name exists but is no regular file, so the dark theme must count as not installed.
         fs::remove(t.dark / "index.theme");
         fs::create_directory(t.dark / "index.theme");
       }},
  };
  for (const auto& c : cases) {
    Themes t;
    t.borrowed();
    c.setup(t);
    ASSERT_TRUE(t.run()) << c.name;
    EXPECT_FALSE(fs::exists(t.overlay)) << c.name;
  }
}

TEST(GtkPolarity, TheDarkThemeInTheDataHomeIsNeverWrittenThrough) {
  Themes t;
  t.borrowed();
  // The dark theme now exists only in the data home, where it is also the overlay. Its link leads
  // into the light theme, so writing an icon below the overlay would overwrite the light theme's
  // own file.
  fs::remove_all(t.dark);
  Themes::theme(t.overlay, kDarkFolder);
  fs::create_directories(t.overlay / "apps");
  fs::create_directory_symlink(t.light / "apps/scalable", t.overlay / "apps/scalable");
  // The data home must be in the search list, or the dark theme would not be found and the test
  // would pass for the wrong reason.
  std::string list = t.box.data.string() + ":" + t.sys.string();
  t.env.set("XDG_DATA_DIRS", list.c_str());
  ASSERT_TRUE(t.run());
  EXPECT_FALSE(fs::exists(t.overlay / ".nexil-polarity"));
  EXPECT_EQ(testkit::read_file(t.light / "apps/scalable/b.svg"), "<g style=\"color:#363636\"/>\n");
}

TEST(GtkPolarity, FolderColourScan) {
  EXPECT_EQ(folder_colour("x ColorScheme-Text   {   color:   #AbC123; y"), "#AbC123");
  // Five digits are too few, a tab is not taken for a space, and of two declarations the first one
  // counts.
  EXPECT_EQ(folder_colour("ColorScheme-Text {color:#12345}"), std::nullopt);
  EXPECT_EQ(folder_colour("ColorScheme-Text\t{ color:#123456"), std::nullopt);
  EXPECT_EQ(folder_colour("ColorScheme-Text { color:#111111 } ColorScheme-Text { color:#222222 }"), "#111111");
}

}  // namespace
}  // namespace accel::gtk_target
