/*
 * Runs the settings.ini update and the INI helpers on real files in a temporary world and compares
 * whole file contents. The Settings fixture supplies the paths and lists the backups; most tests
 * write a file, call sync_settings and then look at the result, the backups and sometimes the
 * inode to see whether anything was replaced. Backup names hold a time and a hash, so tests that
 * predict one first fix the time zone and the clock. One test uses a hook in the file writer to
 * change the file in the middle of an update.
 */
#include "accel/theming/app_theming/gtk_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/test_world.h"

namespace accel::gtk_target {
namespace {

namespace fs = std::filesystem;

// The two settings that sync_settings does not read from here, icon-theme and monospace-font-name,
// are present but empty; the icon theme reaches it as an argument.
Interface interface_of(const char* cursor, const char* font, const char* theme, const char* scheme) {
  return {{"icon-theme", ""}, {"cursor-theme", cursor}, {"font-name", font},
          {"monospace-font-name", ""}, {"gtk-theme", theme}, {"color-scheme", scheme}};
}

// Each instance is a world of its own, so the cases that build a fresh one cannot see each other's
// files or backups.
struct Settings : app_theming::ThemingWorld {
  fs::path file(const char* dir) const { return box.config / dir / "settings.ini"; }
  // This has to be the folder that sync_settings reaches from the colours root through
  // ../../defaults, or the cases with defaults would silently test the bare header.
  fs::path defaults(const char* dir) const { return shell / "defaults" / dir / "settings.ini"; }
  std::vector<std::string> backups(const char* dir) const {
    std::vector<std::string> out;
    // directory_iterator throws on a missing folder, so that case is answered first as no backups.
    if (!fs::exists(box.config / dir)) return out;
    for (const auto& e : fs::directory_iterator(box.config / dir)) {
      std::string name = e.path().filename().string();
      if (name.starts_with("settings.ini.corrupt-")) out.push_back(name);
    }
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The hash comes from an outside tool, so the name made by sync_settings is not checked against
// its own hashing. sha1sum prints the 40 hexadecimal digits first.
std::string sha1(const fs::path& p) {
  auto r = testkit::run_process("/usr/bin/sha1sum", {"sha1sum", p.string()}, {}, {});
  EXPECT_EQ(r.status, 0);
  return r.out.substr(0, 40);
}

TEST(GtkSettings, SyncCases) {
  // The scheme is empty here, so the dark preference of the first case comes from the mode.
  const Interface full = interface_of("Bibata", "Cantarell 11", "adw-gtk3", "");
  const Interface blank = interface_of("", "", "", "");
  struct Case {
    const char* name;
    const char* dir;
    // nullopt means the file is not created at all, which differs from an empty string: that one
    // makes an empty file.
    std::optional<std::string> existing, defaults;
    Interface current;
    const char* icon;
    const char* mode;
    std::string want;
    bool backup;
  } cases[] = {
      {"no file, no defaults", "gtk-3.0", std::nullopt, std::nullopt, full, "Papirus", "dark",
       "[Settings]\ngtk-icon-theme-name=Papirus\ngtk-cursor-theme-name=Bibata\ngtk-font-name=Cantarell 11\n"
       "gtk-theme-name=adw-gtk3\ngtk-application-prefer-dark-theme=1\n",
       false},
      {"header with leading spaces is unusable", "gtk-4.0", " [Settings]\nx=1\n", "[Settings]\ngtk-a=b\n", blank,
       "", "dark", "[Settings]\ngtk-a=b\n", true},
      {"only other sections is unusable", "gtk-4.0", "[Other]\nx=1\n", std::nullopt, blank, "I", "dark",
       "[Settings]\ngtk-icon-theme-name=I\n", true},
      {"trailing blanks after the header", "gtk-4.0", "[Settings] \t\ngtk-theme-name=old\n", std::nullopt, full, "",
       "dark",
       "[Settings] \t\ngtk-theme-name=adw-gtk3\ngtk-cursor-theme-name=Bibata\ngtk-font-name=Cantarell 11\n", false},
      {"an empty file is no backup", "gtk-4.0", "", std::nullopt, blank, "I", "dark",
       "[Settings]\ngtk-icon-theme-name=I\n", false},
      {"the module alone: the line goes", "gtk-4.0", "[Settings]\ngtk-modules=colorreload-gtk-module\nz=1\n",
       std::nullopt, blank, "", "dark", "[Settings]\nz=1\n", false},
      {"the module among others, spaces kept", "gtk-4.0",
       "[Settings]\ngtk-modules = foo: colorreload-gtk-module :bar", std::nullopt, blank, "", "dark",
       "[Settings]\ngtk-modules = foo:bar\n", false},
      {"a module list without it stays byte for byte", "gtk-4.0", "[Settings]\ngtk-modules=foo", std::nullopt, blank,
       "", "dark", "[Settings]\ngtk-modules=foo", false},
      {"defaults cleaned of the module", "gtk-3.0", std::nullopt, "[Settings]\ngtk-modules=colorreload-gtk-module:foo\n",
       blank, "", "light", "[Settings]\ngtk-modules=foo\ngtk-application-prefer-dark-theme=0\n", false},
      {"GTK 4 drops every dark preference", "gtk-4.0",
       "[Settings]\ngtk-application-prefer-dark-theme=1\n[X]\n gtk-application-prefer-dark-theme = 0\n", std::nullopt,
       blank, "", "dark", "[Settings]\n[X]\n", false},
      {"prefer-light", "gtk-3.0", "[Settings]\n", std::nullopt, interface_of("", "", "", "prefer-light"), "", "dark",
       "[Settings]\ngtk-application-prefer-dark-theme=0\n", false},
      {"default scheme", "gtk-3.0", "[Settings]\n", std::nullopt, interface_of("", "", "", "default"), "", "dark",
       "[Settings]\ngtk-application-prefer-dark-theme=0\n", false},
      {"prefer-dark in light mode", "gtk-3.0", "[Settings]\n", std::nullopt, interface_of("", "", "", "prefer-dark"),
       "", "light", "[Settings]\ngtk-application-prefer-dark-theme=1\n", false},
      {"empty scheme, mode dark", "gtk-3.0", "[Settings]\ngtk-application-prefer-dark-theme=0\n", std::nullopt, blank,
       "", "dark", "[Settings]\ngtk-application-prefer-dark-theme=1\n", false},
      {"empty scheme, mode Dark", "gtk-3.0", "[Settings]\n", std::nullopt, blank, "", "Dark",
       "[Settings]\ngtk-application-prefer-dark-theme=0\n", false},
      {"empty values leave keys alone", "gtk-4.0",
       "[Settings]\ngtk-icon-theme-name=Mine\ngtk-font-name=Sans 9\ngtk-cursor-theme-name=C\ngtk-theme-name=T\n",
       std::nullopt, blank, "", "dark",
       "[Settings]\ngtk-icon-theme-name=Mine\ngtk-font-name=Sans 9\ngtk-cursor-theme-name=C\ngtk-theme-name=T\n",
       false},
  };
  for (const auto& c : cases) {
    // A fresh world for each case, so that a backup left by one is not counted in the next.
    Settings s;
    if (c.existing) testkit::write_file(s.file(c.dir), *c.existing);
    if (c.defaults) testkit::write_file(s.defaults(c.dir), *c.defaults);
    auto r = sync_settings(s.paths, c.dir, c.current, c.icon, c.mode);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(testkit::read_file(s.file(c.dir)), c.want) << c.name;
    // The result must be true when there was no file or its text differs from the wanted one. The
    // module list without the colour-reload entry, for instance, starts out as wanted and must
    // give false.
    EXPECT_EQ(*r, !c.existing || *c.existing != c.want) << c.name;
    EXPECT_EQ(s.backups(c.dir).size(), c.backup ? 1u : 0u) << c.name;

    // The same inputs again: nothing to write, the file left as it is.
    struct stat before = testkit::lstat_of(s.file(c.dir));
    // The second run reads what the first one wrote, so this also shows that the output is stable
    // when fed back in.
    auto again = sync_settings(s.paths, c.dir, c.current, c.icon, c.mode);
    ASSERT_TRUE(again) << c.name;
    EXPECT_FALSE(*again) << c.name;
    struct stat after = testkit::lstat_of(s.file(c.dir));
    // A file replaced by a new one would get another inode, and one rewritten in place another
    // modification time; comparing both covers either way of writing.
    EXPECT_EQ(before.st_ino, after.st_ino) << c.name;
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << c.name;
  }
}

TEST(GtkSettings, BackupsAreNamedByTimeAndContent) {
  Settings s;
  // The C library keeps the zone it has loaded, so a changed TZ counts for certain only after
  // tzset. Without a fixed zone the hour in the name would depend on the machine.
  s.env.set("TZ", "UTC");
  ::tzset();
  s.env.set("NEXIL_TEST_CLOCK", "1767000000");  // 2025-12-29 09:20:00 UTC
  const Interface blank = interface_of("", "", "", "");
  testkit::write_file(s.file("gtk-4.0"), "broken\n");
  // The hash has to be taken before the call, because sync_settings replaces the damaged file. Its
  // first 12 digits go into the name.
  std::string first = "settings.ini.corrupt-20251229-092000-" + sha1(s.file("gtk-4.0")).substr(0, 12) + ".bak";
  ASSERT_TRUE(sync_settings(s.paths, "gtk-4.0", blank, "", "dark"));
  EXPECT_EQ(s.backups("gtk-4.0"), std::vector<std::string>{first});
  EXPECT_EQ(testkit::read_file(s.box.config / "gtk-4.0" / first), "broken\n");

  // The same damage again in the same second: the backup is already there.
  struct stat kept = testkit::lstat_of(s.box.config / "gtk-4.0" / first);
  // The previous call left a usable file, so the damage has to be put back to reach the backup
  // step again.
  testkit::write_file(s.file("gtk-4.0"), "broken\n");
  ASSERT_TRUE(sync_settings(s.paths, "gtk-4.0", blank, "", "dark"));
  // The same inode shows that the existing backup was left in place and not written anew.
  EXPECT_EQ(testkit::lstat_of(s.box.config / "gtk-4.0" / first).st_ino, kept.st_ino);

  // Other damage in the same second gets a backup of its own.
  testkit::write_file(s.file("gtk-4.0"), "also broken\n");
  std::string second = "settings.ini.corrupt-20251229-092000-" + sha1(s.file("gtk-4.0")).substr(0, 12) + ".bak";
  ASSERT_TRUE(sync_settings(s.paths, "gtk-4.0", blank, "", "dark"));
  auto all = s.backups("gtk-4.0");
  EXPECT_EQ(all.size(), 2u);
  // Both names share the time, so their sorted order depends on the hashes alone; the new one is
  // therefore searched for and not expected at a position.
  EXPECT_NE(std::find(all.begin(), all.end(), second), all.end());
  EXPECT_EQ(testkit::read_file(s.file("gtk-4.0")), "[Settings]\n");
}

TEST(GtkSettings, FailuresLeaveTheFileAlone) {
  const Interface blank = interface_of("", "", "", "");
  {
    Settings s;
    // The bad byte sits at index 16: the header and its line feed take 11 bytes, "name=" takes 5.
    testkit::write_file(s.file("gtk-3.0"), "[Settings]\nname=\xff\n");
    auto r = sync_settings(s.paths, "gtk-3.0", blank, "", "dark");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid utf-8 sequence of 1 bytes from index 16");
    // The section is present in this file but missing from the next one. Neither may leave a
    // backup, because the encoding is checked before the section is looked for.
    EXPECT_TRUE(s.backups("gtk-3.0").empty());
    // These two bytes begin a three-byte character that the text cuts off, which is reported as
    // incomplete and not as invalid.
    testkit::write_file(s.file("gtk-3.0"), "lost\xe2\x82");
    EXPECT_EQ(sync_settings(s.paths, "gtk-3.0", blank, "", "dark").error().text,
              "incomplete utf-8 byte sequence from index 4");
    EXPECT_TRUE(s.backups("gtk-3.0").empty());
  }
  {
    Settings s;
    s.env.set("TZ", "UTC");
    ::tzset();
    s.env.set("NEXIL_TEST_CLOCK", "1767000000");
    testkit::write_file(s.file("gtk-3.0"), "broken\n");
    fs::path backup =
        s.box.config / "gtk-3.0" / ("settings.ini.corrupt-20251229-092000-" + sha1(s.file("gtk-3.0")).substr(0, 12) + ".bak");
    // A directory under the very name the backup will get makes the backup step fail.
    fs::create_directories(backup);
    auto r = sync_settings(s.paths, "gtk-3.0", blank, "", "dark");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "nonregular theme file \"" + backup.string() + "\"");
    // Without a backup the damaged text must not be replaced, since this would be its only copy.
    EXPECT_EQ(testkit::read_file(s.file("gtk-3.0")), "broken\n");
  }
  {
    Settings s;
    // The target of the link is a valid settings file, so the refusal comes from the link and not
    // from the content.
    testkit::write_file(s.box.root / "elsewhere.ini", "[Settings]\n");
    fs::create_directories(s.box.config / "gtk-3.0");
    fs::create_symlink(s.box.root / "elsewhere.ini", s.file("gtk-3.0"));
    auto r = sync_settings(s.paths, "gtk-3.0", blank, "", "dark");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ELOOP);
    // The link must survive as a link and its target unchanged: the update neither writes through
    // it nor replaces it.
    EXPECT_TRUE(fs::is_symlink(s.file("gtk-3.0")));
    EXPECT_EQ(testkit::read_file(s.box.root / "elsewhere.ini"), "[Settings]\n");
  }
}

// Holds the edit for the next test. The lambda given to the hook captures nothing, so it reaches
// the edit through this static, which is returned by reference so that it can be assigned and
// cleared.
std::function<void()>& race() {
  static std::function<void()> f;
  return f;
}

TEST(GtkSettings, AnEditMeanwhileIsNotLost) {
  Settings s;
  testkit::write_file(s.file("gtk-3.0"), "[Settings]\n");
  // The edit refers to s, which is sound because the hook runs during sync_settings, while s still
  // exists.
  race() = [&] { testkit::write_file(s.file("gtk-3.0"), "[Settings]\nmine=1\n"); };
  app_theming::files::detail::set_before_check_for_test([] {
    // The edit is taken out before it is called, so it runs once even if the hook is reached
    // again.
    if (auto f = std::exchange(race(), nullptr)) f();
  });
  auto r = sync_settings(s.paths, "gtk-3.0", interface_of("", "", "", ""), "", "dark");
  // The hook is removed before the first assertion: a failing ASSERT returns from the test and
  // would leave it installed for the tests that follow.
  app_theming::files::detail::set_before_check_for_test(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "theme file changed during update: \"" + s.file("gtk-3.0").string() + "\"");
  // The foreign line is still there, so the update gave up instead of writing over it.
  EXPECT_EQ(testkit::read_file(s.file("gtk-3.0")), "[Settings]\nmine=1\n");
}

TEST(GtkIni, ValueAndMerge) {
  // Blanks alone count as no value.
  EXPECT_EQ(ini_value("a=   \nb = x \n", "a"), std::nullopt);
  EXPECT_EQ(ini_value("a=   \nb = x \n", "b"), "x");
  // The empty entry under [S] is passed over and the search goes on into [T]; the carriage return
  // is not part of the value.
  EXPECT_EQ(ini_value("[S]\na=\n[T]\na=2\r\n", "a"), "2");
  EXPECT_EQ(ini_value("novalue\n", "novalue"), std::nullopt);

  struct Case {
    const char* name;
    const char* existing;
    const char* generated;
    const char* want;
  } cases[] = {
      {"empty existing: generated unchanged", "", "[Colors:View]\nBackgroundNormal=1,2,3", "[Colors:View]\nBackgroundNormal=1,2,3"},
      {"user font kept, colours replaced",
       "[General]\nfont=Noto Sans,10,-1,5,50,0,0,0,0,0\n\n[Colors:View]\nBackgroundNormal=0,0,0\nMine=1\n",
       "[General]\nfont=Cantarell,11,-1,5,50,0,0,0,0,0\n[Colors:View]\r\nBackgroundNormal=30,30,46\r\n",
       "[General]\nfont=Noto Sans,10,-1,5,50,0,0,0,0,0\n\n[Colors:View]\nBackgroundNormal=30,30,46\nMine=1\n"},
      {"an empty user font gets the generated one", "[General]\nfont=\n",
       "[General]\nfont=Cantarell,11,-1,5,50,0,0,0,0,0\n", "[General]\nfont=Cantarell,11,-1,5,50,0,0,0,0,0\n"},
      {"a font in another section keeps General's", "[Other]\nfont=X\n",
       "[General]\nfont=Cantarell,11\nColorScheme=nexil\n", "[Other]\nfont=X\n\n[General]\nColorScheme=nexil\n"},
      {"a key with spaces is merged once", "[General]\nColorScheme=old\n", "[General]\n ColorScheme = nexil\n",
       "[General]\nColorScheme= nexil\n"},
      {"lines without = are ignored", "[A]\nx=1\n", "[A]\njunk\nx=2\n", "[A]\nx=2\n"},
  };
  // Whole texts are compared, so the cases also fix where a new key or section is placed and which
  // blank lines stay. In the case with spaces, only the key is trimmed: " ColorScheme = nexil"
  // becomes "ColorScheme= nexil".
  for (const auto& c : cases) {
    std::string merged = merge_ini(c.existing, c.generated);
    EXPECT_EQ(merged, c.want) << c.name;
    // Merging the same text a second time must change nothing. An empty existing text is left out
    // because its first merge is a plain copy, not an edit key by key.
    if (*c.existing) {
      EXPECT_EQ(merge_ini(merged, c.generated), merged) << c.name;
    }
  }
}

}  // namespace
}  // namespace accel::gtk_target
