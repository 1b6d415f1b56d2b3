// `nexil __compositor-settings` as the shell's settings pages run it: the
// texts they read back on standard output, a write they ask for, the tools
// run with the program's own environment, and a lost standard output
// reported rather than taken for a complete answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Calls the settings word with its arguments and compares the exact bytes of both output streams,
// because the reply is a plain text whose parts are told apart by marker lines. Each test builds
// its own config tree in the sandbox, runs settings() one or more times and then looks at the
// reply, the recorded tool calls or the file left on disk. Environment set on box.env before the
// call is what the program, and through it the fake tools, receive.
struct CompositorSettingsWord : testing::Test {
  testkit::Sandbox box;

  Result settings(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"__compositor-settings"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }
};

TEST_F(CompositorSettingsWord, FilesAnswersTheMultiFileText) {
  const fs::path hypr = box.config / "hypr";
  testkit::write_file(hypr / "hyprland.lua", "require(\"config.d\")\n");
  testkit::write_file(hypr / "config.d/95-settings.lua", "hl.gaps = 4");
  Result r = settings({"files", (hypr / "hyprland.lua").string(), (hypr / "config.d/90-absent.lua").string(),
                       (hypr / "config.d/95-settings.lua").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each section is a newline, the marker with the path, a newline and then the file's bytes
  // unchanged. The absent file keeps its header with an empty body and does not fail the call, and
  // the last file gains no final newline.
  EXPECT_EQ(r.out, "\n#@@nexil-file " + (hypr / "hyprland.lua").string() + "\nrequire(\"config.d\")\n" +
                       "\n#@@nexil-file " + (hypr / "config.d/90-absent.lua").string() + "\n" +
                       "\n#@@nexil-file " + (hypr / "config.d/95-settings.lua").string() + "\nhl.gaps = 4");

  // The pages must not take a cut answer for the whole one.
  r = settings({"files", (hypr / "hyprland.lua").string()}, {.stdout_file = "/dev/full"});
  // Writes to /dev/full fail with "no space left", so the lost text must turn into status 1 and a
  // message.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil compositor settings: write /dev/stdout: no space left on device\n");
}

TEST_F(CompositorSettingsWord, ToolsRunWithTheProgramsEnvironment) {
  auto hyprctl = box.fake("hyprctl");
  hyprctl.answer_call(1, {.out = "[\"d\"]"});
  hyprctl.answer_call(2, {.exit_code = 1, .err = "no instance\n"});
  box.env["HYPRLAND_INSTANCE_SIGNATURE"] = "abc_1";
  Result r = settings({"hypr-read", "/nonexistent/hyprland.lua", "/nonexistent/settings.lua"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Split at the "@@" lines this is four parts: two empty ones for the two files that do not
  // exist, the first hyprctl answer, and "[]" standing in for the second call, which failed. That
  // failure reaches standard error but leaves the status at 0.
  EXPECT_EQ(r.out, "\n@@\n\n@@\n[\"d\"]\n@@\n[]");
  EXPECT_EQ(r.err, "no instance\n");
  auto calls = hyprctl.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].env["HYPRLAND_INSTANCE_SIGNATURE"], "abc_1");
  EXPECT_EQ(calls[0].env["HOME"], box.home.string());
}

TEST_F(CompositorSettingsWord, UmbrielLinkWritesTheIncludeBlockOnce) {
  const fs::path config = box.config / "umbriel/config.toml";
  testkit::write_file(config, "[input]\n");
  Result r = settings({"umbriel-link", config.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The block is appended after a blank line, so the user's own text stays in front untouched.
  EXPECT_EQ(testkit::read_file(config),
            "[input]\n\n# What nexil Settings changes\n[include.optional]\nfiles = [\"config.d/95-settings.toml\"]\n");
  EXPECT_TRUE(fs::is_directory(box.config / "umbriel/config.d"));

  // A config that already has an [include] table, even with an empty list, is refused and left
  // byte for byte as it was.
  testkit::write_file(config, "[include]\nfiles = []\n");
  r = settings({"umbriel-link", config.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil compositor settings: custom includes: add config.d/95-settings.toml manually\n");
  EXPECT_EQ(testkit::read_file(config), "[include]\nfiles = []\n");
}

}  // namespace
