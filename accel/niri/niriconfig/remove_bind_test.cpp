// Disabling a bind: which lines become comments, what stays, and the
// validated write, through config.d and through config.kdl alone.
#include "accel/niri/niriconfig/remove_bind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// Compared byte for byte with the printed document, so its spacing, key order and final newline
// all count.
std::string success(const std::string& file) { return "{\"success\": true, \"file\": \"" + file + "\"}\n"; }

// A binds file around `body`, with text before and after the block that
// must stay as it is.
std::string binds(const std::string& body) {
  // The body follows the opening line directly, so it has to end with its own newline for the
  // closing brace to stand on a line by itself.
  return "// binds\nbinds {\n" + body + "}\n\nswitch-events {\n    lid-close { spawn \"x\"; }\n}\n";
}

// Compares the whole file after each run, not just the bind's lines. One marker is added to a
// non-blank line whatever it holds, so a description that is a comment already ends up with two,
// as in `// // Open terminal`.
TEST(RemoveBind, CommentsOutTheBindAndItsDescription) {
  struct Case {
    const char* what;
    std::string combo;
    // The text between the braces before the run and the text expected there afterwards; both are
    // wrapped by `binds()`.
    std::string body, after;
  };
  const std::vector<Case> cases = {
      {"with its description", "Mod+T",
       "    // Open terminal\n    Mod+T { spawn \"foot\"; }\n    Mod+Q { close-window; }\n",
       "    // // Open terminal\n    // Mod+T { spawn \"foot\"; }\n    Mod+Q { close-window; }\n"},
      {"blank lines after the description dropped", "Mod+T",
       "    Mod+Q { close-window; }\n    // Open terminal\n\n  \n    Mod+T { spawn \"foot\"; }\n",
       "    Mod+Q { close-window; }\n    // // Open terminal\n    // Mod+T { spawn \"foot\"; }\n"},
      {"a heading stays, and the blank line before the bind", "Mod+T",
       "    // \u2550\u2550\u2550 Apps \u2550\u2550\u2550\n\n    Mod+T { spawn \"foot\"; }\n",
       "    // \u2550\u2550\u2550 Apps \u2550\u2550\u2550\n\n    // Mod+T { spawn \"foot\"; }\n"},
      {"a bind above is no description", "Mod+T",
       "    Mod+Q { close-window; }\n\n    Mod+T { spawn \"foot\"; }\n",
       "    Mod+Q { close-window; }\n\n    // Mod+T { spawn \"foot\"; }\n"},
      {"several lines, blank ones inside kept blank", "Mod+X",
       "\t// Two programs\n\tMod+X {\n\t\tspawn \"a\";\n\n\t\tspawn \"b\";\n\t}\n\tMod+Y { spawn \"y\"; }\n",
       "\t// // Two programs\n\t// Mod+X {\n\t\t// spawn \"a\";\n\n\t\t// spawn \"b\";\n\t// }\n"
       "\tMod+Y { spawn \"y\"; }\n"},
      {"the first of two, not a longer combination", "Mod+T",
       "    Mod+Tab { focus-window-previous; }\n    Mod+T repeat=false { spawn \"foot\"; }\n"
       "    Mod+T { spawn \"kitty\"; }\n",
       "    Mod+Tab { focus-window-previous; }\n    // Mod+T repeat=false { spawn \"foot\"; }\n"
       "    Mod+T { spawn \"kitty\"; }\n"},
      {"past a commented bind of the same combination", "Mod+T",
       "    // Mod+T { spawn \"old\"; }\n    Mod+T { spawn \"foot\"; }\n",
       "    // // Mod+T { spawn \"old\"; }\n    // Mod+T { spawn \"foot\"; }\n"},
      {"the bind on the block's first line", "Mod+T", "Mod+T { spawn \"foot\"; }\n",
       "// Mod+T { spawn \"foot\"; }\n"},
  };
  // True places the binds in their own file next to the sample configuration, false makes them the
  // whole of config.kdl, so the lookup of the binds file is tried both ways.
  for (const bool config_d : {true, false}) {
    for (const Case& c : cases) {
      // A fresh Editor for each case, because a run rewrites the file it works on.
      Editor e;
      if (config_d) {
        e.sample();
        write_file(e.dir / "config.d/70-binds.kdl", binds(c.body));
      } else {
        e.alone(binds(c.body));
      }
      // The command writes once niri accepts the text, so the fake niri has to be in place before
      // the run. With no answer scripted it lets the write through.
      e.box.fake("niri");
      const std::string file = e.at(config_d ? "config.d/70-binds.kdl" : "config.kdl");
      // The extra word must change nothing in the result.
      const Printed p = cli({"remove-bind", c.combo, "ignored"});
      EXPECT_EQ(p.status, 0) << c.what << ": " << p.out << p.err;
      EXPECT_EQ(p.out, success(file)) << c.what;
      EXPECT_EQ(read_file(file), binds(c.after)) << c.what << (config_d ? " (config.d)" : " (config.kdl)");
    }
  }
}

// Covers the requests turned down before the write and, in the last block, a text that niri itself
// rejects. Where there is a binds file, its bytes must be the same afterwards.
TEST(RemoveBind, FailuresLeaveTheFileAlone) {
  // Mod+T occurs here just as a comment, and Mod+Tab begins with the same characters, so the body
  // catches both a match on a commented line and a match on a mere prefix.
  const std::string body = "    // Mod+T { spawn \"foot\"; }\n    Mod+Tab { focus-window-previous; }\n";
  struct Case {
    const char* what;
    std::vector<std::string> words;
    // The loop reads this without a check, so a row has to hold a text; the case with no binds
    // file has its own block below.
    std::optional<std::string> file;  // the binds file; none: there is none
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no combination", {"remove-bind"}, binds(body), "{\"error\": \"Usage: remove-bind KEY_COMBO\"}\n"},
      {"only commented out", {"remove-bind", "Mod+T"}, binds(body),
       "{\"error\": \"Active bind not found: Mod+T\"}\n"},
      {"unknown", {"remove-bind", "Mod+Shift+Z"}, binds(body),
       "{\"error\": \"Active bind not found: Mod+Shift+Z\"}\n"},
      {"no binds block", {"remove-bind", "Mod+T"}, "input {\n}\n",
       "{\"error\": \"No binds { } block found in file\"}\n"},
  };
  for (const Case& c : cases) {
    Editor e;
    e.sample();
    const fs::path file = e.dir / "config.d/70-binds.kdl";
    write_file(file, *c.file);
    auto niri = e.box.fake("niri");
    const Printed p = cli(c.words);
    EXPECT_EQ(p.status, 1) << c.what;
    EXPECT_EQ(p.out, c.out) << c.what;
    EXPECT_EQ(read_file(file), *c.file) << c.what;
    // niri must not even be asked, since these requests end before there is a new text to judge.
    EXPECT_TRUE(niri.calls().empty()) << c.what;
  }
  {
    // Without `sample()` there is no binds file, and the message names the config.d path as the
    // one that was expected.
    Editor e;
    const Printed p = cli({"remove-bind", "Mod+T"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "{\"error\": \"Binds file not found: " + e.at("config.d/70-binds.kdl").string() + "\"}\n");
  }
  {
    Editor e;
    e.sample();
    const fs::path file = e.dir / "config.d/70-binds.kdl";
    write_file(file, binds("    Mod+T { spawn \"foot\"; }\n"));
    // niri exits with status 1 and a two-line message; the printed error is the `no binds` of the
    // second line, without the marks in front of it.
    e.box.fake("niri").answer(
        {.exit_code = 1,
         .err = "Error: \xc3\x97 error loading config\n  \xe2\x95\xb0\xe2\x94\x80\xe2\x96\xb6 no binds\n",
         .scripted = true});
    const Printed p = cli({"remove-bind", "Mod+T"});
    EXPECT_EQ(p.status, 1);
    // Compares just the start of the document and leaves the wording of `detail` open.
    EXPECT_TRUE(p.out.starts_with("{\"success\": false, \"error\": \"no binds\", \"detail\": ")) << p.out;
    EXPECT_EQ(read_file(file), binds("    Mod+T { spawn \"foot\"; }\n"));
  }
}

}  // namespace
}  // namespace accel::niriconfig
