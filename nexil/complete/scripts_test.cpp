/*
 * Checks that Script returns the same bytes as the script files in the source tree, that each
 * script opens with the expected comments, and that other names give an error.
 */
#include "nexil/complete/scripts.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::complete {
namespace {

TEST(Script, CarriesTheFilesOfTheTreeByteForByte) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto s = Script(shell);
    ASSERT_TRUE(s) << shell;
    std::string file = testkit::read_file(testkit::source_dir() / "nexil/complete/scripts" / (std::string("nexil.") + shell));
    EXPECT_EQ(*s, file) << shell;
    // The first comment names the shell and carries the marker; another
    // names the command that installs it.
    std::string_view text = *s;
    if (std::string_view(shell) == "zsh") {
      ASSERT_TRUE(text.starts_with("#compdef nexil\n"));
      // Drops the #compdef line, which zsh needs first in the file: the newline is at 14, so 15
      // bytes go.
      text.remove_prefix(text.find('\n') + 1);
    }
    std::string_view first = text.substr(0, text.find('\n'));
    EXPECT_TRUE(first.starts_with("# " + std::string(shell) + " ")) << first;
    EXPECT_NE(first.find(kMarker), std::string_view::npos) << first;
    EXPECT_NE(text.find("# Installed by: nexil completions install " + std::string(shell) + "\n"), std::string::npos);
  }
}

TEST(Script, OtherShellsAreNamedInTheError) {
  EXPECT_EQ(Script("tcsh").error(), "no completions for \"tcsh\" (bash, zsh or fish)");
  // The quote and the newline come back escaped, which keeps the message on one line.
  EXPECT_EQ(Script("a\"b\n").error(), "no completions for \"a\\\"b\\n\" (bash, zsh or fish)");
  EXPECT_EQ(Script("").error(), "no completions for \"\" (bash, zsh or fish)");
}

}  // namespace
}  // namespace nexil::complete
