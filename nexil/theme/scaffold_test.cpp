/*
 * Runs Make on a sandboxed payload and checks its exit status, both output streams, and the bytes
 * and modes of the files it leaves. The fixture starts without the payload directory, so whatever
 * is found there was made by Make or by the test itself. Further tests run the generated stub
 * under bash with a tiny runtime, and let two processes scaffold the same target at once.
 */
#include "nexil/theme/scaffold.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::theme {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

struct Made {
  int status;
  std::string out, err;
};

class Scaffold : public testing::Test {
 protected:
  void SetUp() override {
    spec_.dirs.TargetsDir = (root_ / "targets").string();
    spec_.dirs.ModulesDir = (root_ / "modules").string();
    spec_.id = "foo";
  }

  // Make prints straight to the process's own streams, so both are captured around the call and
  // read back once it has returned.
  Made make(const ScaffoldSpec& spec) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = Make(spec);
    std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
  }

  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky;
  // lstat means that a link would show its own mode.
  unsigned mode(const fs::path& p) { return testkit::lstat_of(p).st_mode & 07777; }

  testkit::Sandbox box_;
  fs::path root_ = box_.root / "payload/defaults/colors";
  ScaffoldSpec spec_;
};

TEST_F(Scaffold, RefusesABadIdBeforeMakingAnything) {
  // Each id breaks the pattern in its own way: empty, upper case, a leading dash, an underscore, a
  // dot, a letter outside ASCII.
  for (const std::string id : {"", "My-Target", "-x", "a_b", "a.b", "é"}) {
    spec_.id = id;
    const Made m = make(spec_);
    EXPECT_EQ(m.status, 1) << id;
    EXPECT_EQ(m.out, id.empty() ? "scaffold requires a target id\n" : "target id must match [a-z0-9][a-z0-9-]*\n");
    EXPECT_EQ(m.err, "");
    // The missing root shows that the id is checked before any directory is made.
    EXPECT_FALSE(fs::exists(root_)) << id;
  }
}

TEST_F(Scaffold, WritesTheManifestAndAnExecutableStub) {
  // A known mask makes the modes below predictable: 0777 becomes 0775 and 0666 becomes 0664. It is
  // put back before the first check, so a failure cannot leave it set for later tests.
  const mode_t mask = ::umask(002);
  // An id may start with a digit, which the label keeps as a word of its own.
  spec_.id = "9-lives";
  const Made m = make(spec_);
  ::umask(mask);
  const fs::path manifest = root_ / "targets/9-lives.json", module = root_ / "modules/70-9-lives.sh";
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out, "created manifest: " + manifest.string() + "\ncreated module:   " + module.string() + "\n");
  EXPECT_EQ(testkit::read_file(manifest), R"({
  "id": "9-lives",
  "label": "9 Lives",
  "module": "70-9-lives.sh",
  "category": "",
  "inputs": [
    "app-palette.json",
    "palette.json"
  ],
  "description": "Apply generated nexil palette to 9 Lives.",
  "configKey": ""
}
)");
  EXPECT_EQ(testkit::read_file(module), R"(#!/usr/bin/env bash
set -euo pipefail

source "${NEXIL_COLOR_RUNTIME:?run this module with nexil theme apply}"
COLOR_MODULE_ID="9-lives"

main() {
  log_module 'stub target for 9 Lives'
  # TODO: Apply generated nexil palette to 9 Lives.
  # Generated inputs are read from ~/.local/state/quickshell/user/generated/.
  # Write the application's theme and apply it here.
}

main "$@"
)");
  // Directories and the manifest as the mask leaves them; the module 0755.
  EXPECT_EQ(mode(root_ / "targets"), 0775u);
  // The parent directory that had to be made on the way follows the mask too.
  EXPECT_EQ(mode(root_), 0775u);
  EXPECT_EQ(mode(manifest), 0664u);
  EXPECT_EQ(mode(module), 0755u);
}

TEST_F(Scaffold, ModuleNamesAndTheRequestsOwnFields) {
  // `path` is where the module must appear below the root, empty for the row with an absolute
  // name; `named` is what the manifest must say.
  struct Case {
    std::int64_t index;
    std::string module, path, named;
  } cases[] = {
      {5, "", "modules/05-foo.sh", "05-foo.sh"},
      {123, "", "modules/123-foo.sh", "123-foo.sh"},
      {-3, "", "modules/-3-foo.sh", "-3-foo.sh"},
      {70, "own.sh", "modules/own.sh", "own.sh"},
      {70, (box_.root / "abs/./x.sh").string(), "", (box_.root / "abs/./x.sh").string()},
  };
  // Make creates only the targets and modules directories, so the directory of an absolute module
  // name has to be there already.
  fs::create_directories(box_.root / "abs");
  for (const Case& c : cases) {
    // Every row scaffolds the same id, so the manifest of the row before would cause a refusal.
    fs::remove_all(root_);
    spec_.index = c.index;
    spec_.module = c.module;
    spec_.label = "Foo's";
    spec_.category = "editor";
    spec_.configKey = "a.b";
    spec_.inputs = {"x.json"};
    const Made m = make(spec_);
    const fs::path module = c.path.empty() ? box_.root / "abs/x.sh" : root_ / c.path;
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_TRUE(fs::exists(module)) << module;
    EXPECT_NE(m.out.find("created module:   " + module.string() + "\n"), std::string::npos) << m.out;
    // The manifest repeats the module name as requested, "/./" included, while the file made and
    // the path printed have it cleaned out.
    EXPECT_EQ(testkit::read_file(root_ / "targets/foo.json"),
              "{\n  \"id\": \"foo\",\n  \"label\": \"Foo's\",\n  \"module\": \"" + c.named +
                  "\",\n  \"category\": \"editor\",\n  \"inputs\": [\n    \"x.json\"\n  ],\n"
                  "  \"description\": \"Apply generated nexil palette to Foo's.\",\n  \"configKey\": \"a.b\"\n}\n");
  }
}

TEST_F(Scaffold, NeverOverwrites) {
  // Only the module is there; the missing manifest afterwards shows that one taken name stops both
  // files.
  testkit::write_file(root_ / "modules/70-foo.sh", "mine\n");
  const Made m = make(spec_);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "Refusing to overwrite existing scaffold target files\nmanifest=" +
                       (root_ / "targets/foo.json").string() + "\nmodule=" + (root_ / "modules/70-foo.sh").string() +
                       "\n");
  EXPECT_FALSE(fs::exists(root_ / "targets/foo.json"));
  EXPECT_EQ(testkit::read_file(root_ / "modules/70-foo.sh"), "mine\n");
  // A link where the manifest goes counts as a file there.
  fs::create_symlink(box_.root / "nowhere", root_ / "targets/bar.json");
  spec_.id = "bar";
  EXPECT_EQ(make(spec_).status, 1);
  // exists() follows links, so this also shows that nothing was written through the dangling one.
  EXPECT_FALSE(fs::exists(box_.root / "nowhere"));
}

TEST_F(Scaffold, FailuresOnStandardErrorKeepTheManifest) {
  testkit::write_file(box_.root / "file", "");
  ScaffoldSpec blocked = spec_;
  // A directory below a regular file cannot be made, not even by root, so this fails the same for
  // any user.
  blocked.dirs.TargetsDir = (box_.root / "file/targets").string();
  Made m = make(blocked);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(m.err, "mkdir " + (box_.root / "file").string() + ": not a directory\n");

  // The module's own subdirectory is not made for it. The manifest is written by then and stays,
  // as the last check expects.
  spec_.module = "sub/x.sh";
  m = make(spec_);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(m.err, "write " + (root_ / "modules/sub/x.sh").string() + ": no such file or directory\n");
  EXPECT_TRUE(fs::exists(root_ / "targets/foo.json"));
}

// Any label and description stay text: the stub parses and logs the label
// as given.
TEST_F(Scaffold, TheStubHoldsAnyTextSafely) {
  // The label tries what a shell would act on: a single quote, both forms of command substitution,
  // a variable, a backslash and a line break. The touched file would give away a substitution that
  // ran.
  spec_.label = "It's \"$(touch " + (box_.root / "pwned").string() + ")\" `id` \\ $HOME\nnext";
  // Either kind of line break here would end the comment and turn the rest into a command.
  spec_.description = "line one\nrm -rf /tmp/x\r$(id)";
  ASSERT_EQ(make(spec_).status, 0);
  const fs::path module = root_ / "modules/70-foo.sh";
  // bash -n parses the script without running it.
  testkit::Result syntax = testkit::run_process("/bin/bash", {"bash", "-n", module.string()}, box_.env, {});
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  // This runtime supplies the one function that the stub calls, and prints the id and the message
  // without a line feed, so the output can be compared exactly.
  testkit::write_file(box_.root / "runtime.sh", "log_module() { printf '%s|%s' \"$COLOR_MODULE_ID\" \"$1\"; }\n");
  std::map<std::string, std::string> env = box_.env;
  env["NEXIL_COLOR_RUNTIME"] = (box_.root / "runtime.sh").string();
  testkit::Result run = testkit::run_process("/bin/bash", {"bash", module.string()}, env, {});
  EXPECT_EQ(run.status, 0) << run.err;
  // The label comes back unchanged, its line break included.
  EXPECT_EQ(run.out, "foo|stub target for " + spec_.label);
  EXPECT_FALSE(fs::exists(box_.root / "pwned"));
  EXPECT_NE(testkit::read_file(module).find("  # TODO: line one rm -rf /tmp/x $(id)\n"), std::string::npos);
  // Without the runtime it stops with its message.
  env.erase("NEXIL_COLOR_RUNTIME");
  // The `:?` expansion prints its message and ends a shell that is not interactive with a failure.
  run = testkit::run_process("/bin/bash", {"bash", module.string()}, env, {});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("run this module with nexil theme apply"), std::string::npos) << run.err;
}

// Runs the race in real processes. Twenty rounds, each with a fresh id, give the two a fair chance
// to overlap between the check for existing files and the write.
TEST_F(Scaffold, TwoAtOnceMakeOneTarget) {
  for (int round = 0; round < 20; ++round) {
    spec_.id = "race-" + std::to_string(round);
    pid_t pids[2];
    for (pid_t& pid : pids) {
      pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves through _exit, so it neither forks again nor runs the destructors of the
      // fixture it shares with the parent.
      if (pid == 0) {
        // Quiet children: their messages are not what is checked.
        if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::_exit(Make(spec_));
      }
    }
    int statuses = 0;
    for (pid_t pid : pids) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      // The exit status means something only when the child ended by itself and not by a signal.
      ASSERT_TRUE(WIFEXITED(st));
      statuses += WEXITSTATUS(st);
    }
    // One success (0) and one refusal (1) add up to 1; two successes would give 0, two refusals 2.
    EXPECT_EQ(statuses, 1) << "exactly one refusal in round " << round;
    // The final line feed is the last byte of the manifest, so finding it shows that the file is
    // complete.
    EXPECT_EQ(testkit::read_file(root_ / "targets" / (spec_.id + ".json")).back(), '\n');
    EXPECT_EQ(mode(root_ / "modules" / ("70-" + spec_.id + ".sh")), 0755u);
  }
  V left;
  for (const auto& e : fs::directory_iterator(root_ / "targets")) left.push_back(e.path().filename().string());
  // One manifest for each round and nothing else.
  EXPECT_EQ(left.size(), 20u) << "no temporaries left behind";
}

// Each separator becomes one space, so a double dash gives two. Capitals inside a word are
// lowered, and a letter after a digit starts a new word.
TEST(ScaffoldLabel, WordsOfTheId) {
  const std::pair<std::string, std::string> cases[] = {
      {"claude-code", "Claude Code"}, {"foo9bar", "Foo9Bar"}, {"GTK", "Gtk"}, {"a_b-c", "A B C"},
      {"vs--code", "Vs  Code"},       {"x", "X"},             {"9", "9"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(label(id), want) << id;
}

}  // namespace
}  // namespace nexil::theme
