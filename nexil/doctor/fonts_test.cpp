/*
 * Exercises the font check against a sandbox in which a fake fc-list supplies the installed
 * families and JSON files supply the configured ones. The first two tests call the pattern
 * functions directly. The others use the fixture: they set env_ and the files, call listing, then
 * run, and compare the report lines as text. Without an fc-list answer the check ends after one
 * line, so listing has to come before run. Files and fake programs stay in place between runs of
 * one test, so a later run still sees the earlier configuration unless the test replaces it.
 */
#include "nexil/doctor/fonts.h"

#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The flag makes a fixable line carry its repair text after a bar, so one string covers both the
// finding and what the repair would report.
V shown(const std::vector<Line>& lines) { return shownLines(lines, true); }

TEST(FontPatterns, BasicSyntaxInTheMatchersSyntax) {
  // A family is a basic pattern, where parentheses, plus, question mark, braces and a bare bar are
  // literal and a backslash before the bar means alternation. The output swaps these roles: the
  // bare bar gains a backslash and the backslash-bar loses its own. Other escapes, and a backslash
  // at the very end, pass through unchanged.
  struct {
    std::string in, out;
  } cases[] = {
      {"Roboto Flex", "Roboto Flex"},
      {"A\\|B", "A|B"},
      {"Foo (Bar)+", "Foo \\(Bar\\)\\+"},
      {"a?{1}|", "a\\?\\{1\\}\\|"},
      {"lone\\", "lone\\"},
      {"x\\.y", "x\\.y"},
  };
  for (const auto& c : cases) EXPECT_EQ(bre(c.in), c.out) << c.in;
  // The search ignores case and looks at each line of the listing, including one that holds a
  // comma-separated alias.
  EXPECT_TRUE(fontInstalled("rOBOTO flex", "Noto\nRoboto Flex,Roboto Flex Medium\n"));
  // An unescaped dot stands for one character, and the match may cover just part of the line:
  // J.tBrains is found inside JetBrainsMono.
  EXPECT_TRUE(fontInstalled("J.tBrains", "JetBrainsMono Nerd Font\n"));
  // In this syntax the backslash opens a group that is never closed. The listing does hold the
  // literal text, so a fallback to plain comparison would wrongly return true.
  EXPECT_FALSE(fontInstalled("Broken\\(", "Broken(\n")) << "a pattern that does not compile matches nothing";
}

// GNU grep decides what a family pattern of letters, blanks, dots,
// parentheses, plus signs and backslash-bars matches.
TEST(FontPatterns, AgreeWithGrep) {
  const std::string grep = "/usr/bin/grep";
  ASSERT_TRUE(fs::exists(grep)) << "GNU grep is the oracle";
  // The entries differ in just the characters whose meaning depends on the syntax: Foo (Bar)+ and
  // Foo Bar would both match if parentheses and plus were read as operators.
  const V listing = {"Foo (Bar)+", "Foo Bar", "Roboto Flex", "a.b", "A+B", "(x)", "Space Grotesk,Space Grotesk Light"};
  std::string text;
  for (const std::string& l : listing) text += l + "\n";
  // A backslash occurs only as part of the backslash-bar token, so the random patterns stay within
  // the syntax described above. That token can land first or last and so leave an empty
  // alternative.
  const V tokens = {"a", "b", "o", "F", "x", "B", " ", ".", "(", ")", "+", "\\|", "Foo", "ar", "Flex"};
  // The fixed seed gives the same patterns on every run, so a mismatch can be reproduced.
  std::mt19937 rng(41);
  int matched = 0;
  for (int i = 0; i < 150; ++i) {
    std::string pattern;
    int n = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) pattern += tokens[rng() % tokens.size()];
    testkit::RunOptions opts;
    opts.stdin_text = text;
    testkit::Result r = testkit::run_process(grep, {"grep", "-i", "-q", "-e", pattern}, {{"LC_ALL", "C"}}, opts);
    // grep exits with 0 for a match and 1 for none. Another status means that it gave no verdict,
    // and comparing against it would be meaningless.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << pattern << ": " << r.err;
    EXPECT_EQ(fontInstalled(pattern, text), r.status == 0) << pattern;
    matched += r.status == 0;
  }
  // Both outcomes have to be well represented, or agreement would prove little. Of 150 patterns at
  // least 11 must match and at least 11 must not.
  EXPECT_GT(matched, 10);
  EXPECT_LT(matched, 140);
}

class Fonts : public testing::Test {
 protected:
  // PATH holds the sandbox's bin directory alone, so an fc-list, paru or yay of the host cannot
  // change a result. The setup directory exists but is empty, and RuntimeDir stays unset until a
  // test needs module files.
  void SetUp() override {
    vars_.set("PATH", box_.bin.c_str());
    env_.ConfDir = (box_.config / "nexil").string();
    env_.OS = "debian";
    env_.SetupDir = (box_.root / "setup-dir").string();
    fs::create_directories(env_.SetupDir);
  }

  // fontconfig lists every family of the tables, less `without`.
  void listing(const V& without = {}, const V& extra = {}) {
    V all = {"Material Symbols Rounded", "JetBrainsMono Nerd Font,JetBrainsMono Nerd Font Mono",
             "Roboto Flex", "Gabarito", "Oxanium", "Noto Color Emoji", "Rubik", "Space Grotesk", "Readex Pro"};
    std::string out;
    // A family is left out by its first name, the part before the comma. Passing JetBrainsMono
    // Nerd Font therefore drops the whole row with its alias.
    for (const std::string& f : all)
      if (std::ranges::find(without, f.substr(0, f.find(','))) == without.end()) out += f + "\n";
    // Extra families are added unfiltered, after those of the tables.
    for (const std::string& f : extra) out += f + "\n";
    box_.fake("fc-list").answer({.out = out});
  }

  void configure(const std::string& json) { testkit::write_file(fs::path(env_.ConfDir) / "config.json", json); }
  // The module file counts only once a test points RuntimeDir at the sandbox's runtime directory.
  void module(const std::string& id, const std::string& json) {
    testkit::write_file(box_.root / "runtime/modules" / id / "plugin.json", json);
  }

  // Each call starts with a new step, so lines of an earlier run never show up in a later one.
  step run(bool jq = true) {
    checker c{.e = env_, .jq = jq, .out = discardWriter()};
    step s;
    fonts(c, s);
    return s;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv vars_;
  Env env_;
};

// No fc-list is faked here. The check must stop at the missing tool instead of reporting each
// family as absent.
TEST_F(Fonts, WithoutFontconfigOneLine) {
  EXPECT_EQ(shown(run().lines), (V{"fail fontconfig not installed (cannot verify fonts)"}));
}

TEST_F(Fonts, ListingCases) {
  struct Case {
    std::string name;
    V without;
    std::string os;
    V programs;
    V lines;
  };
  // The expected lines keep the order of the tables, not that of the without list: Readex Pro is
  // removed before Space Grotesk but printed after it. Noto Color Emoji joins the fixable families
  // only on Arch with a helper, where it and Oxanium make 2 fonts. Elsewhere it gets a failure
  // line and a hint of its own.
  const std::vector<Case> cases = {
      {"all installed", {}, "debian", {}, {"pass All fonts installed"}},
      {"only Rubik missing",
       {"Rubik"},
       "debian",
       {},
       {"warn Optional fonts missing: Rubik", "pass Required and configured fonts OK"}},
      {"Noto Color Emoji missing",
       {"Noto Color Emoji"},
       "fedora",
       {},
       {"fail Important fonts missing: Noto Color Emoji", "hint Install manually or run: ./setup install"}},
      {"Gabarito and Noto Color Emoji missing",
       {"Gabarito", "Noto Color Emoji", "Readex Pro", "Space Grotesk"},
       "debian",
       {},
       {"fixable Important fonts missing: Gabarito | Installed 1 font(s)",
        "fail Important fonts missing: Noto Color Emoji", "hint Install manually or run: ./setup install",
        "warn Optional fonts missing: Space Grotesk Readex Pro"}},
      {"Arch with paru installs every family",
       {"Material Symbols Rounded", "JetBrainsMono Nerd Font", "Noto Color Emoji", "Oxanium"},
       "arch",
       {"paru"},
       {"fixable CRITICAL fonts missing: Material Symbols Rounded JetBrainsMono Nerd Font | Installed 2 font(s)",
        "fixable Important fonts missing: Oxanium Noto Color Emoji | Installed 2 font(s)"}},
      {"paru elsewhere than Arch",
       {"Material Symbols Rounded", "Noto Color Emoji"},
       "debian",
       {"paru"},
       {"fixable CRITICAL fonts missing: Material Symbols Rounded | Installed 1 font(s)",
        "fail Important fonts missing: Noto Color Emoji", "hint Install manually or run: ./setup install"}},
      {"Arch without an AUR helper",
       {"Noto Color Emoji"},
       "arch",
       {},
       {"fail Important fonts missing: Noto Color Emoji", "hint Install manually or run: ./setup install"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.OS = c.os;
    // The cases share one sandbox, so a paru left from the Arch case would turn the later case
    // without a helper into one with it.
    for (const char* p : {"paru", "yay"}) fs::remove(box_.bin / p);
    for (const std::string& p : c.programs) testkit::write_file(box_.bin / p, "#!/bin/sh\n", fs::perms(0755));
    listing(c.without);
    step s = run();
    EXPECT_EQ(shown(s.lines), c.lines);
    // A line can be shown as fixable and still have no mend, because the empty setup directory
    // offers nothing to carry the repair out.
    for (const Line& l : s.lines) EXPECT_FALSE(l.mend) << "the setup script has no providers";
  }
}

TEST_F(Fonts, AnEmptyListingMissesEveryFamily) {
  // A failing fc-list that prints nothing counts as an empty listing, not as a missing fontconfig,
  // so all nine table families are reported: two critical, four important and three optional.
  box_.fake("fc-list").answer({.exit_code = 1});
  EXPECT_EQ(shown(run().lines),
            (V{"fixable CRITICAL fonts missing: Material Symbols Rounded JetBrainsMono Nerd Font | Installed 2 font(s)",
               "fixable Important fonts missing: Roboto Flex Gabarito Oxanium | Installed 3 font(s)",
               "fail Important fonts missing: Noto Color Emoji", "hint Install manually or run: ./setup install",
               "warn Optional fonts missing: Rubik Space Grotesk Readex Pro"}));
}

TEST_F(Fonts, ConfiguredFamilies) {
  env_.RuntimeDir = (box_.root / "runtime").string();
  testkit::write_file(box_.root / "runtime/shell.qml", "");
  // The generic name MonoSpace is not in the listing and still must not be reported. The empty
  // clock font does not count as a choice, so the module's fallback takes its place.
  configure(R"({"appearance": {"typography": {"mainFont": "Gabarito", "titleFont": "Noto Color Emoji",
                "monospaceFont": "MonoSpace"}}, "clock": {"font": ""}})");
  // The member names differ in case from the usual spelling and must be found all the same. The
  // key is a dotted path into the configuration.
  module("clock", R"({"Settings": {"FONT": {"KEY": "clock.font", "Fallback": "Foo (Bar)+"}}})");
  listing({"Gabarito", "Noto Color Emoji"});
  step s = run();
  // Gabarito is configured too but is missing from the last finding, since the first line already
  // installs it. Noto Color Emoji could not be installed, so it is named again.
  EXPECT_EQ(shown(s.lines), (V{"fixable Important fonts missing: Gabarito | Installed 1 font(s)",
                               "fail Important fonts missing: Noto Color Emoji",
                               "hint Install manually or run: ./setup install",
                               "fixable Configured fonts unavailable: Foo (Bar)+ Noto Color Emoji | Linked bundled fonts",
                               "hint Choose an installed family or install the selected font"}));
  EXPECT_TRUE(s.lines[3].mend) << "the bundled fonts are linked by this program";

  // The family with parentheses and a plus sign is found as written.
  listing({}, {"Foo (Bar)+"});
  EXPECT_EQ(shown(run().lines), (V{"pass All fonts installed"}));
  // Foo Bar is what the family would match if its parentheses and plus were operators. It must not
  // satisfy the name.
  listing({}, {"Foo Bar"});
  EXPECT_EQ(shown(run().lines)[0], "fixable Configured fonts unavailable: Foo (Bar)+ | Linked bundled fonts");
  // Without jq the configuration is not looked at.
  EXPECT_EQ(shown(run(false).lines), (V{"pass All fonts installed"}));

  // Without an installed payload nothing can link the fonts.
  env_.RuntimeDir.clear();
  env_.RepoRoot.clear();
  // The listing still lacks Foo (Bar)+, so its absence from the result also shows that module
  // files are no longer read once RuntimeDir is empty.
  configure(R"({"appearance": {"typography": {"mainFont": "Nowhere Sans"}}})");
  EXPECT_EQ(shown(run().lines), (V{"fail Configured fonts unavailable: Nowhere Sans",
                                   "hint Choose an installed family or install the selected font"}));
}

TEST_F(Fonts, WhatTheConfigurationAndTheModulesSelect) {
  std::string config = (box_.root / "config.json").string();
  std::string runtime = (box_.root / "runtime").string();
  // Rubik is selected twice but may appear once in the result, and the numeric monospaceFont is
  // ignored.
  testkit::write_file(config, R"({"appearance": {"typography": {"mainFont": "Rubik", "titleFont": "Rubik",
      "monospaceFont": 5}}, "a": {"b": "Zeta"}, "c": "Alpha", "d": {"e": ""}})");
  module("one", R"({"settings": {"font": {"key": "a.b", "fallback": "Unused"}}})");
  module(".hidden", R"({"settings": {"font": {"key": "missing.member", "fallback": "Hidden Fallback"}}})");
  // The path goes on below a string, so it finds nothing, and a fallback that is not a string adds
  // no family either.
  module("two", R"({"settings": {"font": {"key": "c.deeper", "fallback": 3}}})");
  // Two members equal but for case are merged: the fallback comes from the first and the key from
  // the second. The key leads to an empty string, so Merged is used.
  module("three", R"({"sEttings": {"font": {"fallback": "Merged"}}, "settings": {"font": {"key": "d.e"}}})");
  // Without a string key the setting is dropped, together with its otherwise usable fallback.
  module("wrong", R"({"settings": {"font": {"key": 5, "fallback": "Never"}}})");
  module("array", R"([1, 2])");
  module("broken", R"({"settings":)");
  module("null", R"({"settings": null, "other": [1]})");
  // The name begins with the Kelvin sign, which case folding treats as k, so it reads as key. The
  // literal is split because the e after the last escape would otherwise be taken as another hex
  // digit.
  module("kelvin", "{\"settings\": {\"font\": {\"\xE2\x84\xAA" "ey\": \"missing\", \"fallback\": \"Kelvin\"}}}");
  // The result is sorted and holds each family once. The malformed modules add nothing and do not
  // stop the others from being read.
  EXPECT_EQ(configuredFonts(config, runtime), (V{"Hidden Fallback", "Kelvin", "Merged", "Rubik", "Zeta"}));
  EXPECT_EQ(configuredFonts(config, ""), (V{"Rubik"}));
  testkit::write_file(config, "[\"not an object\"]");
  // Without a usable configuration object even the module fallbacks are not considered.
  EXPECT_EQ(configuredFonts(config, runtime), V{});
  EXPECT_EQ(configuredFonts((box_.root / "absent.json").string(), runtime), V{});
}

TEST_F(Fonts, TheFontsProviderRepairsThroughTheSetupScript) {
  // With a script that handles repair-provider in the setup directory, the same kind of fixable
  // line now has a mend, unlike in the listing cases.
  testkit::write_file(fs::path(env_.SetupDir) / "setup",
                      "#!/bin/bash\ncase \"$1\" in\n    repair-provider)\n        exit 0 ;;\nesac\n", fs::perms(0755));
  listing({"Oxanium"});
  step s = run();
  ASSERT_EQ(shown(s.lines), (V{"fixable Important fonts missing: Oxanium | Installed 1 font(s)"}));
  EXPECT_TRUE(s.lines[0].mend);
}

}  // namespace
}  // namespace nexil::doctor
