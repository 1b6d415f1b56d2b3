/*
 * Checks edit() on real files in a sandbox and checked() on real child processes. The edit tests
 * write a settings file, run one edit with the value "Inter 11", and compare the file's bytes and
 * the pending marker afterwards. The run tests put small shell scripts in the sandbox, start them
 * through a common spec() helper, and compare the error text for each way a command can end. Every
 * loop pass of the edit table has its own sandbox, so no case sees another's file or marker.
 */
#include "accel/theming/system_fonts/system_fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::system_fonts {
namespace {

namespace fs = std::filesystem;

TEST(SystemFontsEdit, TheEditTable) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    // The key carries its separator, "=" in the ini rows and a space in the plain ones, because
    // edit() joins key and value with nothing between them.
    const char* key;
    bool ini;
    std::optional<std::string> after;  // none: no file
  } cases[] = {
      {"the old line replaced, CRLF kept", "[Settings]\r\ngtk-theme-name=A\r\ngtk-font-name=Old 9\r\nx=1",
       "gtk-font-name=", true, "[Settings]\r\ngtk-theme-name=A\r\ngtk-font-name=Inter 11\r\nx=1"},
      {"added inside [Settings]", "[Settings]\ngtk-theme-name=A\n\n[Other]\nk=v\n", "gtk-font-name=", true,
       "[Settings]\ngtk-theme-name=A\ngtk-font-name=Inter 11\n\n[Other]\nk=v\n"},
      {"no section: appended as the INI setter does", "[Other]\nk=v\n", "gtk-font-name=", true,
       "[Other]\nk=v\n\n[Settings]\ngtk-font-name=Inter 11\n"},
      {"a leading space is not the key: the INI setter finds it", "[Settings]\n gtk-font-name=Old\n", "gtk-font-name=",
       true, "[Settings]\ngtk-font-name=Inter 11\n"},
      {"a leading space in plain form: appended", " Gtk/FontName x\n", "Gtk/FontName ", false,
       " Gtk/FontName x\nGtk/FontName Inter 11\n"},
      {"plain form, no final newline", "Net/ThemeName \"A\"", "Gtk/FontName ", false,
       "Net/ThemeName \"A\"\nGtk/FontName Inter 11\n"},
      {"plain form, empty file", "", "Gtk/FontName ", false, "Gtk/FontName Inter 11\n"},
      {"two key lines", "gtk-font-name=a\nx\ngtk-font-name=b", "gtk-font-name=", true,
       "gtk-font-name=Inter 11\nx\ngtk-font-name=Inter 11"},
      {"a missing file is not made", std::nullopt, "gtk-font-name=", true, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::Sandbox box;
    fs::path file = box.config / "gtk-3.0/settings.ini";
    // The marker starts out absent, so finding it later proves that this edit wrote it.
    fs::path marker = box.root / "font-theme.pending";
    if (c.before) testkit::write_file(file, *c.before);
    // Every row sets the same value. In the two-key row both "gtk-font-name=a" and
    // "gtk-font-name=b" become "gtk-font-name=Inter 11", while the "x" between them and the
    // missing final newline stay.
    auto r = edit(file.string(), c.key, "Inter 11", c.ini, marker.string());
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    if (c.after) {
      EXPECT_EQ(testkit::read_file(file), *c.after) << c.name;
      EXPECT_EQ(testkit::read_file(marker), "pending\n") << c.name;
      // The same edit again changes nothing and leaves the marker alone.
      fs::remove(marker);
      ASSERT_TRUE(edit(file.string(), c.key, "Inter 11", c.ini, marker.string()));
      EXPECT_EQ(testkit::read_file(file), *c.after) << c.name;
      EXPECT_FALSE(fs::exists(marker)) << c.name;
    } else {
      // A missing file counts as success, and the marker stays away too, as there is no changed
      // font to rebuild themes for.
      EXPECT_FALSE(fs::exists(file)) << c.name;
      EXPECT_FALSE(fs::exists(marker)) << c.name;
    }
  }
}

TEST(SystemFontsEdit, FailuresWriteNothing) {
  testkit::Sandbox box;
  fs::path file = box.config / "settings.ini";
  // The key takes bytes 0 to 13 and "caf" bytes 14 to 16, so the lone 0xe9 sits at index 17, the
  // number in the expected error.
  testkit::write_file(file, "gtk-font-name=caf\xe9\n");
  auto r = edit(file.string(), "gtk-font-name=", "Inter 11", true, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid utf-8 sequence of 1 bytes from index 17");
  EXPECT_EQ(testkit::read_file(file), "gtk-font-name=caf\xe9\n");

  // A marker that cannot be written stops the edit before the file.
  testkit::write_file(file, "gtk-font-name=Old\n");
  // A directory in the marker's place cannot be written as a regular file. The old font must
  // survive: a file changed without its marker would leave the rebuild unannounced.
  fs::create_directories(box.root / "marker");
  r = edit(file.string(), "gtk-font-name=", "Inter 11", true, (box.root / "marker").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("nonregular theme file"), std::string::npos) << r.error().text;
  EXPECT_EQ(testkit::read_file(file), "gtk-font-name=Old\n");
}

// Builds a command whose argv[0] is the program's own path, with no input and its output
// discarded. The five second limit keeps a hung child from stalling the suite.
base::proc::Spec spec(std::string path, std::vector<std::string> args) {
  base::proc::Spec s;
  s.path = path;
  s.argv = {path};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.in = base::proc::Input::Null;
  s.out = base::proc::Output::Discard;
  s.err = base::proc::Output::Discard;
  s.session = true;
  s.timeout = std::chrono::milliseconds(5000);
  return s;
}

TEST(SystemFontsChecked, HowARunEnds) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "three", "#!/bin/sh\nexit 3\n", fs::perms(0755));
  // The shell sends the signal to itself, so the run ends by a signal and not by an exit code.
  testkit::write_file(box.root / "killed", "#!/bin/sh\nkill -9 $$\n", fs::perms(0755));
  // With exec the sleep takes over the shell's process, so the child that meets the time limit is
  // the sleep itself.
  testkit::write_file(box.root / "slow", "#!/bin/sh\nexec sleep 30\n", fs::perms(0755));
  EXPECT_TRUE(checked(spec("/bin/true", {})));
  struct {
    base::proc::Spec command;
    std::string error;
  } cases[] = {
      {spec("/bin/false", {}), "\"/bin/false\": exit status: 1"},
      {spec((box.root / "three").string(), {}), "\"" + (box.root / "three").string() + "\": exit status: 3"},
      {spec((box.root / "killed").string(), {}), "\"" + (box.root / "killed").string() + "\": signal: 9 (SIGKILL)"},
      {spec((box.root / "missing").string(), {}),
       "\"" + (box.root / "missing").string() + "\": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = checked(c.command);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
  }
  auto slow = spec((box.root / "slow").string(), {});
  // A limit under a second is reported in milliseconds: 300 gives "timed out after 300 ms".
  slow.timeout = std::chrono::milliseconds(300);
  auto r = checked(slow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "\"" + (box.root / "slow").string() + "\": timed out after 300 ms");
}

}  // namespace
}  // namespace accel::system_fonts
