/*
 * Checks the shared patterns in three steps: that they compile, what they accept and refuse, and
 * what their capture groups hold. The matching tests use PartialMatch, which may match anywhere in
 * a text, so a refusal comes from the anchors and boundaries written in the pattern itself. All
 * tests read the same object from patterns() and change nothing in it, so their order does not
 * matter.
 */
#include "nexil/doctor/patterns.h"

#include <gtest/gtest.h>

namespace nexil::doctor {
namespace {

// Walks all() so that a broken expression is reported with its own text and RE2's error. The
// address comparison then shows that a second call gives the same object.
TEST(DoctorPatterns, AllCompileOnceAndAreShared) {
  const Patterns& p = patterns();
  for (const re2::RE2* re : p.all()) EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  EXPECT_EQ(&patterns(), &p);
}

TEST(DoctorPatterns, WhatEachFindsAndWhatItLeaves) {
  const Patterns& p = patterns();
  // Holds the pattern by reference because an RE2 cannot be copied; the patterns are static and
  // outlive the table.
  struct Case {
    const re2::RE2& re;
    std::string text;
    bool found;
  };
  const std::string esc = "\x1b";
  // Near misses sit beside the hits to pin down the boundaries. In "10.2.1" the 0 follows another
  // digit, so \b0 fails; "errors" fails because an s follows the word; "bashful" fails because
  // only digits and dots may follow the name.
  const Case cases[] = {
      {p.zeroVersion, "quickshell 0.2.1 (rev abc)", true},
      {p.zeroVersion, "quickshell 10.2.1", false},
      {p.qtMismatchWords, "This build was BUILT AGAINST QT 6.8", true},
      {p.qtMismatchWords, "Qt version mismatch detected", true},
      {p.qtMismatchWords, "quickshell 0.2.1", false},
      {p.qt6Version, "6.8.2", true},
      {p.qt6Version, "6.8.2 ", false},
      {p.qt6Version, "5.15.2", false},
      {p.trailingVersion, "qt 6.9.1", true},
      {p.trailingVersion, "6.9.1 (custom)", false},
      {p.legacyAllocatorSettings, "A=1\n  MALLOC_ARENA_MAX=2 \nB=2", true},
      {p.legacyAllocatorSettings, "MALLOC_MMAP_THRESHOLD_=131072", true},
      {p.legacyAllocatorSettings, "MALLOC_ARENA_MAX=4", false},
      {p.interpreterName, "python3.11", true},
      {p.interpreterName, "env", true},
      {p.interpreterName, "bashful", false},
      {p.niriStartupLine, R"(  spawn-sh-at-startup "echo \"hi\"" )", true},
      {p.niriStartupLine, R"(// spawn-at-startup "waybar")", false},
      {p.niriEnvironmentInclude, "x\n\tinclude \"config.d/40-environment.kdl\" // env\ny", true},
      {p.niriEnvironmentInclude, "include \"config.d/40-environmentXkdl\"", false},
      {p.niriQt6ctTheme, "environment {\n    QT_QPA_PLATFORMTHEME \"qt6ct\" // old\n}", true},
      {p.niriQt6ctTheme, "    QT_QPA_PLATFORMTHEME \"kde\"", false},
      {p.legacyAllocatorComment, "# See: scripts/quickshell-env.sh for details.\t", true},
      {p.legacyAllocatorComment, "# See: scripts/quickshell-env.sh for details. more", false},
      {p.logErrorWords, "qml: Could Not load image", true},
      {p.logErrorWords, "errors are counted", false},
      {p.terminalColour, "a" + esc + "[1;31mred", true},
      {p.terminalColour, "[1;31m without escape", false},
      {p.otherShell, "qs -c Noctalia-Shell", true},
      {p.otherShell, "/usr/share/dms/shell.qml", true},
      {p.otherShell, "/opt/dms", true},
      {p.otherShell, "bms", true},
      {p.otherShell, "qs -p /home/u/.config/quickshell/bms/shell.qml", true},
      {p.otherShell, "/usr/bin/admsx", false},
      {p.otherShell, "bmsx", false},
      // A configuration named like quickshell's own folders, as -c takes it.
      {p.otherShell, "dms", true},
      {p.otherShell, "DMS/shell.qml", true},
      {p.otherShell, "bms/", true},
      {p.otherShell, "dms-fork", false},
      {p.niriInclude, "include optional=true \"a.kdl\"", true},
      {p.niriInclude, "// include \"a.kdl\"", false},
      {p.niriNexilBind, R"(    Mod+Space { spawn "nexil" "launcher"; })", true},
      {p.niriNexilBind, R"(    Mod+T { spawn-sh "/usr/local/bin/nexil toggle"; })", true},
      {p.niriNexilBind, R"(    // Mod+Space { spawn "nexil" "launcher"; })", false},
      {p.niriNexilBind, R"(    Mod+X { spawn "nexilx"; })", false},
      {p.wallpaperOutput, "DP-1: 2560x1440, scale: 1, currently displaying: image: /w/a.png", true},
      {p.wallpaperOutput, "DP-1 2560x1440 showing /w/a.png", false},
  };
  // EXPECT lets the loop go on after a failure, so one run reports every row that is wrong.
  for (const Case& c : cases) {
    EXPECT_EQ(re2::RE2::PartialMatch(c.text, c.re), c.found) << c.re.pattern() << " on " << c.text;
  }
}

// The number and order of the capture groups matter to callers, since PartialMatch fills its
// arguments by position.
TEST(DoctorPatterns, GroupsHoldWhatTheirUsersTakeOut) {
  const Patterns& p = patterns();
  std::string which, command;
  // Each \" is consumed as a pair, so the first bare quote ends the command. Group 2 keeps the
  // backslashes: the text is still escaped.
  ASSERT_TRUE(re2::RE2::PartialMatch(R"(spawn-at-startup "qs \"-c\" x" // y)", p.niriStartupLine, &which, &command));
  EXPECT_EQ(which, "spawn-at-startup");
  EXPECT_EQ(command, R"(qs \"-c\" x)");

  std::string path;
  // The optional= part sits in a group that does not capture, so the path stays group 1 whether or
  // not it is there.
  ASSERT_TRUE(re2::RE2::PartialMatch("a\n  include optional=true \"conf.d/x.kdl\"\n", p.niriInclude, &path));
  EXPECT_EQ(path, "conf.d/x.kdl");

  std::string output, image;
  // The optional prefix takes "awww: ", which leaves "eDP-1" for group 1. The image may contain
  // spaces and ends before the line break, as a dot does not match one.
  ASSERT_TRUE(re2::RE2::PartialMatch("awww: eDP-1: 1920x1080, scale: 1, currently displaying: image: /w/a b.jpg\n",
                                     p.wallpaperOutput, &output, &image));
  EXPECT_EQ(output, "eDP-1");
  EXPECT_EQ(image, "/w/a b.jpg");

  std::string before, after;
  // The two groups keep the tab, the spaces and the trailing comment, so group 1, a new quoted
  // value and group 2 together rebuild the line.
  ASSERT_TRUE(re2::RE2::PartialMatch("\tQT_QPA_PLATFORMTHEME \"qt6ct\" // x", p.niriQt6ctTheme, &before, &after));
  EXPECT_EQ(before, "\tQT_QPA_PLATFORMTHEME ");
  EXPECT_EQ(after, " // x");
}

}  // namespace
}  // namespace nexil::doctor
