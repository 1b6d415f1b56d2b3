// niri-config set through the built accelerator, as a settings page runs
// it: one changed line in niri's file, and a cursor theme that reaches the
// session's other programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;

// Checks niri-config set by the files it leaves: the edited line in niri's configuration, and for
// a cursor theme also the session's environment file, the fake systemd manager and the desktop
// settings. Files are read before and after a command and compared line by line at equal
// positions, a missing line counting as empty. An inserted line would therefore shift and report
// the differing lines after it, so a one-entry result shows a replacement in place.
std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
  const auto a = testkit::split_lines(before), b = testkit::split_lines(after);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
    if (x != y) out.push_back(x + " -> " + y);
  }
  return out;
}

TEST(NiriSetE2E, OneLineChangesAndTheCursorReachesTheSession) {
  testkit::Sandbox box;
  const fs::path dir = box.config / "niri";
  fs::copy(testkit::fixture("niri"), dir, fs::copy_options::recursive);
  auto niri = box.fake("niri");
  // The real gsettings is linked into the sandbox's program directory, so the theme lands in a
  // real settings store that can be read back.
  fs::create_symlink("/usr/bin/gsettings", box.bin / "gsettings");
  fs::create_symlink("/usr/bin/timeout", box.bin / "timeout");
  fakesystemctl::Manager manager(box);
  testkit::RunOptions opts;
  // The keyfile backend keeps settings in a plain file instead of dconf. The read-back further
  // down must choose the same backend, or it would look in another store.
  opts.env["GSETTINGS_BACKEND"] = "keyfile";

  const fs::path layout = dir / "config.d/20-layout-and-overview.kdl";
  const std::string before = read_file(layout);
  const auto gaps = box.run("nexil-accel", {"niri-config", "set", "layout", "gaps", "20"}, opts);
  EXPECT_EQ(gaps.status, 0) << gaps.err;
  EXPECT_EQ(gaps.out, "{\"success\": true, \"file\": \"" + layout.string() + "\"}\n");
  EXPECT_EQ(changed_lines(before, read_file(layout)), std::vector<std::string>{"    gaps 16 ->     gaps 20"});
  // One successful edit, one call to niri; the count at the end of the test builds on this.
  EXPECT_EQ(niri.calls().size(), 1u);

  const fs::path input = dir / "config.d/10-input-and-cursor.kdl";
  const std::string cursor_before = read_file(input);
  const auto theme =
      box.run("nexil-accel", {"niri-config", "set", "input", "cursor.xcursor-theme", "Adwaita"}, opts);
  EXPECT_EQ(theme.status, 0) << theme.err;
  EXPECT_EQ(changed_lines(cursor_before, read_file(input)),
            std::vector<std::string>{"    xcursor-theme \"capitaine-cursors-light\" ->     xcursor-theme \"Adwaita\""});
  EXPECT_EQ(read_file(box.home / ".config/environment.d/cursor.conf"), "XCURSOR_THEME=Adwaita\n");
  EXPECT_EQ(manager.environment().at("XCURSOR_THEME"), "Adwaita");
  auto vars = box.env;
  vars["GSETTINGS_BACKEND"] = "keyfile";
  const auto read_back = testkit::run_process(
      "/usr/bin/gsettings", {"gsettings", "get", "org.gnome.desktop.interface", "cursor-theme"}, vars, {});
  // gsettings prints a string value in its own single quotes, so they belong to the expected text.
  EXPECT_EQ(read_back.out, "'Adwaita'\n");

  // A value that would add a node of its own never reaches a file.
  const std::string now = read_file(layout);
  // If written as given, this value would end the gaps line and put a spawn-at-startup node on the
  // next one.
  const auto refused =
      box.run("nexil-accel", {"niri-config", "set", "layout", "gaps", "16\nspawn-at-startup \"sh\""}, opts);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "{\"error\": \"value may not hold a line break\"}\n");
  EXPECT_EQ(read_file(layout), now);
  // The gaps edit and the theme edit made one call each; the refused value adds none, so the total
  // stays at 2.
  EXPECT_EQ(niri.calls().size(), 2u);
}

// An empty or relative XDG_CONFIG_HOME counts as unset: the edit reaches
// the home's file, never a niri/config.kdl below the working directory.
TEST(NiriSetE2E, AnEmptyOrRelativeConfigHomeEditsTheHomesFile) {
  testkit::Sandbox box;
  auto niri = box.fake("niri");
  const std::string text = "layout {\n    gaps 16\n}\n";
  const fs::path home_file = box.home / ".config/niri/config.kdl";
  const fs::path work = box.root / "work";
  // Where the two values would lead if resolved from the working directory: the empty one to
  // niri/config.kdl, "rel/dir" to rel/dir/niri/config.kdl. Both files exist with the same text as
  // the home's, so an edit to the wrong one would succeed and be seen.
  const fs::path decoys[] = {work / "niri/config.kdl", work / "rel/dir/niri/config.kdl"};
  for (const char* value : {"", "rel/dir"}) {
    // Written afresh for each value; otherwise the second pass would find gaps already at 20 and
    // prove nothing.
    testkit::write_file(home_file, text);
    for (const fs::path& d : decoys) testkit::write_file(d, text);
    testkit::RunOptions opts;
    opts.cwd = work;
    opts.env["XDG_CONFIG_HOME"] = value;
    const auto r = box.run("nexil-accel", {"niri-config", "set", "layout", "gaps", "20"}, opts);
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
    EXPECT_EQ(r.out, "{\"success\": true, \"file\": \"" + home_file.string() + "\"}\n") << value;
    EXPECT_EQ(read_file(home_file), "layout {\n    gaps 20\n}\n") << value;
    // Both decoys are checked for both values, and must still hold gaps 16.
    for (const fs::path& d : decoys) EXPECT_EQ(read_file(d), text) << value << ": " << d;
  }
}

}  // namespace
