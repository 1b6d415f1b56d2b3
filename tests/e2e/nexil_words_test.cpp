// nexil's command words: which handler each built word reaches, the cli
// helper words, and the words that go on to the call by target name.
#include <gtest/gtest.h>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Runs the built nexil program in a sandbox, one command line at a time, and checks exit status,
// standard output and standard error, which together show the handler that took the words. SetUp
// puts a payload, a niri session and a machine without system runtimes in place before each test.
// Tests that follow a word further add their own receiver: a recording setup script inside the
// payload, or a fake runtime that answers the target call. Those receivers must exist before the
// command runs, and their recorded calls are read afterwards.
class NexilWords : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, testkit::read_file(testkit::fixture("help_ipc.json")));
    fakeqs::niriSession(box_);
    fakeqs::noSystemRuntimes(box_);
  }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // Builds the whole refusal text, with the words joined by single spaces inside one pair of
  // quotes: {"webengine", "extra"} gives 'webengine extra'. The space depends on joined being
  // non-empty, so the first word gets none in front.
  static std::string cannotRun(const V& args) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return "nexil: cannot run '" + joined + "'\nRun 'nexil help' for all commands.\n";
  }

  // Must stay declared before payload_, whose initialiser reads box_.config; members are
  // initialised in declaration order.
  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
};

TEST_F(NexilWords, BuiltWordsReachTheirHandlers) {
  Result r = nexil({"channel"});
  EXPECT_EQ(r.status, 0);
  // The notice goes to standard error although the status is 0, so a caller that captures standard
  // output gets nothing.
  EXPECT_EQ(r.err,
            "nexil: the shell is a frozen snapshot; there are no update channels. New versions arrive with a nexil "
            "system update (ISO or package).\n");
  EXPECT_EQ(r.out, "");

  r = nexil({"man"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the page
  // opens with the header, npos that it does not.
  EXPECT_EQ(r.out.rfind(".TH NEXIL 1 ", 0), 0u);

  r = nexil({"__commands"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("[\n {\n  \"title\": \"Start here\"", 0), 0u) << r.out.substr(0, 80);

  testkit::write_file(payload_ / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  auto setup = box_.fake_at(payload_ / "setup");
  // Run from home, not from the payload, so the script has to be found without help from the
  // caller's directory.
  EXPECT_EQ(nexil({"uninstall", "--keep"}, {.cwd = box_.home}).status, 0);
  // Fatal on purpose: the next line indexes the first call and must not run on an empty list.
  ASSERT_EQ(setup.calls().size(), 1u);
  // argv[0] is the relative ./setup rather than the full payload path, and the word itself is
  // passed on ahead of its flag.
  EXPECT_EQ(setup.calls()[0].argv, (V{"./setup", "uninstall", "--keep"}));
}

// Shows what is taken out before the script runs: the word setup itself, and -c or --config
// together with its value, so "setup -c /elsewhere doctor" arrives as "./setup doctor". install
// and reinstall stay as the script's first argument. Matching is case-sensitive: "Info" is passed
// on, while "info" further down is not.
TEST_F(NexilWords, SetupScriptGetsWhatTheSubWordsLeave) {
  testkit::write_file(payload_ / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  auto setup = box_.fake_at(payload_ / "setup");
  struct Case {
    V args;
    V argv;  // of ./setup
  };
  const std::vector<Case> cases = {
      {{"setup"}, {"./setup"}},
      {{"setup", "install", "-y"}, {"./setup", "install", "-y"}},  // not interactive: the sub-word declines
      {{"setup", "-c", "/elsewhere", "doctor"}, {"./setup", "doctor"}},
      {{"setup", "Info"}, {"./setup", "Info"}},
      {{"install", "-y"}, {"./setup", "install", "-y"}},
      {{"reinstall", "--config", "/elsewhere", "now"}, {"./setup", "reinstall", "now"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nexil(c.args, {.cwd = box_.home}).status, 0) << testing::PrintToString(c.args);
  }
  // One script call per case, checked before the loop indexes both lists. The commands run one
  // after another, so call i belongs to case i.
  ASSERT_EQ(setup.calls().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(setup.calls()[i].argv, cases[i].argv);

  // Sub-words with a handler of their own never reach the script.
  EXPECT_EQ(nexil({"setup", "update"}, {.cwd = box_.home}).status, 0);
  EXPECT_EQ(nexil({"setup", "info"}, {.cwd = box_.home}).status, 0);
  // Still the count from the table: neither update nor info added a call.
  EXPECT_EQ(setup.calls().size(), cases.size());
}

TEST_F(NexilWords, CliHelperWords) {
  Result r = nexil({"cli", "version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("nexil-cli ", 0), 0u);
  // `version` has no probe, and words without a handler here are unknown.
  for (const V& args : {V{"cli"}, V{"cli", "version", "--probe"}, V{"cli", "nosuch"}, V{"cli", "Info", "--probe"},
                        V{"cli", "Version"}}) {
    // Each refused form gives the same single usage line and status 2, whether the word is absent,
    // unknown, wrongly capitalised or given an extra argument.
    r = nexil(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nexil cli version\n");
  }
  // The words whose probes the table answers.
  for (const std::string word : {"backup", "config", "info", "my-changes", "rollback", "setup-desktop",
                                 "setup-super", "setup-supervisor", "uninstall-cleanup", "update-context"}) {
    r = nexil({"cli", word, "--probe"});
    EXPECT_EQ(r.status, 0) << word;
    // The answer is the word plus a version suffix, so "backup" must print exactly "backup-v1" and
    // a newline.
    EXPECT_EQ(r.out, word + "-v1\n");
  }
}

// Most rows leave out or spoil an argument, so the handler stops at its first check and the
// opening of its message tells which handler was reached. Rows with an empty errStart have no
// message to go by and rest on the status and on silence.
TEST_F(NexilWords, InlineWordsReachTheirHandlers) {
  // Each word's own first line: its usage check or the service it calls.
  struct Case {
    V args;
    int status;
    // Only the start of standard error is compared; an empty string means that nothing at all may
    // be printed there.
    std::string errStart;
  };
  for (const Case& c : std::vector<Case>{
           {{"bind", "--list", "x"}, 1, "nexil bind: usage: nexil bind --list"},
           {{"run", "--", "true"}, 0, ""},
           {{"__hook"}, 2, ""},
           {{"__hook", "look"}, 2, ""},
           {{"__hook", "watch", "--after", "5", "--", "make"}, 0, ""},
           {{"run"}, 1, "nexil run: "},
           {{"webengine"}, 1, "nexil webengine: "},
           {{"cli", "update-context"}, 2, "usage: nexil cli update-context PAYLOAD\n"},
           {{"cli", "setup-desktop", "/p"}, 1, "openat /p: "},
           {{"cli", "uninstall-cleanup"}, 2, "uninstall-files: expected backup|restore|"},
           {{"cli", "backup"}, 1, "nexil backup: "},
           {{"setup", "rollback"}, 1, "nexil rollback: "},
           {{"__session-handoff", "a", "b"}, 2, "nexil session: expected one supervisor mode\n"},
           {{"__compositor-sync"}, 2, "nexil compositor: expected kind, payload and config\n"},
           {{"__compositor-login"}, 2, ""},
           {{"__compositor-install"}, 2, "nexil compositor: expected kind, defaults, config and take flag\n"},
           {{"__compositor-settings"}, 1, "nexil compositor settings: "},
           {{"__plugin-entries", "a"}, 1, "nexil plugin entries: "},
           {{"__recorder-pids"}, 1, ""},
           {{"__recorder-gsr-pids"}, 1, ""},
           {{"__ocr"}, 2, "OCR input image is missing\n"},
       }) {
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    // Holds for the successful rows too: the command given to "run --" is true, which prints
    // nothing.
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << testing::PrintToString(c.args) << r.err;
    // An empty prefix matches any text, so the check above would pass whatever was printed;
    // silence needs this exact comparison.
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
    }
  }
}

// `hook --after` takes what the watcher honours as its threshold, and
// nothing else: a value the watcher could not read would notify after a
// second instead.
TEST_F(NexilWords, HookTakesTheThresholdsTheWatcherHonours) {
  struct Case {
    std::string after;
    // The number as it must appear after --after, which can differ from the input: "+7" is written
    // as "7". The largest accepted value is 9223372036854775807, the signed 64-bit maximum, and
    // one more is refused.
    std::string written;  // in the script; empty: refused
  };
  for (const Case& c : std::vector<Case>{
           {"10", "10"},
           {"+7", "7"},
           {"9300000000", "9300000000"},
           {"9223372036854775807", "9223372036854775807"},
           {"9223372036854775808", ""},
           {"99999999999999999999", ""},
           {"0", ""},
           {"-5", ""},
           {"1.5", ""},
           {"", ""},
       }) {
    Result r = nexil({"hook", "bash", "--after", c.after});
    if (c.written.empty()) {
      EXPECT_EQ(r.status, 2) << c.after;
      // A refusal leaves standard output empty, so a shell that evaluates the output gets no
      // partial hook.
      EXPECT_EQ(r.out, "") << c.after;
      EXPECT_TRUE(r.err.starts_with(" ERROR  nexil hook: --after takes whole seconds got=")) << c.after << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << c.after << r.err;
      // The text on both sides pins the whole number: with "+7", neither "--after +7" nor "--after
      // 77" would match. $$ has to come out literally, for the shell that runs the script to
      // expand to its own process id.
      EXPECT_NE(r.out.find(" __hook watch --after " + c.written + " --shell $$ "), std::string::npos) << c.after;
    }
  }
}

TEST_F(NexilWords, OverlayWordsShowTheWholeHelpAfterTheirOptions) {
  std::string root = nexil({"--help"}).out;
  // Fatal because root is the expected text below; if it were empty, commands that printed nothing
  // would compare equal to it.
  ASSERT_NE(root.find("START HERE"), std::string::npos);
  for (const V& args : {V{"settings", "-c", payload_.string(), "--help"},
                        V{"open", "--config", payload_.string(), "-h"}, V{"path", "-c", "x", "-c", "y", "--help"}}) {
    // The config option and its value are skipped before --help is looked at, even when given
    // twice, as in the path row.
    Result r = nexil(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, root) << args[0];
  }
  // One argument is the command's own page; options that are not the
  // lifecycle's reach the command, which rejects them.
  EXPECT_NE(nexil({"settings", "--help"}).out.find("nexil settings [--flags]"), std::string::npos);
  // -x is not skipped like -c, so the --help after it does not bring up the whole help.
  Result r = nexil({"settings", "-x", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: nexil settings\n");
}

TEST_F(NexilWords, WordsThatDoNotApplyGoOnToTheTargetCall) {
  // Commands without a target end with "cannot run"; so do options and
  // helper words nobody knows.
  for (const V& args : {V{"-x"}, V{"cleanup-orphans", "now"}, V{"webengine", "extra"}, V{"__nope", "a"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    // The message repeats all the words given, not just the first.
    EXPECT_EQ(r.err, cannotRun(args));
  }

  // `man` with words after it is a target name.
  Result r = nexil({"man", "page"});
  EXPECT_EQ(r.status, 1);
  // Unlike the refusals above, this one names only the first word, which was taken as a target.
  EXPECT_EQ(r.err, "Unknown command: 'man'\n\nRun 'nexil help' for all commands.\n");

  // `dev` without `audit` reaches the shell's dev target.
  fakeqs::Runtime qs(box_, payload_);
  // The answer is set before the command runs, and its text must come through to standard output
  // unchanged.
  qs.answer({.out = "reloaded\n"});
  r = nexil({"dev", "reload"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "reloaded\n");
  ASSERT_EQ(qs.calls().size(), 1u);
  // The call is addressed to the fake runtime by its process id, with dev as the target and reload
  // as the function.
  EXPECT_EQ(qs.calls()[0].argv,
            (V{fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call", "dev", "reload"}));
}

}  // namespace
