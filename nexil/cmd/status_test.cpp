/*
 * Runs the version and status commands against a real git checkout in a sandbox and compares their
 * text and exit codes, mostly in full. The fixture gives the checkout, the version.json record and
 * the linked parts different versions, so the expected text shows which source was read. Tests
 * then change one source at a time, by branch, record, pins, links or cleared directories, and
 * call the command again. The fixture's env is shared by the steps of a test, so their order
 * matters. Further tests take the JSON checker and the small git helpers on their own.
 */
#include "nexil/cmd/status.h"

#include <gtest/gtest.h>

#include "base/proc.h"
#include "nexil/buildinfo/buildinfo.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Runs git in `dir`, failing the test when it fails.
std::string git(const fs::path& dir, const V& args) {
  // The words of args follow "git -C dir", and args[0] names the command in the failure message,
  // so args must hold at least one word.
  base::proc::Spec spec;
  auto path = base::proc::LookPath("git", base::proc::PathVar());
  EXPECT_TRUE(path) << "git is needed";
  // EXPECT_TRUE does not end the test, so a fallback path keeps the next lines from reading an
  // empty optional.
  spec.path = path.value_or("/usr/bin/git");
  spec.argv = {"git", "-C", dir.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  auto r = base::proc::Run(spec);
  EXPECT_TRUE(r.exited && r.code == 0) << "git " << args[0] << ": " << r.err;
  // Trailing newlines are cut so that the result can be compared or embedded in expected text.
  // Output of nothing but newlines gives npos, which wraps to 0 with the added one, so the result
  // is empty.
  return std::string(r.out.substr(0, r.out.find_last_not_of('\n') + 1));
}

// A checkout of the shell repository on `branch`, cloned from an origin so
// that the branch tracks one, with a VERSION and the prebuilt pins.
class Checkout : public testing::Test {
 protected:
  // HOME and GIT_CONFIG_NOSYSTEM keep the machine's own git settings out. Without them no user
  // name is configured, so the author and committer variables are what lets the commits succeed.
  // They must be set before the first git call.
  void SetUp() override {
    env_.set("HOME", box_.home.c_str());
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("GIT_AUTHOR_NAME", "t");
    env_.set("GIT_AUTHOR_EMAIL", "t@example.org");
    env_.set("GIT_COMMITTER_NAME", "t");
    env_.set("GIT_COMMITTER_EMAIL", "t@example.org");
    env_.set("XDG_DATA_HOME", box_.data.c_str());
    origin_ = box_.root / "origin";
    fs::create_directories(origin_);
    git(origin_, {"init", "-q", "-b", "main"});
    // The blanks and the second line are there to be dropped: the expected version is plain 2.4.0.
    testkit::write_file(origin_ / "VERSION", " 2.4.0 \nsecond line\n");
    // The pins are chosen to differ from what is installed: velmo is pinned at 1.2.4 but linked at
    // 1.2.3, and nexil-accel is pinned but has no link. The version lines therefore carry a note
    // in the tests that keep this file.
    testkit::write_file(origin_ / "sdata/prebuilt.json",
                        R"({"cli": {"version": "9.9.9"}, "parts": {"velmo": {"version": "1.2.4"},)"
                        R"( "nexil-accel": {"version": "0.5.0"}}})");
    git(origin_, {"add", "."});
    git(origin_, {"commit", "-q", "-m", "first"});
    repo_ = box_.root / "repo";
    // Cloning after the commit gives the clone a main branch that tracks origin/main, which the
    // status tests rely on.
    git(box_.root, {"clone", "-q", origin_.string(), repo_.string()});
    head_ = git(repo_, {"rev-parse", "--short", "HEAD"});
    fs::create_directories(box_.data / "nexil/runtime");
    // Only the link's own text counts here, since nothing creates its target. The velmo version
    // expected from it, 1.2.3, is the last part of that path.
    fs::create_symlink("/opt/velmo/1.2.3", box_.data / "nexil/runtime/current");

    env.RepoRoot = repo_.string();
    env.RuntimeDir = (box_.root / "shell").string();
    env.ConfigHome = box_.config.string();
    // The user points at the shell directory, whose record describes it.
    env.Getenv = [this](std::string_view name) {
      // RuntimeDir is read at the time of the call, so a test that clears the field also clears
      // the variable. Other names come back empty.
      return name == "NEXIL_RUNTIME_DIR" ? env.RuntimeDir : std::string();
    };
    // Version and commit differ from the checkout's 2.4.0 and its real head, so a test can tell
    // the record's values from the live ones.
    record(R"({"installMode": "repo-link", "version": "1.0.0", "commit": "abc1234", "source": "installer"})");
  }

  // Replaces the record read by later calls. RuntimeDir must still be set, as an empty one would
  // put version.json in the working directory.
  void record(const std::string& json) { testkit::write_file(fs::path(env.RuntimeDir) / "version.json", json); }

  // Joins both streams, output first and errors after, so callers compare one text but cannot tell
  // which stream a line came from.
  std::pair<int, std::string> version(const V& args) {
    base::proc::StringWriter out, err;
    int code = runVersion(args, env, out, err);
    return {code, out.text() + err.text()};
  }

  std::string own() const {
    std::string v(buildinfo::Version());
    return v;
  }

  // Declared before env_ and so destroyed after it: the sandbox outlives the variables that point
  // into it.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path origin_, repo_;
  std::string head_;
  doctor::Env env;
};

// In repo-link mode the checkout wins over the record: 2.4.0 from VERSION instead of 1.0.0, the
// real head instead of abc1234, and "live checkout" instead of "installer". The record names no
// update strategy, so repo-setup follows from the mode.
TEST_F(Checkout, VersionOfALiveCheckoutSaysWhereAndWhichBranch) {
  auto [code, text] = version({});
  EXPECT_EQ(code, 0);
  std::string parts = "nexil-cli: " + own() + " (this nexil pins 9.9.9; run nexil update)\n" +
                      "velmo: 1.2.3 (this nexil pins 1.2.4; run nexil update)\n" +
                      "nexil-accel: not installed (this nexil pins 0.5.0; run nexil update)\n";
  EXPECT_EQ(text, "nexil 2.4.0\ncommit: " + head_ +
                      "\ninstall mode: repo-link\nupdate strategy: repo-setup\nsource: live checkout\n"
                      "runtime: " + env.RuntimeDir + "\nrepo: " + repo_.string() + "\nbranch: main\n" + parts);

  // Another branch is neither channel.
  git(repo_, {"checkout", "-q", "-b", "feature"});
  // Searching for three neighbouring lines also fixes the place of the note, between the branch
  // and the first part.
  EXPECT_NE(version({}).second.find("branch: feature\nnote: neither stable nor prerelease\nnexil-cli: "),
            std::string::npos);
  // Together with main above, these are the branch names that must not bring the note. Each is
  // created from the branch before it, so the commit stays the same.
  for (const char* branch : {"master", "prerelease"}) {
    git(repo_, {"checkout", "-q", "-b", branch});
    EXPECT_EQ(version({}).second.find("note:"), std::string::npos) << branch;
  }
}

// With repo-copy the record supplies version, commit, strategy and source, though the checkout is
// there. The checkout still supplies the repo path, the branch and the pins.
TEST_F(Checkout, VersionFromTheRecordWhenTheCheckoutIsNotLinked) {
  record(R"({"installMode": "repo-copy", "version": "1.0.0", "commit": "abc1234", "source": "installer",
             "updateStrategy": "manual"})");
  auto [code, text] = version({});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "nexil 1.0.0\ncommit: abc1234\ninstall mode: repo-copy\nupdate strategy: manual\nsource: installer\n"
                  "runtime: " + env.RuntimeDir + "\nrepo: " + repo_.string() + "\nbranch: main\nnexil-cli: " + own() +
                      " (this nexil pins 9.9.9; run nexil update)\nvelmo: 1.2.3 (this nexil pins 1.2.4; run nexil update)\n"
                      "nexil-accel: not installed (this nexil pins 0.5.0; run nexil update)\n");

  // No record without the shell directory; the setup directory's VERSION
  // stands in for its version.
  env.RuntimeDir.clear();
  // Without a checkout the repo, branch and part lines go too. The comparison is of the whole
  // text, so a leftover line would fail it.
  env.RepoRoot.clear();
  env.SetupDir = origin_.string();
  EXPECT_EQ(version({}).second,
            "nexil 2.4.0\ncommit: unknown\ninstall mode: unknown\nupdate strategy: unknown\nruntime: (missing)\n");
  // With no source left the version itself is unknown, and the command still succeeds.
  env.SetupDir.clear();
  EXPECT_EQ(version({}).second,
            "nexil unknown\ncommit: unknown\ninstall mode: unknown\nupdate strategy: unknown\nruntime: (missing)\n");
}

// Words are read from the left, and the first help word or unknown word settles the result.
// "--help --bogus" therefore prints the usage with code 0, while "--bogus --help" fails with code
// 1. "--json" settles nothing, so reading goes on past it.
TEST_F(Checkout, VersionOptionsAreReadInOrderUntilOneDecides) {
  struct Case {
    V args;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {{"--help", "--bogus"}, 0, "Usage: nexil version [--json]\n"},
      {{"--json", "-h"}, 0, "Usage: nexil version [--json]\n"},
      {{"--bogus", "--help"}, 1, "Unknown option: --bogus\n"},
      {{"--json", "json"}, 1, "Unknown option: json\n"},
  };
  for (const auto& c : cases) {
    auto [code, text] = version(c.args);
    EXPECT_EQ(code, c.code) << c.args[0];
    EXPECT_EQ(text, c.text) << c.args[0];
  }
}

// encoding/json's MarshalIndent of the object with two blanks: Python's
// json.dumps with sorted keys, and the characters Go escapes for HTML.
std::string goIndent(const std::string& objectJSON) {
  return testkit::python(
      "import json, sys\n"
      "o = json.loads(sys.stdin.read())\n"
      "s = json.dumps(o, indent=2, sort_keys=True, ensure_ascii=False)\n"
      "for c, e in (('<', '\\\\u003c'), ('>', '\\\\u003e'), ('&', '\\\\u0026'), ('\\u2028', '\\\\u2028'),"
      " ('\\u2029', '\\\\u2029')):\n"
      "    s = s.replace(c, e)\n"
      "sys.stdout.write(s + '\\n')\n",
      objectJSON);
}

TEST_F(Checkout, VersionJSONOfALiveCheckoutHasItsSevenKeysSorted) {
  // The branch name holds characters that need escaping: '<', '>', '&' and the line separator
  // U+2028, written as its three UTF-8 bytes.
  git(repo_, {"checkout", "-q", "-b", "a<b>&c\xe2\x80\xa8"});
  auto [code, text] = version({"--json"});
  EXPECT_EQ(code, 0);
  nlohmann::json expected = {{"installMode", "repo-link"}, {"updateStrategy", "repo-setup"},
                             {"version", "2.4.0"},         {"commit", head_},
                             {"runtime", env.RuntimeDir},  {"repoPath", repo_.string()},
                             {"branch", "a<b>&c\xe2\x80\xa8"}};
  EXPECT_EQ(text, goIndent(expected.dump()));
  // States the escaped form literally, so a mistake in goIndent cannot hide one in the command.
  EXPECT_NE(text.find("\"branch\": \"a\\u003cb\\u003e\\u0026c\\u2028\""), std::string::npos) << text;

  // A detached head has no branch.
  git(repo_, {"checkout", "-q", "--detach"});
  // Only the branch changes. The head is still the same commit, so the other six values stand.
  expected["branch"] = "unknown";
  EXPECT_EQ(version({"--json"}).second, goIndent(expected.dump()));
}

// A record with valid syntax is echoed byte for byte, not parsed and written again. Anything else
// gives a small object with the runtime and an unknown version, and the exit code is 0 either way.
TEST_F(Checkout, VersionJSONPrintsAValidRecordAsItIsElseTheFallback) {
  fs::remove_all(repo_ / ".git");  // no live checkout: the record speaks
  struct Case {
    std::string record;
    std::string printed;  // empty: the fallback object
  };
  // Uneven blanks, a raw 0xff byte and a number beyond the range of a double would not survive a
  // parse and a rewrite, so an exact echo proves the text was left alone.
  const std::string odd = "{\"version\":\"1.0\",\"x\":\"<\xff>\"  ,\n \"n\": 1e400}";
  // A newline is added only when the record does not end in one: the second case gains one, while
  // the array keeps both of its own.
  const Case cases[] = {
      {"{\"version\": \"1.0\"}\n", "{\"version\": \"1.0\"}\n"},
      {"{\"version\": \"1.0\"}", "{\"version\": \"1.0\"}\n"},
      {"\n[1, 2]\n\n", "\n[1, 2]\n\n"},
      // Syntax is all that counts: bytes outside UTF-8, huge numbers.
      {odd, odd + "\n"},
      {"{\"version\": \"1.0\",}\n", ""},
      {"{\"version\": \"1.0\"} x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    record(c.record);
    // Giving the flag twice is accepted and changes nothing.
    auto [code, text] = version({"--json", "--json"});
    EXPECT_EQ(code, 0);
    if (c.printed.empty()) {
      // An unreadable record: the checkout's VERSION is not read either,
      // as the mode is no longer known to be repo-link.
      std::string expected = goIndent(nlohmann::json({{"runtime", env.RuntimeDir}, {"version", "unknown"}}).dump());
      EXPECT_EQ(text, expected) << testkit::hex(c.record);
    } else {
      EXPECT_EQ(text, c.printed) << testkit::hex(c.record);
    }
  }
}

TEST(ValidJSON, SyntaxAsEncodingJSONChecksIt) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"0", true},           {"-0.5e+10", true},  {" {\"a\": [1, {}, []]}\r\n", true},
      {"\"\\u00e9\\n\"", true}, {"[true,false,null]", true}, {"\"\xff\"", true},
      {"", false},           {" ", false},        {"01", false},
      {"1.", false},         {"-", false},        {"+1", false},
      {"[1,]", false},       {"{\"a\"}", false},  {"{1: 2}", false},
      {"[1] [2]", false},    {"\"a\tb\"", false}, {"\"\\x\"", false},
      {"\"\\u12\"", false},  {"tru", false},      {"NaN", false},
      {"[", false},          {"{\"a\":1", false}, {std::string(10000, '[') + std::string(10000, ']'), true},
      {std::string(10001, '[') + std::string(10001, ']'), false},
  };
  // The message is cut to 40 characters because the nested cases run to 20000 and more.
  for (const auto& c : cases) EXPECT_EQ(detail::validJSON(c.text), c.valid) << c.text.substr(0, 40);
}

// Which parts get a line depends on pins and links together: a part is listed when it is linked,
// or pinned with a usable version. The note appears only where the two differ.
TEST_F(Checkout, PartLinesFollowThePinsAndTheLinks) {
  auto parts = [&] {
    base::proc::StringWriter out;
    printPartVersions(repo_.string(), out);
    return out.text();
  };
  // The pins for the command itself and for velmo now equal the installed versions, so the notes
  // vanish. nexil-accel is no longer pinned, and the pin of nexil-files is a number instead of a
  // string, which does not count as a pin.
  testkit::write_file(repo_ / "sdata/prebuilt.json",
                      R"({"cli": {"version": ")" + own() + R"("}, "parts": {"velmo": {"version": "1.2.3"},)"
                      R"( "nexil-files": {"version": 3}}})");
  fs::create_directories(box_.data / "nexil/accel");
  // A relative target with a trailing slash must still read as 0.5.0.
  fs::create_symlink("0.5.0/", box_.data / "nexil/accel/current");
  EXPECT_EQ(parts(), "nexil-cli: " + own() + "\nvelmo: 1.2.3\nnexil-accel: 0.5.0\n");

  fs::create_directories(box_.data / "nexil/files");
  fs::create_symlink("/opt/files/0.1.0", box_.data / "nexil/files/current");
  // A manifest that does not parse means no pins, not a failure: the linked parts are still
  // listed, now with nexil-files because it has a link.
  testkit::write_file(repo_ / "sdata/prebuilt.json", "not json");
  EXPECT_EQ(parts(), "nexil-cli: " + own() + "\nvelmo: 1.2.3\nnexil-accel: 0.5.0\nnexil-files: 0.1.0\n");

  // The arguments are the name, the installed version and the pinned one, with empty meaning none.
  // No pin means no note, even for a part that is not installed.
  EXPECT_EQ(partVersion("velmo", "", ""), "velmo: not installed\n");
  EXPECT_EQ(partVersion("velmo", "1.2.3", "1.2.3"), "velmo: 1.2.3\n");
  EXPECT_EQ(partVersion("velmo", "1.2.3", "1.2.4"), "velmo: 1.2.3 (this nexil pins 1.2.4; run nexil update)\n");
}

// Status over the checkout with a dirty tree and an upstream.
TEST_F(Checkout, StatusOfACheckoutWithTheHealthReport) {
  git(repo_, {"checkout", "-q", "-b", "feature", "--track", "origin/main"});
  // This uncommitted edit serves two expectations: the version 2.5.0 from the working tree and
  // "Local Changes: modified". The commit stays at head_.
  testkit::write_file(repo_ / "VERSION", "2.5.0\n");
  doctor::Report report;
  // The three steps cover the printing rules: a passed step shows its title only, a failed one
  // lists its lines except the passed ones, and a step without lines shows its title alone.
  report.Steps = {{.Title = "Shell payload", .Status = "pass", .Lines = {{.Level = "pass", .Text = "shell.qml found"}}},
                  {.Title = "Service",
                   .Status = "fail",
                   .Lines = {{.Level = "pass", .Text = "unit loaded"},
                             {.Level = "fail", .Text = "not enabled"},
                             {.Level = "warn", .Text = "old drop-in"}}},
                  {.Title = "Fonts", .Status = "fixable"}};
  report.Summary = {.Passed = 1, .Fixable = 1, .Fixed = 0, .Failed = 1};
  std::vector<std::string> asked;
  // Stands in for the doctor so that the report is fixed, and notes which repository it was asked
  // about. A single entry in asked also proves the checks ran once.
  HealthChecks injected = [&](const doctor::Env& e) {
    asked.push_back(e.RepoRoot);
    return report;
  };
  // Keeps the two streams apart, unlike version(), since the usage text has to appear on the error
  // stream alone.
  auto status = [&](const HealthChecks& checks, V args = {}) {
    base::proc::StringWriter out, err;
    int code = runStatus(args, env, checks, out, err);
    return std::make_tuple(code, out.text(), err.text());
  };

  // The kernel line depends on the machine, so the expected value comes from running uname with
  // the same result in mind.
  std::string kernel = [] {
    base::proc::Spec spec;
    spec.path = "/usr/bin/uname";
    spec.argv = {"uname", "-srm"};
    auto r = base::proc::Run(spec);
    return std::string(r.out.substr(0, r.out.find_last_not_of("\n") + 1));
  }();
  std::string head = "nexil Status\nInstalled Version: 2.5.0\nInstalled Commit: " + head_ +
                     "\nInstall Mode: repo-link\nUpdates: repo-setup\nRuntime Path: " + env.RuntimeDir +
                     "\nRepo Path: " + repo_.string() +
                     "\nBranch: feature\nTracks: origin/main\nLocal Changes: modified\nShell: stopped\nKernel: " +
                     kernel + "\n\nHealth Checks\n";
  auto [code, out, err] = status(injected);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, head +
                     "[PASS] Shell payload\n[FAIL] Service\n  - not enabled\n  - old drop-in\n[FIXABLE] Fonts\n"
                     "\nHealth: 1 passed, 1 failed, 1 fixable\n");
  EXPECT_EQ(asked, V{repo_.string()});

  // Committed and on a branch without an upstream: clean, no Tracks line.
  git(repo_, {"commit", "-q", "-am", "bump"});
  // Starting from the local feature branch sets no upstream. The commit comes first, otherwise the
  // edit to VERSION would carry over and the tree would not be clean.
  git(repo_, {"checkout", "-q", "-b", "alone"});
  std::string clean = std::get<1>(status(injected));
  EXPECT_NE(clean.find("\nBranch: alone\nLocal Changes: clean\nShell: stopped\n"), std::string::npos) << clean;

  // Status takes no arguments. An extra one ends it with the usage and code 1 before anything is
  // printed to the output.
  auto [code3, out3, err3] = status(injected, {"extra"});
  EXPECT_EQ(code3, 1);
  EXPECT_EQ(out3, "");
  EXPECT_EQ(err3, "Usage: nexil status\n");
}

TEST_F(Checkout, StatusWithoutACheckoutOrAShellLeavesTheirLinesOut) {
  record(R"({"version": "1.0.0", "installMode": "package-managed"})");
  fs::path shell = env.RuntimeDir;
  env.RepoRoot.clear();
  // The directory does not exist, so no program is found through PATH. The kernel line is then
  // left out, and the command still returns 0.
  env_.set("PATH", (box_.root / "empty").c_str());  // no git and no uname
  base::proc::StringWriter out, err;
  HealthChecks none = [](const doctor::Env&) { return doctor::Report{}; };
  EXPECT_EQ(runStatus({}, env, none, out, err), 0);
  EXPECT_EQ(out.text(),
            "nexil Status\nInstalled Version: 1.0.0\nInstalled Commit: unknown\nInstall Mode: package-managed\n"
            "Updates: package-manager\nRuntime Path: " + shell.string() +
                "\nShell: stopped\n\nHealth Checks\n\nHealth: 0 passed, 0 failed, 0 fixable\n");

  // The doctor's own checks: every step, in check mode.
  doctor::Report checked = doctorChecks()(env);
  EXPECT_EQ(checked.Mode, "check");
  // The count is exact, so adding or removing a doctor step means changing it here too.
  EXPECT_EQ(checked.Steps.size(), 26u);
}

TEST_F(Checkout, AGitThatHangsCountsAsFailedAfterTenSeconds) {
  // Real git, except that `status` never answers.
  fs::path bin = box_.root / "hanging-git";
  // The script looks through all its words because "status" may follow options such as -C. With
  // exec, sleep takes over the script's own process, so ending that process leaves no sleeping
  // child behind.
  testkit::write_file(bin / "git",
                      "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = status ] && exec sleep 60; done\nexec /usr/bin/git \"$@\"\n",
                      fs::perms(0755));
  // The fake directory comes first so that its git is found, and the system ones follow because
  // the script itself needs sleep.
  env_.set("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  base::proc::StringWriter out, err;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(runStatus({}, env, doctorChecks(), out, err), 0);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, std::chrono::seconds(10));
  // The lower bound shows that the limit was waited for. The upper one shows that it was hit once,
  // as two waits in a row would take 20 seconds.
  EXPECT_LT(took, std::chrono::seconds(15));
  // Tracks is followed directly by Shell: a git call that ran out of time drops the Local Changes
  // line instead of guessing, and the other git lines remain.
  EXPECT_NE(out.text().find("\nBranch: main\nTracks: origin/main\nShell: stopped\n"), std::string::npos) << out.text();
}

TEST(GitValue, EmptyForNoDirectoryOrAFailingGit) {
  testkit::Sandbox box;
  // git --version works in any directory, so an empty answer shows that an empty directory name is
  // refused and not taken as the current one.
  EXPECT_EQ(gitValue("", {"--version"}), "");
  EXPECT_EQ(gitValue(box.root.string(), {"rev-parse", "HEAD"}), "");
  EXPECT_FALSE(isGitCheckout(""));
  EXPECT_FALSE(isGitCheckout(box.root.string()));
  // A worktree's .git is a file.
  testkit::write_file(box.root / ".git", "gitdir: elsewhere\n");
  // The path inside the file leads nowhere, so the presence of .git is enough.
  EXPECT_TRUE(isGitCheckout(box.root.string()));
}

}  // namespace
}  // namespace nexil::cmd
