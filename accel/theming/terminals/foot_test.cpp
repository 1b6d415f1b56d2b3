// Foot, Ghostty and Konsole: the files as the tables lay them out, and the
// hooks in the users' own configuration.
#include <gtest/gtest.h>

#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/test_support.h"
#include "accel/theming/terminals/writers.h"
#include "tests/testkit/python.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

// Starts from an empty dictionary and lets derive fill it, so the tests share one fixed set of
// colours. EXPECT is used because ASSERT cannot return from a function with a result.
Dict fallbacks() {
  Dict d;
  EXPECT_TRUE(derive(d));
  return d;
}

std::string golden(const std::string& name) { return testkit::read_file(testkit::fixture("terminals/" + name)); }

// The first run starts without any configuration, so the hook files must be created and hold
// nothing but the hook line. The second run finds those lines and has to report them as already
// there. Konsole is left out of it because its message does not mention integration.
TEST(FootGhosttyKonsole, GoldenFilesFromTheFallbacks) {
  Home h;
  Dict d = fallbacks();
  std::string out = printed([&] {
    ASSERT_TRUE(foot(d, h.home));
    ASSERT_TRUE(ghostty(d, h.home));
    ASSERT_TRUE(konsole(d, h.home));
  });
  EXPECT_EQ(out,
            "✓ Generated Foot config and auto-integrated\n"
            "✓ Generated Ghostty config and auto-integrated\n"
            "✓ Generated Konsole config\n");
  EXPECT_EQ(h.read(".config/foot/nexil-colors.ini"), golden("foot.golden"));
  EXPECT_EQ(h.read(".config/foot/foot.ini"), "include=~/.config/foot/nexil-colors.ini\n");
  EXPECT_EQ(h.read(".config/ghostty/themes/vl-auto"), golden("ghostty.golden"));
  EXPECT_EQ(h.read(".config/ghostty/config"), "theme = vl-auto\n");
  EXPECT_EQ(h.read(".local/share/konsole/vl-auto.colorscheme"), golden("konsole.golden"));


  out = printed([&] {
    ASSERT_TRUE(foot(d, h.home));
    ASSERT_TRUE(ghostty(d, h.home));
  });
  EXPECT_EQ(out, "✓ Generated Foot config (already integrated)\n✓ Generated Ghostty config (already integrated)\n");
}

// configparser as the judge of the two INI files.
TEST(FootGhosttyKonsole, IniFilesReadBackWithConfigparser) {
  Home h;
  Dict d = fallbacks();
  printed([&] {
    ASSERT_TRUE(foot(d, h.home));
    ASSERT_TRUE(konsole(d, h.home));
  });
  testkit::RunOptions opts;
  // strict=False lets repeated sections and keys pass, and interpolation=None keeps "%" as plain
  // text, so the parser reports the values as they are written.
  auto r = testkit::run_process(testkit::kPython,
                                {"python3", "-c", R"(
import configparser, sys
for path in sys.argv[1:]:
    p = configparser.ConfigParser(strict=False, interpolation=None)
    p.read(path, encoding='utf-8')
    for s in p.sections():
        for k, v in p[s].items():
            print(f"{s}.{k}={v}")
)",
                                 h.path(".config/foot/nexil-colors.ini").string(),
                                 h.path(".local/share/konsole/vl-auto.colorscheme").string()},
                                {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline is part of the search, so a value with anything after it does not match.
  auto has = [&](const std::string& line) { return r.out.find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(has("colors-dark.foreground=EBDBB2"));
  // By default configparser does not strip comments that follow a value, so the remark after the
  // colour is read as part of it.
  EXPECT_TRUE(has("colors-dark.bright0=928374   # bright black"));
  EXPECT_TRUE(has("colors-dark.jump-labels=282828 D79921"));
  EXPECT_TRUE(has("colors-dark.selection-background=324849"));
  // configparser lower-cases keys but not section names, hence "color" under "Color7Intense".
  EXPECT_TRUE(has("Color7Intense.color=EBDBB2"));
  EXPECT_TRUE(has("General.description=vl Auto-generated Theme"));
  EXPECT_TRUE(has("General.wallpaper="));
}

// Python's re.sub computes the expected foot.ini for each text: old include lines are removed,
// leading newlines stripped, and the current include put first. The C++ result must agree byte for
// byte, and its message must say whether anything changed.
TEST(FootGhosttyKonsole, FootIniAgreesWithReSub) {
  Home h;
  Dict d = fallbacks();
  const std::string inc = "include=~/.config/foot/nexil-colors.ini\n";
  // An old include counts only if it starts its line and the file name follows a slash. The
  // indented line, the bare "include=colors.ini" and the ".bak" name are therefore kept, with the
  // new include added above them. Two blank lines after a correct include still cause a rewrite,
  // since they are stripped. Python's \s also takes in \x1c, so a line ending in that character is
  // removed as well.
  const std::vector<std::string> texts = {
      "",
      inc + "[main]\nfont=mono\n",
      inc + "\n\n[main]\n",
      "[main]\ninclude=~/.config/foot/colors.ini\nfont=x\n",
      "  include=~/.config/foot/colors.ini\n",
      "include=colors.ini\n",
      "include = /a/colors.ini\n[x]\ninclude=/b/nexil-colors.ini\ny=1\n",
      "[main]\ninclude=/a/colors.ini\n\n\n  \n",
      "include=/a/colors.ini\x1c\n[main]\n",
      "\n\n\nfont=x\n",
      "include=/a/colors.ini.bak\n",
  };
  // The texts travel as hex, one per line, because they contain newlines and control characters
  // themselves. A leading "same " marks a text that needs no change.
  std::string expected = testkit::python(R"(
import re, sys
for line in sys.stdin.read().split("\n")[:-1]:
    text = bytes.fromhex(line).decode()
    rest = re.sub(r"(?m)^include\s*=.*(?:/|^)(?:nexil-)?colors\.ini\s*$", "", text).lstrip("\n")
    new = "include=~/.config/foot/nexil-colors.ini\n" + rest
    print(("same " if new == text else "") + new.encode().hex())
)",
                                         testkit::hex_lines(texts));
  auto lines = testkit::split_lines(expected);
  // Must hold before the loop, which indexes both lists with the same i.
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(texts[i]));
    // Each text starts from a clean state. The empty one is tested as a missing file, whose result
    // is the include line alone.
    fs::remove(h.path(".config/foot/foot.ini"));
    if (!texts[i].empty()) h.write(".config/foot/foot.ini", texts[i]);
    std::string out = printed([&] { ASSERT_TRUE(foot(d, h.home)); });
    // The marker is cut off before comparing: "same 696e" gives "696e". It also selects the
    // message expected on standard output.
    bool same = lines[i].starts_with("same ");
    std::string want_hex = same ? lines[i].substr(5) : lines[i];
    EXPECT_EQ(testkit::hex(h.read(".config/foot/foot.ini")), want_hex);
    EXPECT_EQ(out, same ? "✓ Generated Foot config (already integrated)\n"
                        : "✓ Generated Foot config and auto-integrated\n");
  }

  // Already integrated with CRLF line ends: the text read matches, so the
  // file is left byte for byte.
  h.write(".config/foot/foot.ini", "include=~/.config/foot/nexil-colors.ini\r\n[main]\r\n");
  // The stamp is taken just before the run, to show that the file is not replaced even by
  // identical bytes.
  Stamp before = stamp(h.path(".config/foot/foot.ini"));
  std::string out = printed([&] { ASSERT_TRUE(foot(d, h.home)); });
  EXPECT_EQ(out, "✓ Generated Foot config (already integrated)\n");
  EXPECT_EQ(stamp(h.path(".config/foot/foot.ini")), before);
  EXPECT_EQ(h.read(".config/foot/foot.ini"), "include=~/.config/foot/nexil-colors.ini\r\n[main]\r\n");

  h.write(".config/foot/foot.ini", "font=\xe9\n");
  auto bad = foot(d, h.home);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().type, "UnicodeDecodeError");
  EXPECT_EQ(bad.error().message, "'utf-8' codec can't decode byte 0xe9 in position 5: invalid start byte");
  // A configuration that cannot be decoded is left untouched; the user's bytes must survive the
  // failed run.
  EXPECT_EQ(h.read(".config/foot/foot.ini"), "font=\xe9\n");
}

TEST(FootGhosttyKonsole, ColoursWithoutNumberSign) {
  Home h;
  Dict d = fallbacks();
  d.set("term0", Json("123456"));
  printed([&] {
    ASSERT_TRUE(foot(d, h.home));
    ASSERT_TRUE(ghostty(d, h.home));
    ASSERT_TRUE(konsole(d, h.home));
  });
  EXPECT_NE(h.read(".config/foot/nexil-colors.ini").find("\nbackground=23456\n"), std::string::npos);
  EXPECT_NE(h.read(".config/ghostty/themes/vl-auto").find("\nbackground = 123456\n"), std::string::npos);
  EXPECT_TRUE(h.read(".local/share/konsole/vl-auto.colorscheme").starts_with("[Background]\nColor=23456\n"));
}

// The configuration file is judged by whether the theme line is found anywhere in it, and that
// alone decides between the two messages.
TEST(FootGhosttyKonsole, GhosttyConfigLine) {
  Home h;
  Dict d = fallbacks();
  struct Case {
    std::string before;
    std::string after;
    bool wrote;
  };
  // A longer theme name or a commented line contains the searched text, so nothing is added.
  // "theme = other" does not, and it is kept, with the new line following it. "font-size = 11" has
  // no final newline and gets one first, so that the two settings do not run together.
  const Case cases[] = {
      {"theme = vl-auto-dark\n", "theme = vl-auto-dark\n", false},
      {"# theme=vl-auto\n", "# theme=vl-auto\n", false},
      {"font-size = 11", "font-size = 11\ntheme = vl-auto\n", true},
      {"theme = other\n", "theme = other\ntheme = vl-auto\n", true},
  };
  for (const auto& c : cases) {
    h.write(".config/ghostty/config", c.before);
    std::string out = printed([&] { ASSERT_TRUE(ghostty(d, h.home)); });
    EXPECT_EQ(h.read(".config/ghostty/config"), c.after);
    EXPECT_EQ(out, c.wrote ? "✓ Generated Ghostty config and auto-integrated\n"
                           : "✓ Generated Ghostty config (already integrated)\n");
  }
}

}  // namespace
}  // namespace accel::terminals
