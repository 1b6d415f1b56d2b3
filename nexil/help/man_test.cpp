/*
 * Checks the roff manual page at three levels: the escaping of single texts, the exact bytes of a
 * page built from a small hand-made tree, and the reaction of the installed formatters to whole
 * pages. The hand-made tree serves both the byte comparison and the formatter run, which also
 * takes the real command tree with and without a registry.
 */
#include "nexil/help/man.h"

#include <gtest/gtest.h>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::help {
namespace {

namespace fs = std::filesystem;

// A character outside ASCII comes out by code point: the bytes e2 80 94 decode to 0x2014 and give
// \[u2014]. Bytes that form no character give one uFFFD each, so ff and a c3 without its
// continuation byte make two. A tab and the 7f byte each become one blank.
TEST(Man, Escapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"--flag -x", "\\-\\-flag \\-x"},
      {"a\\b", "a\\eb"},
      {"\xe2\x80\x94 \xe2\x98\x83", "\\[u2014] \\[u2603]"},
      {"\xf0\x9f\x98\x80", "\\[u1F600]"},
      {"bad \xff\xc3 end", "bad \\[uFFFD]\\[uFFFD] end"},
      {"\xed\xa0\x80", "\\[uFFFD]\\[uFFFD]\\[uFFFD]"},  // a surrogate is no character
      {"tab\there\x7f", "tab here "},
  };
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.in), c.out) << c.in;
}

// The long text and the example hold lines that roff would read as requests. Group `none` has no
// members and must leave no heading; `secret` hangs under `go` and under the root, so hiding is
// checked at two depths.
HelpNode tree() {
  HelpNode root;
  root.use = "tool";
  root.shortText = "Does things";
  root.longText = ".Leading dot\n'leading quote";
  root.example = "tool go\n.dot";
  root.groups = {{"g", "First"}, {"none", "Nobody"}};
  HelpNode go;
  go.use = "go <where>";
  go.shortText = "Go somewhere";
  go.group = "g";
  go.flags = {{"fast", 'f', "Quickly", false}, {"to", 0, "Where to", true}};
  HelpNode deeper;
  deeper.use = "deeper";
  deeper.shortText = "Further down";
  go.children.push_back(deeper);
  HelpNode secret = deeper;
  secret.use = "secret";
  secret.hidden = true;
  go.children.push_back(secret);
  root.children.push_back(go);
  root.children.push_back(secret);
  HelpNode loose;
  loose.use = "loose";
  loose.shortText = "Belongs nowhere";
  loose.aliases = {"l"};
  root.children.push_back(loose);
  return root;
}

TEST(Man, PageLayout) {
  // The quotes in the version stand inside a quoted .TH argument and would end it early unless
  // written as \(dq. The flags of `go` sit between .RS and .RE, while `deeper` follows as an entry
  // of its own under its full path.
  EXPECT_EQ(manPage(tree(), "1.2-rc \"x\""),
            ".TH TOOL 1 \"\" \"tool 1.2\\-rc \\(dqx\\(dq\" \"User Commands\"\n"
            ".SH NAME\n"
            "tool \\- Does things\n"
            ".SH SYNOPSIS\n"
            "\\fBtool\\fR [\\fIcommand\\fR] [\\fI\\-\\-flags\\fR]\n"
            ".SH DESCRIPTION\n"
            "\\&.Leading dot\n"
            ".br\n"
            "\\&'leading quote\n"
            ".SH OPTIONS\n"
            ".TP\n"
            "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
            "Help for tool\n"
            ".SH COMMANDS\n"
            ".SS\n"
            "First\n"
            ".TP\n"
            "\\fBtool go\\fR \\fI<where>\\fR\n"
            "Go somewhere\n"
            ".RS\n"
            ".TP\n"
            "\\fB\\-f\\fR, \\fB\\-\\-fast\\fR\n"
            "Quickly\n"
            ".TP\n"
            "\\fB\\-\\-to\\fR \\fIstring\\fR\n"
            "Where to\n"
            ".RE\n"
            ".TP\n"
            "\\fBtool go deeper\\fR\n"
            "Further down\n"
            ".SS\n"
            "Additional commands\n"
            ".TP\n"
            "\\fBtool loose\\fR\n"
            "Belongs nowhere\n"
            ".br\n"
            "Also: l\n"
            ".SH EXAMPLES\n"
            ".RS\n"
            ".nf\n"
            "tool go\n"
            "\\&.dot\n"
            ".fi\n"
            ".RE\n");
}

// What the formatters say about the page on standard error.
std::string complaints(const fs::path& page, const testkit::Sandbox& box, std::vector<std::string> argv,
                       std::vector<std::string> extraEnv = {}) {
  std::vector<std::string> env = {"HOME=" + box.home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  argv.push_back(page.string());
  auto path = base::proc::LookPath(argv[0], "/usr/bin:/bin");
  // A missing formatter gives a text too, so the caller's comparison with "" fails instead of
  // passing unnoticed.
  if (!path) return "no " + argv[0];
  base::proc::Result r = base::proc::Run({.path = *path,
                              .argv = argv,
                              .env = env,
                              .in = base::proc::Input::Null,
                              .out = base::proc::Output::Discard,
                              .timeout = std::chrono::seconds(30)});
  if (!r.exited || r.code != 0) return "status " + std::to_string(r.code) + ": " + r.err;
  return r.err;
}

TEST(Man, FormattersAcceptThePage) {
  testkit::Sandbox box;
  auto reg = ipc::Load(testkit::fixture("help_ipc.json").string());
  ASSERT_TRUE(reg.has_value());
  for (const HelpNode& root : {tree(), helpTree(nullptr), helpTree(&*reg)}) {
    fs::path page = box.root / "page.1";
    testkit::write_file(page, manPage(root, "0.1 (abc)"));
    // -ww turns on all of groff's warnings and -z drops the formatted output, which leaves the
    // complaints alone.
    EXPECT_EQ(complaints(page, box, {"groff", "-ww", "-man", "-z"}), "");
    EXPECT_EQ(complaints(page, box, {"man", "-l"}, {"MANWIDTH=80"}), "");
  }
}

}  // namespace
}  // namespace nexil::help
