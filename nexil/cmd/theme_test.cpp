/*
 * Runs runTheme and themeRoot on a payload built in a sandbox and compares the status and both
 * output streams with the texts expected. SetUp points the environment at that payload and at a
 * dispatcher script; a test then calls run, which captures what the command prints. The option
 * errors are compared with what Python's argparse says to the same words, so that test needs a
 * Python to run. Several tests take files away between calls, so their steps build on one another
 * and can't be reordered.
 */
#include "nexil/cmd/theme.h"

#include <gtest/gtest.h>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The two streams are kept apart because the tests also check which one a message goes to.
struct Ran {
  int status;
  std::string out, err;
};

// Expected alone on standard output with status 0 when help is asked for, and on standard error
// with status 2 in front of an option error, whose text the tests append to it.
constexpr const char* kUsage =
    "usage: nexil theme list-targets [--json]\n"
    "       nexil theme inspect <id> [--json]\n"
    "       nexil theme doctor [id] [--json]\n"
    "       nexil theme apply <target-id ...|all>\n"
    "       nexil theme scaffold <id> [--label TEXT] [--description TEXT] [--category NAME] [--inputs FILE...]\n"
    "                          [--module FILE] [--index N] [--config-key KEY]\n"
    "   any of them: [--targets-dir DIR] [--modules-dir DIR] [--config FILE]\n";

// Expected on standard error although the status is 0, both without words and when -h or --help
// comes first.
constexpr const char* kSummary =
    "Usage: nexil theme <command> [args...]\n"
    "\n"
    "Commands:\n"
    "  list-targets          List declared theming targets\n"
    "  inspect <id>          Show manifest, module, and resolved input info for a target\n"
    "  doctor [id]           Validate all targets, or a specific one\n"
    "  scaffold <id>         Create a new target manifest and module stub\n"
    "  apply <ids...|all>    Apply one or more theming targets\n";

// An installed payload (shell.qml, an executable setup, its launcher) with
// two targets of its own and one of a shell module, found through
// NEXIL_BASH_LAUNCHER; the accelerator a script that records its
// dispatcher's arguments and ends as told.
class ThemeCommand : public testing::Test {
 protected:
  // The sandbox's variables are set first, so the ones set by name after them win where both give
  // a value.
  void SetUp() override {
    for (const auto& [k, v] : box_.env) env_.set(k.c_str(), v.c_str());
    env_.set("NEXIL_BASH_LAUNCHER", (shell_ / "scripts/nexil").c_str());
    env_.set("NEXIL_ACCEL", (box_.root / "accel").c_str());
    env_.set("NEXIL_SETUP_DIR", "");
    payload(shell_);
    // Of kitty's two inputs only a.json gets written, and the config sets apps.kitty to false, so
    // doctor has two warnings and no problem to report for it.
    testkit::write_file(colors_ / "targets/kitty.json",
                        R"({"id": "kitty", "label": "Kitty", "category": "terminal", "module": "10-kitty.sh",
                            "inputs": ["a.json", "b.json"], "configKey": "apps.kitty"})");
    testkit::write_file(colors_ / "modules/10-kitty.sh", "", fs::perms(0755));
    // A manifest without an id, with a number for its module and a bare string for its inputs; the
    // tests expect it to be listed all the same, with x.json as its one input.
    testkit::write_file(shell_ / "modules/extra/colors/targets/nameless.json", R"({"module": 5, "inputs": "x.json"})");
    testkit::write_file(box_.state / "quickshell/user/generated/a.json", "{}");
    testkit::write_file(box_.config / "nexil/config.json", R"({"apps": {"kitty": false}})");
    accel(0);
  }

  // Takes the root as a parameter because the themeRoot test builds a second whole payload beside
  // the fixture's own.
  static void payload(const fs::path& root) {
    testkit::write_file(root / "shell.qml", "");
    testkit::write_file(root / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(root / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directories(root / "defaults/colors/targets");
    fs::create_directories(root / "defaults/colors/modules");
  }

  // `how`: an exit status, or "kill" to end by a signal.
  void accel(int exit, bool kill = false) {
    // The capability probe is answered and app-target-native is refused before anything is
    // recorded, so neither can overwrite the arguments of the real dispatch. Those are written one
    // to a line, which lets the apply test read them back by splitting lines.
    testkit::write_file(box_.root / "accel",
                        "#!/bin/sh\n[ \"$1 $2\" = 'apply-targets-native --capability' ] && { echo "
                        "apply-targets-native-v1; exit 0; }\n"
                        "[ \"$1\" = app-target-native ] && exit 2\nprintf '%s\\n' \"$@\" > '" +
                            (box_.root / "dispatched").string() + "'\necho applying\n" +
                            (kill ? "kill -9 $$\n" : "exit " + std::to_string(exit) + "\n"),
                        fs::perms(0755));
  }

  // The capture works on the file descriptors, so the output of the dispatcher, a child process,
  // is caught as well. Both captures have to be ended before the next run, as googletest allows
  // one at a time for each stream.
  Ran run(const V& args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runTheme(args);
    std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
  }

  // Members are initialised in the order of declaration: box_ has to precede shell_, which reads
  // its root, and shell_ has to precede colors_.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path shell_ = box_.root / "shell";
  fs::path colors_ = shell_ / "defaults/colors";
};

// The order of the words counts: --help before --bogus prints the usage with status 0, while
// --bogus before -h is an error with status 2. An unknown action is reported even when -h follows
// it. The word -5 counts as a value, so inspect looks it up as a target instead of refusing it as
// an option.
TEST_F(ThemeCommand, SummariesUsagesAndActions) {
  const std::string applyUsage = "usage: nexil theme apply <target-id ...|all>\n";
  struct Case {
    V args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 0, "", kSummary},
      {{"-h"}, 0, "", kSummary},
      {{"--help", "list-targets"}, 0, "", kSummary},
      {{"apply"}, 1, "", "nexil theme: " + applyUsage},
      {{"apply", "-h"}, 0, applyUsage, ""},
      {{"apply", "--help"}, 0, applyUsage, ""},
      {{"inspect"}, 1, "", "Usage: nexil theme inspect <target-id>\n"},
      {{"scaffold"}, 1, "", "Usage: nexil theme scaffold <target-id>\n"},
      {{"inspect", "--json"}, 1, "inspect requires a target id\n", ""},
      {{"inspect", "nope"}, 1, "Unknown target: nope\n", ""},
      {{"doctor", "nope"}, 1, "Unknown target: nope\n", ""},
      {{"inspect", "-5"}, 1, "Unknown target: -5\n", ""},
      {{"frob"}, 1, "", "Unknown theme action: frob\n"},
      {{"frob", "-h"}, 1, "", "Unknown theme action: frob\n"},
      {{"list-targets", "-h"}, 0, kUsage, ""},
      {{"doctor", "x", "--help", "--bogus"}, 0, kUsage, ""},
      {{"doctor", "--bogus", "-h"}, 2, "", std::string(kUsage) + "nexil theme: unrecognized arguments: --bogus\n"},
      {{"inspect", "a", "b"}, 2, "", std::string(kUsage) + "nexil theme: unrecognized arguments: b\n"},
      {{"scaffold", "x", "--index"}, 2, "", std::string(kUsage) + "nexil theme: argument --index: expected one argument\n"},
  };
  // One payload serves the whole table, since none of these calls gets as far as changing it.
  for (const Case& c : cases) {
    const Ran r = run(c.args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// The option errors' texts are argparse's own, after "error: ".
TEST_F(ThemeCommand, OptionErrorsAsArgparseWordsThem) {
  // Each case is one argparse refuses. --mod could be --modules-dir or --module and --con could be
  // --config or --config-key, so both are ambiguous, while --module and --config are exact names
  // that only lack their value. --j=1 does resolve to --json, but gives a value to an option that
  // takes none.
  const std::vector<V> cases = {
      {"--j=1"},          {"--json="},          {"--mod", "x"},        {"--con", "x"},       {"--module"},
      {"--config"},       {"--label", "--json"}, {"--index", "x"},     {"--index", "1.5"},   {"--index="},
      {"--index", "--json"}, {"a", "b"},        {"a", "b", "-5", "c"}, {"--bogus"},          {"-x"},
      {"--index", "7", "x", "--", "y"},
  };
  // A case travels as one line of words in hex, each with an x in front, so a word may hold spaces
  // or be empty without upsetting the split on blanks. The case a, b goes out as "x61 x62", and
  // the script drops the x before decoding.
  std::string input;
  for (const V& c : cases) {
    std::string line;
    for (const std::string& a : c) line += (line.empty() ? "x" : " x") + testkit::hex(a);
    input += line + "\n";
  }
  // The parser's error method prints the bare message and exits, and the loop catches that exit,
  // so each case yields one line. A case argparse accepted would yield "parsed", which keeps the
  // lines in step and fails the comparison below.
  const V want = testkit::split_lines(testkit::python(R"(
import argparse, sys
class Parser(argparse.ArgumentParser):
    def error(self, message):
        print(message)
        sys.exit(0)
for line in sys.stdin.read().split("\n")[:-1]:
    args = [bytes.fromhex(w[1:]).decode() for w in line.split(" ")]
    p = Parser(prog="nexil theme", add_help=False)
    p.add_argument("id", nargs="?")
    for name in ["--targets-dir", "--config", "--modules-dir", "--module", "--label", "--description",
                 "--category", "--config-key"]:
        p.add_argument(name)
    p.add_argument("--index", type=int, default=70)
    p.add_argument("--inputs", nargs="+")
    p.add_argument("--json", action="store_true")
    try:
        p.parse_args(args)
        print("parsed")
    except SystemExit:
        pass
)",
                                                      input));
  // Has to hold before want[i] is read; the assertion ends the test if Python printed too few or
  // too many lines.
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // doctor takes an optional id, as the script's parser does with nargs="?", so a second plain
    // word is one too many for both.
    V args = {"doctor"};
    args.insert(args.end(), cases[i].begin(), cases[i].end());
    const Ran r = run(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kUsage) + "nexil theme: " + want[i] + "\n") << testing::PrintToString(args);
  }
}

// The calls share one payload that shrinks on the way: first kitty's module goes, then the whole
// modules directory of the shell.
TEST_F(ThemeCommand, ListingsInTextAndJson) {
  // The columns are id, label, category, module and inputs, divided by tabs. A missing id shows as
  // <missing> in this listing but as None in doctor's.
  Ran r = run({"list-targets"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kitty\tKitty\tterminal\t10-kitty.sh\ta.json, b.json\n<missing>\t\t\t\tx.json\n");
  // The status is 1 because of the nameless target's problem; kitty's warnings alone would leave
  // it at 0.
  r = run({"doctor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "warn\tkitty\tKitty\n"
            "  warning: missing generated inputs: b.json\n"
            "  warning: config gate disabled: apps.kitty=false\n"
            "error\tNone\t\n"
            "  problem: module file is missing\n"
            "  warning: missing generated inputs: x.json\n");
  // --js is --json; the manifests as loaded.
  r = run({"list-targets", "--js"});
  EXPECT_EQ(r.status, 0);
  // The array is checked at both ends and at one path between: kitty opens it and the shell
  // module's target closes it, the same order as in the text listing.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"id\": \"kitty\",\n")) << r.out;
  EXPECT_NE(r.out.find("\"manifestPath\": \"" + (colors_ / "targets/kitty.json").string() + "\""), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("    \"manifestPath\": \"" +
                              (shell_ / "modules/extra/colors/targets/nameless.json").string() + "\"\n  }\n]\n"));
  // doctor of one target is JSON, 1 on an error; another config, none.
  r = run({"doctor", "--config=", "kitty"});
  // With this config the gate warning is gone and configValue is null. The missing input remains a
  // warning, which keeps the status at 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("  \"status\": \"warn\",\n  \"problems\": [],\n  \"warnings\": [\n"
                              "    \"missing generated inputs: b.json\"\n  ],\n  \"configValue\": null\n}\n"))
      << r.out;
  // Without its module file kitty goes from a warning to an error, so doctor returns 1. inspect
  // only reports the fact as moduleExists false and still returns 0.
  fs::remove(colors_ / "modules/10-kitty.sh");
  r = run({"doctor", "kitty", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"problems\": [\n    \"module file is missing\"\n  ],"), std::string::npos) << r.out;
  r = run({"inspect", "kitty"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"modulePath\": \"" + (colors_ / "modules/10-kitty.sh").string() + "\",\n  \"moduleExists\": false"),
            std::string::npos)
      << r.out;

  // Directories of one's own, cleaned; none there at all.
  const std::string empty = (box_.root / "empty").string();
  // nameless.json lies under modules, outside the directory that --targets-dir replaces, so it has
  // to go before a listing can come out empty.
  fs::remove_all(shell_ / "modules");
  // This directory is never created, so the calls also show that a missing targets directory
  // counts as one without targets and not as a failure.
  r = run({"list-targets", "--targets-dir", empty + "//"});
  EXPECT_EQ(r.out, "No theming targets found\n");
  r = run({"doctor", "--json", "--targets-dir=" + empty});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
  r = run({"list-targets", "--json", "--targets-dir=" + empty});
  EXPECT_EQ(r.out, "[]\n");
}

// Every case scaffolds the id foo; the table gives the options and the two files expected from
// them.
TEST_F(ThemeCommand, ScaffoldOptions) {
  // The index becomes the module's prefix, padded to two digits: " 7 " gives 07-foo.sh, no --index
  // gives 70-foo.sh, and -5 gives -5-foo.sh. A second --inputs replaces the first, so z.json must
  // not show up in the manifest. {root} becomes the sandbox's root, and the paths come out
  // cleaned, {root}/m/./x/ as m/x.
  struct Case {
    V args;
    std::string manifest, module;
  } cases[] = {
      {{"--index", " 7 "}, "targets/foo.json", "modules/07-foo.sh"},
      {{"--inputs", "a.json", "b.json", "--label", "Foo Bar"}, "targets/foo.json", "modules/70-foo.sh"},
      {{"--inputs=a.json", "b.json"}, "targets/foo.json", "modules/70-foo.sh"},
      {{"--inputs", "z.json", "--inputs", "a.json", "b.json", "--label=Foo Bar"}, "targets/foo.json", "modules/70-foo.sh"},
      {{"--modules-dir", "{root}/m/./x/", "--targets-dir={root}/t//", "--index", "-5"}, "t/foo.json", "m/x/-5-foo.sh"},
  };
  for (const Case& c : cases) {
    // The same id is used each time, so what the previous case created is cleared first; the files
    // found afterwards are then this case's own.
    fs::remove_all(box_.root / "t");
    fs::remove_all(box_.root / "m");
    fs::remove_all(colors_ / "targets/foo.json");
    for (const auto& e : fs::directory_iterator(colors_ / "modules")) fs::remove(e.path());
    V args = {"scaffold", "foo"};
    for (std::string a : c.args) {
      // The 6 is the length of "{root}". One replacement for each word is enough, as no word in
      // the table holds it twice.
      if (auto at = a.find("{root}"); at != std::string::npos) a.replace(at, 6, box_.root.string());
      args.push_back(a);
    }
    const Ran r = run(args);
    // The case with its own directories writes below the sandbox's root, the others below the
    // payload's colour directory.
    const fs::path base = c.manifest.starts_with("t/") ? box_.root : colors_;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "created manifest: " + (base / c.manifest).string() + "\ncreated module:   " +
                         (base / c.module).string() + "\n");
    const std::string manifest = testkit::read_file(base / c.manifest);
    // What to expect is read off the words themselves. With "Foo Bar" among them the label was
    // given, otherwise it is the id capitalised, Foo. With "a.json" among them the inputs were
    // given, otherwise the two palette files are the default.
    const bool named = testing::PrintToString(c.args).find("Foo Bar") != std::string::npos;
    const bool given = testing::PrintToString(c.args).find("a.json") != std::string::npos;
    EXPECT_NE(manifest.find(given ? "\"inputs\": [\n    \"a.json\",\n    \"b.json\"\n  ]"
                                  : "\"inputs\": [\n    \"app-palette.json\",\n    \"palette.json\"\n  ]"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(named ? "\"label\": \"Foo Bar\"" : "\"label\": \"Foo\""), std::string::npos);
    // No case gives a description, so the default one is checked, which has to carry the label as
    // well.
    EXPECT_NE(manifest.find(named ? "palette to Foo Bar.\"" : "palette to Foo.\""), std::string::npos);
    EXPECT_NE(manifest.find("\"category\": \"custom\""), std::string::npos);
    EXPECT_NE(manifest.find("\"configKey\": \"appearance.wallpaperTheming.enableAppsAndShell\""), std::string::npos);
  }
  // An id with a dash after -- reaches the scaffold, which refuses it.
  const Ran r = run({"scaffold", "--", "-x"});
  // Status 1 with the text on standard output marks a refusal by the scaffold; an option error
  // would be 2 with the usage on standard error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "target id must match [a-z0-9][a-z0-9-]*\n");
}

// The words after apply reach the dispatcher unread, even --json and --index=x. A -h followed by
// other words is passed on too, whereas -h alone prints the usage, as the first test expects.
TEST_F(ThemeCommand, ApplyRunsTheDispatcherWithEveryWord) {
  struct Case {
    V ids;
    int exit;
    bool kill;
    int status;
  } cases[] = {
      {{"all"}, 0, false, 0},
      {{"--json"}, 0, false, 0},
      {{"-h", "kitty", "--index=x"}, 0, false, 0},
      {{"kitty"}, 3, false, 3},
      {{"kitty"}, 0, true, -1},
  };
  for (const Case& c : cases) {
    accel(c.exit, c.kill);
    // Without this a dispatcher that never ran could pass on the record left by the case before.
    fs::remove(box_.root / "dispatched");
    V args = {"apply"};
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    const Ran r = run(args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.ids);
    // This line is printed by the dispatcher script, so its output has to reach the command's own
    // standard output.
    EXPECT_EQ(r.out, "applying\n");
    EXPECT_EQ(r.err, "");
    // The dispatcher is given its subcommand, then the colour directory, then the ids in the order
    // they were typed.
    V want = {"apply-targets-native", colors_.string()};
    want.insert(want.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(testkit::split_lines(testkit::read_file(box_.root / "dispatched")), want);
  }
  // No dispatcher at all.
  testkit::write_file(box_.root / "accel", "#!/bin/sh\nexit 1\n", fs::perms(0755));
  // The script now fails the capability probe too. The message tells this apart from a dispatcher
  // that ran and ended with status 1 itself.
  const Ran r = run({"apply", "all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil theme: native theming dispatcher unavailable; repair or update nexil Accel\n");
}

// Takes pieces away from the launcher's payload one at a time and expects the root to change to
// the setup directory and back.
TEST_F(ThemeCommand, TheRootIsTheLaunchersWholePayloadElseTheSetupDirectory) {
  EXPECT_EQ(themeRoot(), shell_.string());
  const fs::path other = box_.root / "other";
  payload(other);
  env_.set("NEXIL_SETUP_DIR", other.c_str());
  // Without an execute bit on its setup the launcher's payload is no longer whole, so the other
  // one is chosen.
  fs::permissions(shell_ / "setup", fs::perms(0644));
  EXPECT_EQ(themeRoot(), other.string());
  // Execute permission for the owner alone is enough to bring the launcher's payload back.
  fs::permissions(shell_ / "setup", fs::perms(0744));
  EXPECT_EQ(themeRoot(), shell_.string());
  fs::remove(shell_ / "shell.qml");
  EXPECT_EQ(themeRoot(), other.string());
  // The colour root with links resolved.
  const fs::path real = box_.root / "real-colors";
  // From here on the root is the other payload, because the launcher's has lost its shell.qml. Its
  // colour directory is removed first, since a link can't be created over an existing directory.
  // The paths reported then have to name the link's target.
  testkit::write_file(real / "targets/o.json", R"({"id": "o"})");
  fs::remove_all(other / "defaults/colors");
  fs::create_directory_symlink(real, other / "defaults/colors");
  Ran r = run({"list-targets"});
  EXPECT_EQ(r.out, "o\t\t\t\t\n");
  r = run({"inspect", "o"});
  EXPECT_NE(r.out.find("\"manifestPath\": \"" + (real / "targets/o.json").string() + "\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace nexil::cmd
