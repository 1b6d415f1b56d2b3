/*
 * Drives the whole run from three small input files to the files and messages of real writers. The
 * tests cover how the inputs override one another, which targets are written and in what order,
 * what remains after a failure, and how the writers are reached through the engine. Most go
 * through apply_writers, so errors are compared as one line of text. Two tests set process-wide
 * hooks and must clear them before they end.
 */
#include "accel/theming/terminals/run.h"

#include <gtest/gtest.h>

#include "accel/theming/app_theming/terminal_target.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/theming/terminals/fileops.h"
#include "accel/theming/terminals/test_support.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

// The inputs overlap on purpose: primary is in the SCSS and the palette, term0 in the SCSS and the
// terminal file, so the merged values show which source won.
struct Inputs : Home {
  fs::path gen = box.state / "quickshell/user/generated";
  std::string scss = (gen / "material_colors.scss").string();
  std::string palette = (gen / "palette.json").string();
  std::string terminal = (gen / "terminal.json").string();
  Inputs() {
    testkit::write_file(scss, "$primary: #112233;\n$term0: #000001;\n$surface: #0F0F0F;\n");
    testkit::write_file(palette, R"({"primary":"#445566","onPrimary":"#FFFFFF","n":3})");
    testkit::write_file(terminal, R"({"term0":"#101010","term15":"#F0F0F0","selectionBg":"#222222"})");
  }
  // An empty string stands for success, so one comparison covers both the outcome and the message.
  std::string error_of(const app_theming::Result<void>& r) { return r ? "" : r.error().text; }
};

TEST(TerminalRun, MergesTheInputsInOrder) {
  Inputs in;
  auto d = colours_of({in.scss, in.palette, in.terminal, std::nullopt});
  ASSERT_TRUE(d);
  std::string keys;
  for (const auto& e : d->entries()) keys += e.key + "=" + pyrt::str_of(e.value) + " ";
  // An overridden key keeps the place where it first appeared, so primary still leads with the
  // palette's value. The number n is dropped because it is not a string, selectionBg stays as
  // given, and tabInactiveBg is derived and comes last.
  EXPECT_EQ(keys,
            "primary=#445566 term0=#101010 surface=#0F0F0F onPrimary=#FFFFFF term15=#F0F0F0 selectionBg=#222222 "
            "tabInactiveBg=#1D1D1D ");

  // A red term0 still fails the derivation even when both derived keys
  // are there.
  testkit::write_file(in.terminal, R"({"term0":"red","selectionBg":"#222222","tabInactiveBg":"#333333"})");
  // "red" has no leading #, so its first two characters, 're', are what the hex parser rejects.
  auto bad = colours_of({in.scss, in.palette, in.terminal, std::nullopt});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().type, "ValueError");
  EXPECT_EQ(bad.error().message, "invalid literal for int() with base 16: 're'");
}

TEST(TerminalRun, EmptySelectionReadsAndDerivesOnly) {
  Inputs in;
  // The empty braces are a list with no names: the inputs are read and checked, but no target
  // directory and no receipt may appear.
  EXPECT_EQ(in.error_of(apply_writers(in.scss, in.palette, in.terminal, {})), "");
  EXPECT_FALSE(fs::exists(in.path(".config/kitty")));
  EXPECT_FALSE(fs::exists(receipt_path()));

  // Broken input is reported even with no target selected, because reading comes before selection.
  testkit::write_file(in.palette, "{");
  EXPECT_EQ(in.error_of(apply_writers(in.scss, in.palette, in.terminal, {})),
            "json.decoder.JSONDecodeError: Expecting value");

  std::string missing = (in.gen / "none.scss").string();
  ::testing::internal::CaptureStderr();
  // A missing SCSS file writes its own message to stderr and comes back as a SystemExit error, not
  // as an end of the process. An empty path would have skipped the file instead.
  auto r = apply_writers(missing, in.palette, in.terminal, {"kitty"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Could not find " + missing + "\n");
  EXPECT_EQ(in.error_of(r), "SystemExit: 1");
  EXPECT_FALSE(fs::exists(in.path(".config/kitty")));
}

TEST(TerminalRun, WritesInTableOrderAndStopsAtTheFirstFailure) {
  Inputs in;
  std::string out = printed([&] {
    // fuzzel is asked for first and kitty twice, yet the output shows kitty once and ahead of
    // fuzzel.
    EXPECT_EQ(in.error_of(apply_writers(in.scss, in.palette, in.terminal, {"fuzzel", "kitty", "kitty"})), "");
  });
  EXPECT_EQ(out, "✓ Generated Kitty config and auto-integrated\n✓ Generated Fuzzel theme\n");
  EXPECT_TRUE(fs::exists(in.path(".config/kitty/theme.conf")));

  // A plain file where the writer needs a directory makes wezterm fail. The targets before it in
  // the table have been written by then; ghostty and konsole come later and must not be started.
  in.write(".config/wezterm", "a file");
  out = printed([&] {
    EXPECT_EQ(in.error_of(apply_writers(in.scss, in.palette, in.terminal,
                                        {"konsole", "ghostty", "wezterm", "foot", "alacritty", "kitty"})),
              "FileExistsError: [Errno 17] File exists: '" + in.path(".config/wezterm").string() + "'");
  });
  EXPECT_EQ(out,
            "✓ Generated Kitty config (already integrated)\n"
            "✓ Generated Alacritty config and created new config file\n"
            "✓ Generated Foot config and auto-integrated\n");
  EXPECT_FALSE(fs::exists(in.path(".config/ghostty")));
  EXPECT_FALSE(fs::exists(in.path(".local/share/konsole")));

  // With the obstacle gone the same home can be run again: the three targets done earlier report
  // that they are already set up, and the rest are written for the first time.
  fs::remove(in.path(".config/wezterm"));
  out = printed([&] {
    EXPECT_EQ(in.error_of(apply_writers(in.scss, in.palette, in.terminal,
                                        {"kitty", "alacritty", "foot", "wezterm", "ghostty", "konsole", "starship"})),
              "");
  });
  EXPECT_EQ(out,
            "✓ Generated Kitty config (already integrated)\n"
            "✓ Generated Alacritty config (Config is already correct)\n"
            "✓ Generated Foot config (already integrated)\n"
            "✓ Generated WezTerm config and auto-integrated (created config)\n"
            "✓ Generated Ghostty config and auto-integrated\n"
            "✓ Generated Konsole config\n"
            "✓ Generated Starship palette (starship.toml not found - create it and add 'palette = \"vl\"')\n");
}

TEST(TerminalRun, AnEditOfFootIniMadeMeanwhileSurvives) {
  Inputs in;
  in.write(".config/foot/foot.ini", "[main]\nfont=mono:size=11\n");
  std::string ini = in.path(".config/foot/foot.ini").string();
  // The hook runs after a file is read and before it is written back, which makes an edit by
  // someone else fall exactly in that gap. The path check limits it to foot.ini.
  detail::set_after_read_for_test([&](const std::string& p) {
    if (p == ini) testkit::write_file(p, "[main]\nfont=mono:size=12\n");
  });
  std::string error;
  printed([&] { error = in.error_of(apply_writers(in.scss, in.palette, in.terminal, {"foot"})); });
  // The hook outlives the test unless it is cleared, and it holds a reference to the local `ini`.
  detail::set_after_read_for_test(nullptr);
  // The writer notices that the content is no longer what it read and gives up, so the user's
  // size=12 is kept over the generated change.
  EXPECT_EQ(error, "OSError: theme file changed during update: \"" + ini + "\"");
  EXPECT_EQ(testkit::read_file(ini), "[main]\nfont=mono:size=12\n");
}

TEST(TerminalRun, InstalledBehindTheEnginesEntry) {
  Inputs in;
  install_writers();
  // No names are passed, so success here shows only that the call reaches the writers and the
  // inputs can be read.
  auto r = terminals::apply_native(in.scss, in.palette, in.terminal, {});
  EXPECT_TRUE(r) << r.error().text;
  // A list is valid JSON but has no keys to merge. The changed error shows that the call really
  // goes through to apply_writers.
  testkit::write_file(in.palette, "[]");
  r = terminals::apply_native(in.scss, in.palette, in.terminal, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "AttributeError: 'list' object has no attribute 'items'");
  // Clearing the entry restores the state other tests may expect, and the last call checks that an
  // engine without writers reports an error instead of calling a null pointer.
  terminal_target::detail::set_apply_native(nullptr);
  r = terminals::apply_native(in.scss, in.palette, in.terminal, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no terminal writers are installed");
}

}  // namespace
}  // namespace accel::terminals
