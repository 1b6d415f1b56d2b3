/*
 * Exercises the browser target end to end in throwaway worlds: each test builds a Firefox value,
 * names profiles in a profiles.ini, mostly writes a palette, calls run_with_config and then reads
 * back user.js and the log. Results are judged by file content, mode and inode, by the error text
 * and by the exact log lines. The line walk, rgb and profile discovery are also called directly.
 * One piece of state outlives a world: the re-check hook, which has to be cleared again before the
 * next run.
 */
#include "accel/theming/app_theming/firefox_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "accel/theming/app_theming/fingerprint.h"
#include "accel/theming/app_theming/targets.h"
#include "tests/testkit/testkit.h"

namespace accel::firefox {
namespace {

namespace fs = std::filesystem;

// Both markers have to match the target's text byte for byte, since tests compare the first and
// last lines of user.js with them. They also build input blocks, which the target recognises only
// when a whole line equals the marker.
constexpr const char* kBegin = "// nexil colours: begin (rewritten by nexil on every wallpaper change)";
constexpr const char* kEnd = "// nexil colours: end";

// Dereferences the parse result unchecked, so pass it valid JSON literals only.
Json parse(const std::string& text) { return *jsonvalue::parse(text); }

// A world with helpers for profiles, palette and log. Tests declare it as a local, and the case
// loops declare it inside the loop, so that no user.js or log line carries over from one case to
// the next.
struct Firefox : app_theming::ThemingWorld {
  fs::path log = generated / "theming_modules.log";
  // A log that was never created reads as no lines, so a run that logs nothing needs no special
  // case.
  std::vector<std::string> lines() const {
    return fs::exists(log) ? testkit::split_lines(testkit::read_file(log)) : std::vector<std::string>{};
  }
  // A profile under ~/.mozilla/firefox named in its profiles.ini.
  fs::path profile(const std::string& name = "abc.default") {
    // Each call adds a section to the same profiles.ini, so several profiles can exist side by
    // side. After profile("with") and profile("none") the file holds Path=with and Path=none, both
    // relative to this root. The folder is created too, because a named folder that does not exist
    // is not listed.
    fs::path root = box.home / ".mozilla/firefox";
    std::string ini = fs::exists(root / "profiles.ini") ? testkit::read_file(root / "profiles.ini") : "";
    testkit::write_file(root / "profiles.ini", ini + "[Profile" + name + "]\nPath=" + name + "\n");
    fs::create_directories(root / name);
    return root / name;
  }
  void palette(const std::string& json) { testkit::write_file(generated / "app-palette.json", json); }
};

// The worked palette: the popup base is the darker one.
const char* kPalette =
    R"({"app_headerbar_bg":"#2b2930","app_surface_popup":"#141218","app_foreground":"#e6e0e9","app_subtext":"#cac4d0",)"
    R"("app_on_surface_popup":"#e6e1e9","app_selection":"#4a4458","app_on_selection":"#e8def8","app_accent":"#d0bcff",)"
    R"("app_border_subtle":"#49454f","app_on_accent":"#381e72"})";

// Maps each `ui.` preference name, without that prefix, to its value. Other lines are skipped, and
// a repeated name would collapse into one entry, so the map's size counts distinct names.
std::map<std::string, std::string> prefs(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const auto& line : testkit::split_lines(text)) {
    if (!line.starts_with("user_pref(\"ui.")) continue;
    // The prefix `user_pref("ui.` is 14 characters long, so the name starts at offset 14. In
    // `user_pref("ui.menu", "#2b2930");` the name ends at the quote at 18, the next quote is at
    // 21, and the value runs from 22 to the quote after it.
    auto name_end = line.find('"', 14);
    auto value_start = line.find('"', name_end + 1) + 1;
    out[line.substr(14, name_end - 14)] = line.substr(value_start, line.find('"', value_start) - value_start);
  }
  return out;
}

// Pins the derived dialog colour at its edges: black still moves up to #010101, mid grey 128 drops
// to 106, and white stays white.
TEST(FirefoxColours, TheDialogColourAndRgb) {
  struct {
    const char* lighter;
    const char* dialog;
  } cases[] = {{"#000000", "#010101"}, {"#808080", "#6a6a6a"}, {"#141218", "#030108"}, {"#ffffff", "#ffffff"}};
  for (const auto& c : cases) {
    Firefox f;
    fs::path p = f.profile();
    // Both bases get the same colour, so neither is darker than the other and the dialog colour
    // depends on that single input. The other keys need some well-formed colour, because one bad
    // colour makes the whole run fail.
    f.palette(std::string(R"({"surface":")") + c.lighter + R"(","surface_container_high":")" + c.lighter +
              R"(","on_surface":"#111111","on_surface_variant":"#111111","secondary_container":"#111111",)"
              R"("on_secondary_container":"#111111","primary":"#111111","outline_variant":"#111111","on_primary":"#111111"})");
    ASSERT_TRUE(run_with_config(f.paths, Json())) << c.lighter;
    EXPECT_EQ(prefs(testkit::read_file(p / "user.js"))["-moz-dialog"], c.dialog) << c.lighter;
  }
  EXPECT_FALSE(rgb("#12345"));
  EXPECT_FALSE(rgb("#1234567"));
  // This one and "#12345g" have the right length of seven, so they fail on the missing # and on
  // the non-hex digit rather than on size.
  EXPECT_FALSE(rgb("123456 "));
  EXPECT_FALSE(rgb("#12345g"));
  // Channels stay on the 0 to 255 scale: 1A is 26, 2b is 43 and 3C is 60.
  EXPECT_EQ(rgb("#1A2b3C"), (std::array<double, 3>{26, 43, 60}));
}

TEST(FirefoxTarget, TheWorkedPaletteAndASecondRun) {
  Firefox f;
  fs::path p = f.profile();
  f.palette(kPalette);
  ASSERT_TRUE(run_with_config(f.paths, Json()));
  std::string text = testkit::read_file(p / "user.js");
  auto lines = testkit::split_lines(text);
  // 43 preferences plus the two marker lines.
  ASSERT_EQ(lines.size(), 45u);
  EXPECT_EQ(lines.front(), kBegin);
  EXPECT_EQ(lines.back(), kEnd);
  // A user.js created by the run gets 0644; the switched-off test covers keeping the mode of an
  // existing one.
  EXPECT_EQ(testkit::lstat_of(p / "user.js").st_mode & 07777, 0644u);
  auto v = prefs(text);
  // Of the two bases, #2b2930 and #141218, the darker goes to the window frame and sidebar names,
  // and the lighter to fields, menus and buttons.
  for (const char* darker : {"-moz-headerbar", "-moz-headerbarinactive", "activecaption", "inactivecaption",
                             "-moz-sidebar", "window"})
    EXPECT_EQ(v[darker], "#141218") << darker;
  for (const char* lighter : {"-moz-field", "menu", "infobackground", "buttonface", "-moz-buttonhoverface",
                              "-moz-buttonactiveface"})
    EXPECT_EQ(v[lighter], "#2b2930") << lighter;
  EXPECT_EQ(v["-moz-dialog"], "#06030b");
  EXPECT_EQ(v["accentcolortext"], "#381e72");
  // Checks one raw line as well, since prefs() would accept different spacing or a missing
  // semicolon.
  EXPECT_EQ(lines[1], "user_pref(\"ui.-moz-headerbar\", \"#141218\");");
  EXPECT_EQ(f.lines(), std::vector<std::string>{"[applycolor-native] firefox: wrote \"" + (p / "user.js").string() + "\""});

  // Nothing to do the second time: nothing written, nothing logged.
  auto before = testkit::lstat_of(p / "user.js");
  ASSERT_TRUE(run_with_config(f.paths, Json()));
  // Replacing the file through a temporary would give it a new inode, so an equal inode shows that
  // the file was not swapped, even for identical content.
  EXPECT_EQ(testkit::lstat_of(p / "user.js").st_ino, before.st_ino);
  EXPECT_EQ(f.lines().size(), 1u);
}

// Covers which palettes fall back, fail or are passed over. A value of the wrong type, such as the
// number 5, falls back to the second key, while a string that is no colour is used as it is and
// fails. Missing and empty files count as success with nothing written.
TEST(FirefoxTarget, PaletteFallbacksAndRefusals) {
  struct Case {
    const char* name;
    std::optional<std::string> palette;  // none: no file
    std::string error;                   // empty: success
    bool touched;
  } cases[] = {
      {"second keys only",
       R"({"surface":"#2b2930","surface_container_high":"#141218","on_surface":"#eeeeee","on_surface_variant":"#cccccc",)"
       R"("secondary_container":"#444444","on_secondary_container":"#dddddd","primary":"#d0bcff","outline_variant":"#555555","on_primary":"#222222"})",
       "", true},
      {"app_accent 5 falls back to primary",
       R"({"app_accent":5,"surface":"#2b2930","surface_container_high":"#141218","on_surface":"#eeeeee","on_surface_variant":"#cccccc",)"
       R"("secondary_container":"#444444","on_secondary_container":"#dddddd","primary":"#d0bcff","outline_variant":"#555555","on_primary":"#222222"})",
       "", true},
      {"a malformed string is kept", std::string(kPalette).replace(std::string(kPalette).find("#d0bcff"), 7, "red"),
       "bad colour for accentcolor", false},
      {"a list", "[1]", "bad colour for -moz-headerbar", false},
      {"an empty object", "{}", "bad colour for -moz-headerbar", false},
      {"no palette", std::nullopt, "", false},
      {"zero bytes", "", "", false},
  };
  // The two palettes without usable keys fail on -moz-headerbar, the first preference in the
  // block. No user.js may exist after a colour error, so colours have to be settled before a
  // profile is written.
  for (const Case& c : cases) {
    Firefox f;
    fs::path p = f.profile();
    if (c.palette) f.palette(*c.palette);
    auto r = run_with_config(f.paths, Json());
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
    }
    EXPECT_EQ(fs::exists(p / "user.js"), c.touched) << c.name;
    if (c.touched) {
      // Both writing cases carry #d0bcff under "primary" only, so finding it here proves the
      // fallback.
      EXPECT_EQ(prefs(testkit::read_file(p / "user.js"))["accentcolor"], "#d0bcff") << c.name;
    }
  }
  Firefox f;
  f.profile();
  // A folder at the palette's path is an error, unlike an absent palette. The text is Linux's
  // EISDIR, number 21.
  fs::create_directories(f.generated / "app-palette.json");
  auto r = run_with_config(f.paths, Json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Is a directory (os error 21)");
}

TEST(FirefoxTarget, SwitchedOffBlanksTheBlocksOnly) {
  Firefox f;
  fs::path with = f.profile("with"), without = f.profile("without"), none = f.profile("none");
  // The block sits between two foreign lines and the mode is 0600, so the run has to move "b"
  // above the block and keep the tighter mode.
  testkit::write_file(with / "user.js", std::string("a\n") + kBegin + "\nold\n" + kEnd + "\nb\n", fs::perms(0600));
  // With no block and no final newline, this file shows that switching off leaves such a profile
  // byte for byte as it was.
  testkit::write_file(without / "user.js", "user_pref(\"x\", 1);");
  fs::create_directories(f.generated / "app-palette.json");  // not read when off
  for (const char* off : {R"({"appearance":{"wallpaperTheming":{"enableFirefox":false}}})"}) {
    ASSERT_TRUE(run_with_config(f.paths, parse(off)));
  }
  std::string text = testkit::read_file(with / "user.js");
  EXPECT_TRUE(text.starts_with("a\nb\n" + std::string(kBegin) + "\n")) << text;
  auto v = prefs(text);
  EXPECT_EQ(v.size(), 43u);
  for (const auto& [k, colour] : v) EXPECT_EQ(colour, "") << k;
  EXPECT_EQ(testkit::lstat_of(with / "user.js").st_mode & 07777, 0600u);
  EXPECT_EQ(testkit::read_file(without / "user.js"), "user_pref(\"x\", 1);");
  EXPECT_FALSE(fs::exists(none / "user.js"));
  // "false" as text, 0 or a missing key leave it on.
  for (const char* on : {R"({"appearance":{"wallpaperTheming":{"enableFirefox":"false"}}})",
                         R"({"appearance":{"wallpaperTheming":{"enableFirefox":0}}})"}) {
    // The palette path is still a folder, so failing here proves that the palette was read and
    // therefore that the target was on.
    auto r = run_with_config(f.paths, parse(on));
    ASSERT_FALSE(r) << on;
  }
}

TEST(FirefoxTarget, TheLineWalk) {
  const std::string b = kBegin, e = kEnd;
  // The field `kept` holds the expected text when ok is true and the expected error otherwise. In
  // the first case the final "c" has no newline and gains one. A marker followed by a space or a
  // CR is no longer equal to the marker, so it stays as an ordinary line.
  struct Case {
    const char* name;
    std::string text;
    std::string kept;  // or the error
    bool ok;
  } cases[] = {
      {"lines around a block move up", "a\n" + b + "\nx\n" + e + "\nc", "a\nc\n", true},
      {"CRLF kept, a CR-ended marker is a line", "a\r\n" + b + "\r\nc\r\n", "a\r\n" + b + "\r\nc\r\n", true},
      {"a marker with more is ordinary", b + " \n", b + " \n", true},
      {"nested", b + "\n" + b + "\n" + e + "\n", "nested nexil block", false},
      {"unmatched end", "a\n" + e + "\n", "unmatched nexil block end", false},
      {"unterminated", b + "\nx\n", "unterminated nexil block", false},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    auto w = detail::walk(c.text);
    // This has to be an ASSERT: the next line reads either the value or the error according to
    // c.ok, and that is valid only if the result agrees.
    ASSERT_EQ(w.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? w->kept : w.error().text, c.kept) << c.name;
  }
}

// Puts one good profile among three that cannot be written. The run has to go on past each fault,
// log it with its path, and still report failure at the end.
TEST(FirefoxTarget, ProfileFaultsAreLoggedAndCounted) {
  Firefox f;
  f.palette(kPalette);
  fs::path good = f.profile("good"), nested = f.profile("nested"), link = f.profile("link"), folder = f.profile("folder");
  const std::string bad = std::string(kBegin) + "\n" + kBegin + "\n" + kEnd + "\n";
  testkit::write_file(nested / "user.js", bad);
  testkit::write_file(f.box.root / "elsewhere.js", "keep");
  // The link points at a regular file outside the profile, so following it would overwrite "keep".
  fs::create_symlink(f.box.root / "elsewhere.js", link / "user.js");
  fs::create_directories(folder / "user.js");
  auto r = run_with_config(f.paths, Json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "one or more Firefox profiles could not be updated");
  EXPECT_TRUE(fs::exists(good / "user.js")) << "the other profiles are written";
  EXPECT_EQ(testkit::read_file(nested / "user.js"), bad);
  EXPECT_EQ(testkit::read_file(f.box.root / "elsewhere.js"), "keep");
  EXPECT_TRUE(fs::is_symlink(link / "user.js"));
  auto lines = f.lines();
  // Searches the whole log instead of fixed positions, because the good profile adds its own line
  // among the faults.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), "[applycolor-native] " + l) != lines.end(); };
  EXPECT_TRUE(has("firefox: left \"" + (folder / "user.js").string() + "\" alone (not a regular file)"));
  EXPECT_TRUE(has("firefox: left \"" + (link / "user.js").string() + "\" alone (not a regular file)"));
  EXPECT_TRUE(has("firefox: \"" + (nested / "user.js").string() + "\": nested nexil block"));
}

// The hook is a plain function pointer and cannot capture anything, so link_it gets its link
// target through this global. The test sets it before each run.
fs::path g_target;
void edit_it(const std::string& p) { testkit::write_file(p, "edited\n"); }
void remove_it(const std::string& p) { fs::remove(p); }
void link_it(const std::string& p) {
  fs::remove(p);
  fs::create_symlink(g_target, p);
}
void create_it(const std::string& p) { testkit::write_file(p, "created\n"); }

// Each hook changes user.js after the temporary is written and before the re-check, as a running
// browser might. The run has to notice, give up on that profile and remove its temporary.
TEST(FirefoxTarget, ChangesBetweenTheWriteAndTheRecheckKeepTheirVersion) {
  struct Case {
    const char* name;
    void (*hook)(const std::string&);
    bool existed;
    std::string error;
  } cases[] = {
      {"edited", edit_it, true, "profile preferences changed during update"},
      {"removed", remove_it, true, "profile preferences changed during update"},
      {"replaced by a link", link_it, true, "profile preferences are no longer a regular file"},
      {"created", create_it, false, "profile preferences changed during update"},
  };
  for (const Case& c : cases) {
    Firefox f;
    f.palette(kPalette);
    fs::path p = f.profile();
    g_target = f.box.root / "target.js";
    testkit::write_file(g_target, "target\n");
    if (c.existed) testkit::write_file(p / "user.js", "mine\n");
    detail::set_recheck_hook(c.hook);
    auto r = run_with_config(f.paths, Json());
    // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
    // the hook active for later tests.
    detail::set_recheck_hook(nullptr);
    ASSERT_FALSE(r) << c.name;
    auto lines = f.lines();
    // Exactly one line also means that no "wrote" line was logged.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], "[applycolor-native] firefox: \"" + (p / "user.js").string() + "\": " + c.error) << c.name;
    for (const auto& e : fs::directory_iterator(p)) EXPECT_FALSE(e.path().filename().string().starts_with(".theme-")) << c.name;
    EXPECT_EQ(testkit::read_file(g_target), "target\n");
  }
}

TEST(FirefoxProfiles, EveryRootAndItsPathLines) {
  Firefox f;
  f.env.set("XDG_CONFIG_HOME", "");  // counts as unset
  // Built after the variable is changed, so that the configuration folder comes from the new
  // environment.
  app_theming::Paths paths = *app_theming::Paths::create(f.colors.string());
  const fs::path home = f.box.home, cfg = home / ".config";
  const std::vector<fs::path> roots = {
      cfg / "mozilla/firefox",
      home / ".mozilla/firefox",
      home / ".var/app/org.mozilla.firefox/config/mozilla/firefox",
      home / ".var/app/org.mozilla.firefox/.mozilla/firefox",
      home / ".librewolf",
      cfg / "librewolf/librewolf",
      home / ".var/app/io.gitlab.librewolf-community/.librewolf",
      home / ".floorp",
      home / ".var/app/one.ablaze.floorp/.floorp",
      home / ".waterfox",
      home / ".var/app/net.waterfox.waterfox/.waterfox",
      home / ".zen",
      cfg / "zen",
      home / ".var/app/app.zen_browser.zen/.zen",
  };
  std::vector<std::string> want;
  // Gives each root one profile with its own name, so a root that is not searched shows up as a
  // missing entry. The CRLF endings check that the CR does not end up in the folder name.
  for (std::size_t i = 0; i < roots.size(); ++i) {
    fs::create_directories(roots[i] / ("p" + std::to_string(i)));
    testkit::write_file(roots[i] / "profiles.ini", "[Profile0]\r\nName=x\r\nPath=p" + std::to_string(i) + "\r\n");
    want.push_back((roots[i] / ("p" + std::to_string(i))).string());
  }
  // Absolute beside IsRelative=1, lower case and spaced keys, a missing
  // folder, the root itself, and a folder reached from two roots.
  fs::path shared = f.box.root / "shared-profile";
  fs::create_directories(shared);
  // Replaces the file the loop wrote. This root now yields the shared folder and p1, while
  // "missing" is dropped because no such folder exists.
  testkit::write_file(roots[1] / "profiles.ini", "[P]\nIsRelative=1\nPath=" + shared.string() +
                                                     "\npath=p1\n Path=p1\nPath=missing\nPath=p1\n");
  testkit::write_file(roots[4] / "profiles.ini", "Path=\nPath=" + shared.string());
  // The entries for roots 1 and 4 follow their rewritten files. An empty Path= names the root
  // itself, and p4 still exists but is no longer named by any file.
  want[1] = shared.string();
  want[4] = roots[4].string();
  want.push_back((roots[1] / "p1").string());
  // Compares component by component, which differs from comparing strings: "a-b/x" sorts before
  // "a/x" as text because '-' precedes '/', but after it here because "a" is a prefix of "a-b".
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    auto ca = app_theming::components(a), cb = app_theming::components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  });
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(firefox_profiles(paths), want);
  EXPECT_TRUE(targets::installed(targets::Target::Firefox, paths));

  Firefox empty;
  EXPECT_TRUE(firefox_profiles(empty.paths).empty());
  EXPECT_FALSE(targets::installed(targets::Target::Firefox, empty.paths));
}

}  // namespace
}  // namespace accel::firefox

namespace accel::firefox {
namespace {

// Adding a profile alone, with no palette or theme run, has to change the fingerprint.
TEST(FirefoxProfiles, AProfileChangesTheFingerprint) {
  Firefox f;
  auto before = app_theming::fingerprint(f.paths);
  ASSERT_TRUE(before);
  f.profile("one");
  auto after = app_theming::fingerprint(f.paths);
  ASSERT_TRUE(after);
  EXPECT_NE(*before, *after);
}

}  // namespace
}  // namespace accel::firefox

namespace accel::firefox {
namespace {

TEST(FirefoxTarget, TheHeaderbarBaseIsDarkerWhenThePopupIsNotStrictlyDarker) {
  Firefox f;
  fs::path p = f.profile();
  std::string swapped = kPalette;
  // Swaps the two bases through a placeholder of equal length. Replacing directly would make the
  // second search find the headerbar colour just written and turn it back.
  swapped.replace(swapped.find("#2b2930"), 7, "#TMP000");
  swapped.replace(swapped.find("#141218"), 7, "#2b2930");
  swapped.replace(swapped.find("#TMP000"), 7, "#141218");
  f.palette(swapped);
  ASSERT_TRUE(run_with_config(f.paths, Json()));
  auto v = prefs(testkit::read_file(p / "user.js"));
  // The same results as for the worked palette: the roles follow which colour is darker, not which
  // key holds it.
  EXPECT_EQ(v["-moz-headerbar"], "#141218");
  EXPECT_EQ(v["menu"], "#2b2930");
  EXPECT_EQ(v["-moz-dialog"], "#06030b");
}

TEST(FirefoxTarget, TheLockHeldElsewhere) {
  Firefox f;
  fs::path p = f.profile();
  f.palette(kPalette);
  f.env.set("NEXIL_TEST_CLOCK", "1767225600");
  f.env.set("NEXIL_TEST_SLEEP_LOG", (f.box.root / "sleeps").c_str());
  // Opens the lock file the target uses. The flock belongs to this open file, so it lasts until
  // the descriptor is closed, after the run.
  int held = ::open((f.generated / ".firefox-theme.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The same process, another open file: flock still refuses it.
  auto r = run_with_config(f.paths, Json());
  ::close(held);
  // Profile and palette are both usable, so the held lock is what makes the run fail, and it has
  // to fail before user.js is touched.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "another process held " + (f.generated / ".firefox-theme.lock").string() +
                                " past the 15 s wait; try again");
  EXPECT_FALSE(fs::exists(p / "user.js"));
}

}  // namespace
}  // namespace accel::firefox
