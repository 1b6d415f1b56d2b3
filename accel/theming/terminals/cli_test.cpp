/*
 * Drives run_cli() in this process with a sandboxed home and checks the exit status, both output
 * streams and which theme files appear. The fixture places three small inputs at the default
 * paths, so a test may pass no path options at all. One table fixes the outcome of each option
 * form, a second test compares the error texts with Python's argparse, and the last covers missing
 * inputs and a target that cannot be written.
 */
#include "accel/theming/terminals/cli.h"

#include <gtest/gtest.h>

#include "accel/theming/terminals/test_support.h"
#include "tests/testkit/python.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

struct Cli : Home {
  // The same directory that the command falls back to below the home directory. It is set before
  // the constructor body, which writes the inputs there.
  fs::path gen = box.state / "quickshell/user/generated";
  Cli() {
    testkit::write_file(gen / "material_colors.scss", "$primary: #112233;\n");
    testkit::write_file(gen / "palette.json", R"({"primary":"#445566"})");
    testkit::write_file(gen / "terminal.json", R"({"term0":"#101010"})");
  }
  struct Out {
    int status;
    std::string out, err;
  };
  // Captures both streams around a single call. The pyrt output state is reset afterwards because
  // the next run shares this process.
  Out run(const std::vector<std::string>& args) {
    Out o;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    o.status = run_cli(args);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    pyrt::stdout_reset();
    return o;
  }
  // The targets whose generated file is there.
  std::string written() const {
    static const std::pair<const char*, const char*> kFiles[] = {
        {"kitty", ".config/kitty/theme.conf"},
        {"alacritty", ".config/alacritty/colors.toml"},
        {"foot", ".config/foot/nexil-colors.ini"},
        {"wezterm", ".config/wezterm/colors.lua"},
        {"ghostty", ".config/ghostty/themes/vl-auto"},
        {"konsole", ".local/share/konsole/vl-auto.colorscheme"},
        {"starship", ".config/starship/vl-palette.toml"},
        {"omp", ".config/oh-my-posh/vl-auto.json"},
        {"btop", ".config/btop/themes/vl-auto.theme"},
        {"lazygit", ".config/lazygit/vl-theme.yml"},
        {"yazi", ".config/yazi/flavors/vl-auto.yazi/flavor.toml"},
        {"fuzzel", ".config/fuzzel/fuzzel_theme.ini"},
    };
    std::string s;
    for (const auto& [name, file] : kFiles)
      if (fs::exists(path(file))) s += std::string(s.empty() ? "" : " ") + name;
    return s;
  }
};

// Written out by hand instead of being built from the command's list, so a changed name or order
// there shows up as a failure here.
const std::string kChoices =
    "(choose from 'kitty', 'alacritty', 'foot', 'wezterm', 'ghostty', 'konsole', 'starship', 'omp', 'btop', "
    "'lazygit', 'yazi', 'fuzzel', 'all')";
const std::string kUnrecognized = " (VSCode and Zed themes come from vscode-themegen and zed-themegen)";

TEST(TerminalsCommand, TheOptionTable) {
  struct Case {
    std::vector<std::string> args;
    std::string error;    // after "nexil-accel terminals: error: ", "" for success
    std::string written;  // for success
  };
  // A few rows worth tracing: in "--terminals --scss x" the second option ends the list at once,
  // leaving it empty. "--terminals=" is different, as it supplies one empty name, which is an
  // invalid choice. "--foo=bar" is reported as "--foo", without its value. "--ter" is refused
  // because options cannot be shortened.
  const std::vector<Case> cases = {
      {{"--terminals=kitty", "foot"}, "", "kitty foot"},
      {{"--terminals"}, "argument --terminals: expected at least one argument", ""},
      {{"--terminals", "--scss", "x"}, "argument --terminals: expected at least one argument", ""},
      {{"--terminals", "Kitty"}, "argument --terminals: invalid choice: 'Kitty' " + kChoices, ""},
      {{"--terminals", ""}, "argument --terminals: invalid choice: '' " + kChoices, ""},
      {{"--terminals="}, "argument --terminals: invalid choice: '' " + kChoices, ""},
      {{"--scss"}, "argument --scss: expected one argument", ""},
      {{"--scss", "--colors", "x"}, "argument --scss: expected one argument", ""},
      {{"--help"}, "unrecognized arguments: --help" + kUnrecognized, ""},
      {{"-h"}, "unrecognized arguments: -h" + kUnrecognized, ""},
      {{"kitty"}, "unrecognized arguments: kitty" + kUnrecognized, ""},
      {{"--ter", "kitty"}, "unrecognized arguments: --ter" + kUnrecognized, ""},
      {{"--terminals", "kitty", "-x"}, "unrecognized arguments: -x" + kUnrecognized, ""},
      {{"--foo=bar"}, "unrecognized arguments: --foo" + kUnrecognized, ""},
      {{"--terminals", "fuzzel", "kitty", "kitty"}, "", "kitty fuzzel"},
      {{"--terminals", "all", "kitty"}, "",
       "kitty alacritty foot wezterm ghostty konsole starship omp btop lazygit yazi fuzzel"},
      {{"--terminals", "kitty", "--terminals", "konsole"}, "", "konsole"},
      {{"--scss=", "--terminals", "foot"}, "", "foot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new home for each row, as files left by an earlier one would show up in written().
    Cli cli;
    auto r = cli.run(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(cli.written(), c.written);
    } else {
      // Status 2 marks a usage error and sets it apart from the 1 of a failed run.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "nexil-accel terminals: error: " + c.error + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(cli.written(), "");
      // The options are parsed before the lock is taken, so a usage error must not leave a lock
      // file behind.
      EXPECT_FALSE(fs::exists(cli.gen / ".terminal-theme.lock")) << "nothing touched";
    }
  }
}

TEST(TerminalsCommand, SharedTextsAreArgparses) {
  // Leaves out unrecognized arguments, because the command adds its own hint to that message and
  // so departs from argparse there.
  const std::vector<std::vector<std::string>> failing = {
      {"--terminals"}, {"--terminals", "--scss", "x"}, {"--terminals", "Kitty"}, {"--terminals", ""},
      {"--terminals="}, {"--scss"},  {"--scss", "--colors", "x"}, {"--colors", "-x"},
  };
  std::string input;
  for (const auto& args : failing) {
    std::string line;
    // Arguments are sent as hex with a space between them. An empty one has no hex digits, so it
    // is marked "-", which the script strips off again; the mark keeps it visible in the line.
    for (const auto& a : args) line += (line.empty() ? "" : " ") + testkit::hex(a) + (a.empty() ? "-" : "");
    input += line + "\n";
  }
  // The parser's error() is replaced so that it raises the bare message, without the usage text.
  // Shortened options are turned off to match the command.
  auto theirs = testkit::split_lines(testkit::python(R"PY(
import argparse, sys
names = ['kitty', 'alacritty', 'foot', 'wezterm', 'ghostty', 'konsole', 'starship', 'omp', 'btop', 'lazygit', 'yazi', 'fuzzel', 'all']
class P(argparse.ArgumentParser):
    def error(self, message):
        raise SystemExit(message)
for line in sys.stdin.read().split("\n")[:-1]:
    args = [bytes.fromhex(x.rstrip("-")).decode() for x in line.split(" ")]
    p = P(prog="x", allow_abbrev=False)
    for o in ("--scss", "--colors", "--terminal-json"):
        p.add_argument(o)
    p.add_argument("--terminals", nargs="+", choices=names)
    try:
        p.parse_args(args)
        print("parsed")
    except SystemExit as e:
        print(e.code)
)PY",
                                                     input));
  // Each failing row must have produced one line, or the texts would be compared with the wrong
  // arguments.
  ASSERT_EQ(theirs.size(), failing.size());
  for (std::size_t i = 0; i < failing.size(); ++i) {
    Cli cli;
    auto r = cli.run(failing[i]);
    EXPECT_EQ(r.err, "nexil-accel terminals: error: " + theirs[i] + "\n") << testing::PrintToString(failing[i]);
  }
}

TEST(TerminalsCommand, Outcomes) {
  {
    Cli cli;
    std::string scss = (cli.gen / "material_colors.scss").string();
    // The scss file is required: without it the run stops with a plain message, before any target
    // is written.
    fs::remove(scss);
    auto r = cli.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not find " + scss + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cli.written(), "");
  }
  {
    Cli cli;
    // A plain file stands where the wezterm directory belongs, so creating that directory fails.
    // The three targets handled before it keep their files and their lines on stdout, and those
    // after it are not reached.
    cli.write(".config/wezterm", "a file");
    auto r = cli.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "✓ Generated Kitty config and auto-integrated\n"
              "✓ Generated Alacritty config and created new config file\n"
              "✓ Generated Foot config and auto-integrated\n");
    EXPECT_EQ(r.err, "Traceback (most recent call last):\n  (nexil-accel)\nFileExistsError: [Errno 17] File exists: '" +
                         cli.path(".config/wezterm").string() + "'\n");
    EXPECT_EQ(cli.written(), "kitty alacritty foot");
  }
  {
    Cli cli;
    std::string palette = (cli.gen / "palette.json").string();
    // The palette is optional. Both targets warn about it separately on stdout, still write their
    // themes, and the status stays 0.
    fs::remove(palette);
    auto r = cli.run({"--terminals", "omp", "btop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Warning: " + palette + " not found, oh-my-posh theme may be incomplete\n"
              "✓ Generated oh-my-posh theme\n"
              "Warning: " + palette + " not found, btop theme may be incomplete\n"
              "✓ Generated btop theme and created btop.conf\n");
  }
}

}  // namespace
}  // namespace accel::terminals
