/*
 * Checks a staged generation against plain runs with the same options. The fixture builds a
 * sandbox with a stage directory and a one-entry template list, and its context collects
 * renderings in `deferred` rather than writing them. Tests call generate(), which leaves the
 * captured streams in `out` and `err`, then read the stage and, where needed, compare it with
 * files made by reference(). They cover the forced dark pass, the hand-off that stays out of it,
 * and the status given when options or steps fail.
 */
#include "accel/palette/material/stage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "accel/palette/material/args.h"
#include "accel/palette/material/flow.h"
#include "tests/testkit/material.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {
namespace {

namespace fs = std::filesystem;

using testkit::ScopedEnv;
using testkit::material::kOutputFiles;

// Googletest builds a new Stage for each test, so `deferred`, `out` and `err` start empty. Within
// one test generate() does not clear `deferred`, so renderings of several calls would add up.
struct Stage : ::testing::Test {
  testkit::Sandbox box;
  ScopedEnv env;
  fs::path stage = box.root / "stage";
  fs::path templates = box.root / "templates";
  std::vector<Rendered> deferred;
  Context context;
  std::string out, err;

  // HOME and XDG_CONFIG_HOME must point into the sandbox before a generation runs, because the
  // template code finds the GTK style sheets it protects through both.
  Stage() {
    env.set("HOME", box.home.c_str());
    env.set("XDG_CONFIG_HOME", box.config.c_str());
    fs::create_directories(stage);
    fs::create_directories(templates / "templates");
    // Inputs in templates.json are looked up in a `templates` directory below the one passed in,
    // hence the doubled name. The first placeholder follows the run's mode; the second asks for
    // the dark value in either mode.
    testkit::write_file(templates / "templates/t.txt", "{{colors.primary.default.hex}} {{colors.surface.dark.hex}}");
    testkit::write_file(templates / "templates.json",
                        R"({"templates": [{"input": "t.txt", "output": ")" + (box.root / "t.out").string() + "\"}]}");
    context.deferred = &deferred;
  }
  // Each call replaces `out` and `err`, so they must be checked before the next one. An empty
  // `tmpl` turns rendering off.
  int generate(const std::vector<std::string>& options, bool force_dark, const std::string& tmpl = "") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = generate_to_stage(options, stage.string(), tmpl, force_dark, context);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  // A plain run of the generation with its outputs in `dir`.
  void reference(std::vector<std::string> options, const fs::path& dir) {
    fs::create_directories(dir);
    // The outputs go after the caller's options and carry the names used in the stage, so the two
    // directories can be compared file by file.
    for (const char* option : {"--json-output", "--palette-output", "--app-palette-output", "--terminal-output",
                               "--meta-output", "--scss-output"}) {
      static const std::map<std::string, std::string> name = {
          {"--json-output", "colors.json"},     {"--palette-output", "palette.json"},
          {"--app-palette-output", "app-palette.json"}, {"--terminal-output", "terminal.json"},
          {"--meta-output", "theme-meta.json"}, {"--scss-output", "material_colors.scss"}};
      options.push_back(option);
      options.push_back((dir / name.at(option)).string());
    }
    Args args = std::get<Args>(parse_args(options));
    Context plain;
    // ASSERT_EQ needs a function that returns void, and it leaves only this one: the calling test
    // goes on after a failure here.
    ASSERT_EQ(run_prepared(args, std::nullopt, std::nullopt, plain), 0);
  }
  std::string staged(const char* name) const { return testkit::read_file(stage / name); }
};

TEST_F(Stage, ForcedDarkGivesALightRunDarkTerminalColours) {
  const std::vector<std::string> options = {"--color", "#6750A4", "--mode", "light", "--json-output",
                                            (box.root / "elsewhere.json").string()};
  ASSERT_EQ(generate(options, true, templates.string()), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[render-templates] Rendered 1 template(s)\n") << "templates are rendered in the first pass only";
  EXPECT_FALSE(fs::exists(box.root / "elsewhere.json")) << "the stage takes every output";
  EXPECT_FALSE(fs::exists(box.root / "t.out")) << "renderings are the publisher's to write";

  reference({"--color", "#6750A4", "--mode", "light"}, box.root / "light");
  reference({"--color", "#6750A4", "--mode", "dark"}, box.root / "dark");
  for (const char* name : kOutputFiles) {
    // The dark pass rewrites these two files; the others must still equal the light run's.
    bool from_dark = std::string_view(name) == "terminal.json" || std::string_view(name) == "material_colors.scss";
    EXPECT_EQ(staged(name), testkit::read_file(box.root / (from_dark ? "dark" : "light") / name)) << name;
  }
  EXPECT_TRUE(staged("material_colors.scss").starts_with("$darkmode: True;"));
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].path, (box.root / "t.out").string());
  const std::string palette = staged("palette.json");
  // The search text is 12 characters long, so the 7 characters after it are the colour as #RRGGBB.
  const std::string primary = palette.substr(palette.find("\"primary\": \"") + 12, 7);
  EXPECT_EQ(deferred[0].text.substr(0, 7), primary) << "the light run's own colours";
}

TEST_F(Stage, TheDarkPassTakesNoHandOff) {
  fs::path roles = box.root / "nexil-surface.json";
  testkit::write_file(roles, R"({"roles": {"background": "#F4F0F0", "primary": "#ff0000"}})");
  ASSERT_EQ(generate({"--color", "#6750A4", "--mode", "light", "--kozra-roles", roles.string()}, true), 0) << err;
  // The red primary comes from the hand-off file alone: its presence here shows that the first
  // pass used it, its absence from the SCSS that the dark pass did not.
  EXPECT_NE(staged("palette.json").find("\"primary\": \"#ff0000\""), std::string::npos);
  EXPECT_EQ(staged("material_colors.scss").find("#ff0000"), std::string::npos);

  // A dark run with forced dark is one pass: the SCSS keeps the hand-off.
  testkit::write_file(roles, R"({"roles": {"background": "#101010", "primary": "#ff0000"}})");
  ASSERT_EQ(generate({"--color", "#6750A4", "--kozra-roles", roles.string()}, true), 0) << err;
  EXPECT_NE(staged("material_colors.scss").find("$primary: #ff0000;"), std::string::npos);
}

TEST_F(Stage, OptionsAndFailures) {
  // No templates text: no rendering, whatever the options say.
  ASSERT_EQ(generate({"--color", "#6750A4", "--render-templates", templates.string()}, false), 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(deferred.empty());
  for (const char* name : kOutputFiles) EXPECT_TRUE(fs::exists(stage / name)) << name;

  // An unknown option after valid ones, a help request and a size that is no number share one
  // status and one message.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--color", "#6750A4", "--bogus"}, {"--help"}, {"--size", "x"}}) {
    EXPECT_EQ(generate(bad, true), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "material-publish: invalid generation arguments\n");
  }

  EXPECT_EQ(generate({"--path", (box.root / "missing.jpg").string()}, false), 1);
  EXPECT_NE(err, "");

  // A first pass that fails is the answer; the dark pass does not run.
  fs::remove_all(stage);
  // With the stage directory gone the first pass cannot write its outputs.
  EXPECT_EQ(generate({"--color", "#6750A4", "--mode", "light"}, true), 1);
  const std::string trace = "Traceback (most recent call last):\n";
  EXPECT_TRUE(err.starts_with(trace));
  // Searching from 1 steps over the traceback at the start; a second one would mean that the dark
  // pass ran too.
  EXPECT_EQ(err.find(trace, 1), std::string::npos) << err;
  EXPECT_NE(err.find("FileNotFoundError: [Errno 2] No such file or directory: '" +
                     (stage / "material_colors.scss").string() + "'"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace accel::material::script
