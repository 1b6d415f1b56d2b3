/*
 * Checks the exact text that the two quoting functions produce, and for the shell form also its
 * meaning, by running the word through /bin/sh and comparing the output with the input.
 */
#include "nexil/session/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/proc.h"

namespace nexil::session {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// Dollar signs, single quotes and backquotes have no special meaning in a KDL string, so the last
// case expects them untouched.
TEST(ConfigQuote, EscapesBackslashAndQuoteOnly) {
  for (const auto& [in, want] : Cases{
           {"", R"("")"},
           {"plain", R"("plain")"},
           {R"(C:\dir "x")", R"("C:\\dir \"x\"")"},
           {"$HOME 'a' `b`", R"("$HOME 'a' `b`")"},
       }) {
    EXPECT_EQ(configQuote(in), want) << in;
  }
}

// Every quoted word read back by a real shell is the text itself.
TEST(ShellQuote, TheShellReadsBackTheText) {
  const Cases cases = {
      {"", "''"},
      {"/home/u/.local/bin", "/home/u/.local/bin"},
      {"a_b.c:d@e%f+g=h,i-j", "a_b.c:d@e%f+g=h,i-j"},
      {"two words", "'two words'"},
      {"it's", R"('it'\''s')"},
      {"$x `y` \"z\" \\", R"('$x `y` "z" \')"},
      {"~user", "'~user'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(shellQuote(in), want) << in;
    base::proc::Spec spec;
    spec.path = "/bin/sh";
    // printf %s adds no newline, so the output can be compared with the input byte for byte, the
    // case with a line break included.
    spec.argv = {"sh", "-c", "printf %s " + shellQuote(in)};
    spec.in = base::proc::Input::Null;
    spec.timeout = std::chrono::seconds(10);
    auto run = base::proc::Run(spec);
    ASSERT_TRUE(run.started && run.exited && run.code == 0) << in << ": " << run.err;
    EXPECT_EQ(run.out, in);
  }
}

}  // namespace
}  // namespace nexil::session
