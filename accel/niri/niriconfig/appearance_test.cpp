// The appearance page's readers, document by document: the blur settings
// with niri's version, and the global window rules' effects, each read
// through config.d and through config.kdl alone.
#include "accel/niri/niriconfig/appearance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// The sample configuration with `section` holding `text`, or config.kdl
// holding only `text`.
void arrange(Editor& e, bool through_config_d, const std::string& section, const std::string& text) {
  // Both branches make the text the one the reader should pick: as the section's own config.d
  // file, or as a config.kdl that stands alone. In the second case the section name is not used.
  if (through_config_d) {
    e.sample();
    write_file(e.dir / section, text);
  } else {
    e.alone(text);
  }
}

// Both arguments are JSON members already written out. Comparing the full line also pins down key
// order, spacing and number format, such as 1.0 and not 1.
std::string blur_doc(const std::string& version_part, const std::string& rest) {
  return "{" + version_part + ", " + rest + "}\n";
}

// Each case gets a fresh environment and a scripted niri, and the whole printed line is compared.
// The cases sit on both sides of the 26.4 threshold and at the limit of the integer type.
TEST(GetBlur, VersionDecidesAvailability) {
  struct Case {
    const char* what;
    std::optional<std::string> out;  // none: niri is not installed
    int exit_code;
    std::string want;
  };
  // "26.04" and "0026.0010" show that leading zeros vanish, giving 26.4 and 26.10. The 39-digit
  // major is exactly 2^127 - 1 and is printed back unchanged, while the 40-digit one overflows and
  // loses the whole version although its minor part is just 1.
  const std::vector<Case> cases = {
      {"the fake's own answer", std::nullopt, 0, "\"available\": false, \"version\": \"25.8\""},
      {"26.3", "niri 26.3.0 (abc)\n", 0, "\"available\": false, \"version\": \"26.3\""},
      {"26.4", "niri 26.4\n", 0, "\"available\": true, \"version\": \"26.4\""},
      {"27.0", "niri 27.0.1\n", 0, "\"available\": true, \"version\": \"27.0\""},
      {"25.12", "niri 25.12\n", 0, "\"available\": false, \"version\": \"25.12\""},
      {"26.04", "niri 26.04\n", 0, "\"available\": true, \"version\": \"26.4\""},
      {"leading zeros", "niri 0026.0010\n", 0, "\"available\": true, \"version\": \"26.10\""},
      {"status not looked at", "niri 26.5\n", 3, "\"available\": true, \"version\": \"26.5\""},
      {"no number", "niri (unknown)\n", 0, "\"available\": false, \"version\": \"\""},
      {"a number past 128 bits", "niri 1234567890123456789012345678901234567890.1\n", 0,
       "\"available\": false, \"version\": \"\""},
      {"just within 128 bits", "niri 170141183460469231731687303715884105727.0\n", 0,
       "\"available\": true, \"version\": \"170141183460469231731687303715884105727.0\""},
  };
  // The sample configuration reads the same as the built-in defaults, so this tail fits the cases
  // with the sample as well as the one with no configuration.
  const std::string rest =
      "\"enabled\": true, \"strength\": \"balanced\", \"noise\": 0.02, \"saturation\": 1.5, \"elsewhere\": []";
  for (const Case& c : cases) {
    Editor e;
    e.sample();
    auto niri = e.box.fake("niri");
    // A case without text leaves the fake on its built-in answer, which the first case expects to
    // be read as 25.8.
    if (c.out) niri.answer({.exit_code = c.exit_code, .out = *c.out, .scripted = true});
    const Printed p = cli({"get-blur"});
    EXPECT_EQ(p.status, 0) << c.what;
    EXPECT_EQ(p.out, blur_doc(c.want, rest)) << c.what;
    EXPECT_EQ(niri.calls().at(0).argv, (std::vector<std::string>{"niri", "--version"})) << c.what;
  }
  // No fake is set up here, so there is no niri to run, and the query still answers with an empty
  // version.
  Editor absent;
  absent.sample();
  EXPECT_EQ(cli({"get-blur"}).out, blur_doc("\"available\": false, \"version\": \"\"", rest));
  // With no files at all, the section text is taken as empty and the absent config.kdl is passed
  // over, so the defaults are printed instead of a read error.
  Editor nothing;  // neither niri nor a configuration
  EXPECT_EQ(cli({"get-blur"}).out, blur_doc("\"available\": false, \"version\": \"\"", rest));
}

TEST(GetBlur, ANiriThatNeverAnswersIsNoVersionAfterFiveSeconds) {
  Editor e;
  e.sample();
  // The fake never exits, so only the time limit inside the version query can end the wait.
  e.box.fake("niri").answer({.hang = true});
  const auto started = std::chrono::steady_clock::now();
  const Printed p = cli({"get-blur"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(p.out.starts_with("{\"available\": false, \"version\": \"\", \"enabled\": true")) << p.out;
  // The lower bound shows that the limit was really waited out, with a tenth of a second of slack
  // below five seconds. The upper bound leaves room for a slow machine but still fails if the
  // query waits for a second timeout.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(9));
}

TEST(GetBlur, BlockSettings) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;  // the document after "version"
  };
  // Strength depends on passes and offset together, each defaulting to 3. In "commented lines"
  // passes falls back to 3 while offset is 2, so the pair is "custom", and the trailing comment
  // does not disturb the number. "light" writes 2 and 2.0 to show that both forms compare equal,
  // and a saturation of 1 prints as 1.0 because the value is a double.
  const std::vector<Case> cases = {
      {"no blur block", "layer-rule {\n}\n",
       "\"enabled\": true, \"strength\": \"balanced\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"light", "blur {\n    passes 2\n    offset 2.0\n}\n",
       "\"enabled\": true, \"strength\": \"light\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"strong", "blur {\n    passes 4\n    offset 4.5\n    noise 0.05\n    saturation 1\n}\n",
       "\"enabled\": true, \"strength\": \"strong\", \"noise\": 0.05, \"saturation\": 1.0"},
      {"custom", "blur {\n    passes 4\n    offset 4\n}\n",
       "\"enabled\": true, \"strength\": \"custom\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"one of the pair", "blur {\n    passes 2\n}\n",
       "\"enabled\": true, \"strength\": \"custom\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"off", "blur {\n    off\n    passes 2\n    offset 2\n}\n",
       "\"enabled\": false, \"strength\": \"light\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"off only deeper down", "blur {\n    inner {\n        off\n    }\n}\n",
       "\"enabled\": true, \"strength\": \"balanced\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"commented lines", "blur {\n    // passes 2\n    // off\n    offset 2 // was 3\n}\n",
       "\"enabled\": true, \"strength\": \"custom\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"a commented block", "// blur {\n//     off\n// }\n",
       "\"enabled\": true, \"strength\": \"balanced\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"nested, not top level", "layer-rule {\n    blur {\n        off\n    }\n}\n",
       "\"enabled\": true, \"strength\": \"balanced\", \"noise\": 0.02, \"saturation\": 1.5"},
      {"negative noise", "blur {\n    noise -0.5\n}\n",
       "\"enabled\": true, \"strength\": \"balanced\", \"noise\": -0.5, \"saturation\": 1.5"},
  };
  // The same text must give the same answer in both layouts. With config.kdl alone, that file is
  // the section file itself, so "elsewhere" has to stay empty there too.
  for (const bool config_d : {true, false}) {
    for (const Case& c : cases) {
      Editor e;
      arrange(e, config_d, "config.d/80-layer-rules.kdl", c.text);
      const Printed p = cli({"get-blur"});
      EXPECT_EQ(p.status, 0) << c.what;
      // No fake niri is set up in these cases, hence the empty version.
      EXPECT_EQ(p.out, "{\"available\": false, \"version\": \"\", " + c.want + ", \"elsewhere\": []}\n")
          << c.what << (config_d ? " (config.d)" : " (config.kdl)");
    }
  }
}

// The three lines use three different keys because each lookup has its own error return. Standard
// output must be empty: nothing is printed until every number has been converted.
TEST(GetBlur, BadNumbersEndAsTracebacks) {
  for (const bool config_d : {true, false}) {
    for (const auto& [line, exc] : std::vector<std::pair<std::string, std::string>>{
             {"offset 1.2.3", "ValueError: could not convert string to float: '1.2.3'"},
             {"passes -", "ValueError: could not convert string to float: '-'"},
             {"saturation .", "ValueError: could not convert string to float: '.'"}}) {
      Editor e;
      arrange(e, config_d, "config.d/80-layer-rules.kdl", "blur {\n    " + line + "\n}\n");
      const Printed p = cli({"get-blur"});
      EXPECT_EQ(p.status, 1) << line;
      EXPECT_EQ(p.out, "") << line;
      EXPECT_EQ(p.err, traceback(exc)) << line;
    }
  }
}

// The block used here has passes 2 and no offset, which would read as "custom". The expected
// "balanced" therefore also proves that a block found elsewhere is reported but its values are not
// used.
TEST(GetBlur, BlurBlocksElsewhereAreNamed) {
  const std::string block = "blur {\n    passes 2\n}\n";
  {
    // The section file is in use: config.kdl and other config.d files are
    // the elsewhere, in path order; a commented block does not count.
    Editor e;
    e.sample();
    // The block is appended to the sample's own text, not written over it, so that the sample's
    // includes survive and 80-layer-rules.kdl remains the section file.
    write_file(e.dir / "config.kdl", testkit::read_file(e.dir / "config.kdl") + block);
    write_file(e.dir / "config.d/90-user-extra.kdl", block);
    write_file(e.dir / "config.d/50-startup.kdl", "// blur {\n// }\n");
    // This blur block is nested in a layer rule, so the file must not be listed.
    write_file(e.dir / "config.d/05-early.kdl", "layer-rule {\n    blur {\n    }\n}\n");
    EXPECT_EQ(cli({"get-blur"}).out,
              "{\"available\": false, \"version\": \"\", \"enabled\": true, \"strength\": \"balanced\", "
              "\"noise\": 0.02, \"saturation\": 1.5, \"elsewhere\": [\"config.kdl\", \"90-user-extra.kdl\"]}\n");
  }
  {
    // Without the include config.kdl is the section file, and the unused
    // 80-layer-rules.kdl is the elsewhere.
    Editor e;
    // Nothing is included from this config.kdl, which makes the config.d file written below one
    // that niri's configuration does not reach; it is still listed, because the search goes by
    // directory and not by include.
    e.alone("prefer-no-csd\n");
    fs::create_directories(e.dir / "config.d");
    write_file(e.dir / "config.d/80-layer-rules.kdl", block);
    EXPECT_EQ(cli({"get-blur"}).out,
              "{\"available\": false, \"version\": \"\", \"enabled\": true, \"strength\": \"balanced\", "
              "\"noise\": 0.02, \"saturation\": 1.5, \"elsewhere\": [\"80-layer-rules.kdl\"]}\n");
  }
  {
    // A link to the section file is the section file.
    Editor e;
    e.sample();
    // The target is relative and so is looked up from config.d, where the link itself lies.
    fs::create_symlink("80-layer-rules.kdl", e.dir / "config.d/85-same.kdl");
    EXPECT_NE(cli({"get-blur"}).out.find("\"elsewhere\": []"), std::string::npos);
  }
}

TEST(GetWindowRules, Documents) {
  // Arguments follow the order of the printed keys and are inserted as written, so "1.0" and
  // "0.95" check the number format too.
  const auto doc = [](const std::string& radius, const std::string& clip, const std::string& inactive,
                      const std::string& active, const std::string& blur, const std::string& xray,
                      const std::string& behind) {
    return "{\"corner_radius\": " + radius + ", \"clip_to_geometry\": " + clip + ", \"inactive_opacity\": " +
           inactive + ", \"active_opacity\": " + active + ", \"blur\": " + blur + ", \"xray\": " + xray +
           ", \"border_behind\": " + behind + "}\n";
  };
  // Must agree with the document of defaults that get_window_rules starts from.
  const std::string defaults = doc("16", "true", "0.9", "1.0", "false", "true", "false");
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  // In "geometry from the first rule that sets it", the first rule has only the clipping, yet it
  // settles the radius as well: 16 stays and 12 is ignored. Opacity works the other way round,
  // with 0.7 from the later rule replacing 0.8. In "inactive rule", 0.75 reaches only the inactive
  // field and the active one keeps 1.0. A rule with a live match or exclude line contributes
  // nothing, but once that line is commented out the rule is global and its 0.5 counts.
  const std::vector<Case> cases = {
      {"no rules", "prefer-no-csd\n", defaults},
      {"opacity first, geometry second",
       "window-rule {\n    opacity 0.95\n}\nwindow-rule {\n    geometry-corner-radius 12\n}\n",
       doc("12", "true", "0.9", "0.95", "false", "true", "false")},
      {"geometry from the first rule that sets it",
       "window-rule {\n    clip-to-geometry false\n}\nwindow-rule {\n    geometry-corner-radius 12\n}\n",
       doc("16", "false", "0.9", "1.0", "false", "true", "false")},
      {"a later opacity wins",
       "window-rule {\n    opacity 0.8\n}\nwindow-rule {\n    opacity 0.7\n}\n",
       doc("16", "true", "0.9", "0.7", "false", "true", "false")},
      {"border drawn behind", "window-rule {\n    draw-border-with-background false\n}\n",
       doc("16", "true", "0.9", "1.0", "false", "true", "true")},
      {"background effect",
       "window-rule {\n    background-effect {\n        blur true\n        xray false\n    }\n}\n",
       doc("16", "true", "0.9", "1.0", "true", "false", "false")},
      {"inactive rule", "window-rule {\n    match is-active=false\n    opacity 0.75\n}\n",
       doc("16", "true", "0.75", "1.0", "false", "true", "false")},
      {"rules for particular windows",
       "window-rule {\n    match app-id=\"mpv\"\n    opacity 0.5\n    geometry-corner-radius 0\n"
       "    draw-border-with-background false\n}\nwindow-rule {\n    exclude title=\"x\"\n    opacity 0.6\n}\n",
       defaults},
      {"a commented matcher makes a global rule",
       "window-rule {\n    // match app-id=\"mpv\"\n    opacity 0.5\n}\n",
       doc("16", "true", "0.9", "0.5", "false", "true", "false")},
      {"commented settings set nothing",
       "window-rule {\n    // opacity 0.3\n    // geometry-corner-radius 4\n    // match is-active=false\n}\n", defaults},
      {"the radius's digits", "window-rule {\n    geometry-corner-radius 12.5\n}\n",
       doc("12", "true", "0.9", "1.0", "false", "true", "false")},
      {"an unclosed rule is no rule", "window-rule {\n    opacity 0.5\n", defaults},
  };
  // Run in both layouts, since the choice of section file must not change what the rules mean.
  for (const bool config_d : {true, false}) {
    for (const Case& c : cases) {
      Editor e;
      arrange(e, config_d, "config.d/30-window-rules.kdl", c.text);
      const Printed p = cli({"get-window-rules"});
      EXPECT_EQ(p.status, 0) << c.what;
      EXPECT_EQ(p.out, c.want) << c.what << (config_d ? " (config.d)" : " (config.kdl)");
    }
  }
  // The sample's rules come out equal to the defaults. The empty environment after it gives the
  // same line by another path: the section file does not exist and the reader returns early.
  Editor sample;
  sample.sample();
  EXPECT_EQ(cli({"get-window-rules"}).out, defaults);
  Editor none;
  EXPECT_EQ(cli({"get-window-rules"}).out, defaults);
}

// The opacity pattern accepts any run of digits and dots, so these values are captured whole and
// fail in the conversion. As in the blur test, the error must leave standard output empty.
TEST(GetWindowRules, BadNumbersEndAsTracebacks) {
  for (const auto& [line, exc] : std::vector<std::pair<std::string, std::string>>{
           {"opacity 0.9.1", "ValueError: could not convert string to float: '0.9.1'"},
           {"opacity .", "ValueError: could not convert string to float: '.'"}}) {
    Editor e;
    e.alone("window-rule {\n    " + line + "\n}\n");
    const Printed p = cli({"get-window-rules"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, traceback(exc));
  }
}

}  // namespace
}  // namespace accel::niriconfig
