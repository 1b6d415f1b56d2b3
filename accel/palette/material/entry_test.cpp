/*
 * Drives run_script_with over one sandbox path whose content changes step by step: no file, an
 * empty file, an edited one, then the exact text. Refusals give 125, while the accepted calls are
 * told by the help and usage texts they print. The digest is computed from the test's own text, so
 * kScriptDigest plays no part.
 */
#include "accel/palette/material/entry.h"

#include <gtest/gtest.h>

#include "accel/palette/material/args.h"
#include "base/fnv1a.h"
#include "tests/testkit/testkit.h"

namespace accel::material {
namespace {

TEST(MaterialEntry, ScriptRunsOnlyWhenItIsThePortedVersion) {
  testkit::Sandbox box;
  const std::string script = (box.root / "generate_colors_material.py").string();
  const std::string text = "# the ported script\nprint('colours')\n";
  const std::vector<std::string> help = {"--help"};

  EXPECT_EQ(detail::run_script_with(script, help, base::fnv1a64(text)), 125);  // missing
  testkit::write_file(script, "");
  // The digest matches the empty content, so a match alone does not admit a script without text.
  EXPECT_EQ(detail::run_script_with(script, help, base::fnv1a64("")), 125);  // empty
  testkit::write_file(script, text + " ");
  EXPECT_EQ(detail::run_script_with(script, help, base::fnv1a64(text)), 125);  // edited
  EXPECT_EQ(detail::run_script_with(box.root.string(), help, base::fnv1a64(text)), 125);  // a directory

  testkit::write_file(script, text);
  testing::internal::CaptureStdout();
  EXPECT_EQ(detail::run_script_with(script, help, base::fnv1a64(text)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), script::help_text());

  testing::internal::CaptureStderr();
  EXPECT_EQ(detail::run_script_with(script, std::vector<std::string>{"--bogus"}, base::fnv1a64(text)), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), script::usage_error_text("unrecognized arguments: --bogus"));
}

}  // namespace
}  // namespace accel::material
