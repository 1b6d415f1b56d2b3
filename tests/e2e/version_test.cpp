// `nexil version` and `nexil status` over a sandbox installation: a live
// git checkout of the shell (real git, an upstream, a dirty tree) or a
// copied payload with its version record. Python's json is the oracle of
// what --json prints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/proc.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// Runs git in dir and returns its output without trailing newlines, so that "ab12\n" becomes
// "ab12". For empty output find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an
// empty string. A failing command is reported but does not stop the test, so the caller still gets
// whatever was printed.
std::string git(const testkit::Sandbox& box, const fs::path& dir, const V& args) {
  V all = {"-C", dir.string()};
  all.insert(all.end(), args.begin(), args.end());
  Result r = box.run("/usr/bin/git", all);
  EXPECT_EQ(r.status, 0) << "git " << args[0] << ": " << r.err;
  return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
}

// encoding/json's MarshalIndent with two blanks, by Python: sorted keys,
// and the characters Go escapes for HTML.
std::string goIndent(const std::string& objectJSON) {
  return testkit::python(
      "import json, sys\n"
      "s = json.dumps(json.loads(sys.stdin.read()), indent=2, sort_keys=True, ensure_ascii=False)\n"
      "for c in '<>&\\u2028\\u2029':\n"
      "    s = s.replace(c, '\\\\u%04x' % ord(c))\n"
      "sys.stdout.write(s + '\\n')\n",
      objectJSON);
}

// SetUp makes an upstream repository and a clone of it, and points the command at the clone. Tests
// of a live checkout change the branch or files of repo_; the copied payload test turns the
// environment to another directory instead.
class Version : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    // git refuses to commit without an identity, and the sandbox should not depend on one
    // configured on the machine.
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) box_.env[k] = "t";
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) box_.env[k] = "t@example.org";
    // Keeps the machine's system-wide git configuration from changing how these repositories
    // behave.
    box_.env["GIT_CONFIG_NOSYSTEM"] = "1";
    fs::path origin = box_.root / "origin";
    fs::create_directories(origin);
    // The branch is named explicitly because git's default can be configured; the status test
    // later tracks origin/main.
    git(box_, origin, {"init", "-q", "-b", "main"});
    testkit::write_file(origin / "VERSION", "3.1.0\n");
    testkit::write_file(origin / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(origin / "shell.qml", "");
    // The pins are the versions this shell expects. They differ on purpose from what the tests
    // have installed, so that the plain output has something to report.
    testkit::write_file(origin / "sdata/prebuilt.json",
                        R"({"cli": {"version": "0.0.1"}, "parts": {"velmo": {"version": "1.2.4"}}})");
    git(box_, origin, {"add", "."});
    git(box_, origin, {"commit", "-q", "-m", "first"});
    // The directory name carries a blank and the characters <, > and &, so every JSON output with
    // this path also tests the escaping. git clone makes the missing parent directory src.
    repo_ = box_.root / "src/sh<e>ll & co";
    git(box_, box_.root, {"clone", "-q", origin.string(), repo_.string()});
    // Creating a branch later does not move the commit, so this short id stays valid in the tests
    // that switch branches.
    head_ = git(box_, repo_, {"rev-parse", "--short", "HEAD"});
    box_.env["NEXIL_SETUP_DIR"] = repo_.string();
    box_.env["NEXIL_RUNTIME_DIR"] = repo_.string();
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  testkit::Sandbox box_;
  fs::path repo_;
  std::string head_;
};

TEST_F(Version, JSONOfALiveCheckoutHasSevenKeysInOrder) {
  // The branch name contains U+2028, written as its three UTF-8 bytes, which must come out as an
  // escape. The letter x is no hex digit, so it ends the \xa8 escape before it.
  git(box_, repo_, {"checkout", "-q", "-b", "feature/\xe2\x80\xa8x"});
  Result r = nexil({"version", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A braced list of pairs that each start with a string becomes a JSON object. Its order here
  // does not matter, because goIndent sorts the keys.
  nlohmann::json expected = {{"branch", "feature/\xe2\x80\xa8x"}, {"commit", head_},
                             {"installMode", "repo-link"},      {"repoPath", repo_.string()},
                             {"runtime", repo_.string()},       {"updateStrategy", "repo-setup"},
                             {"version", "3.1.0"}};
  EXPECT_EQ(r.out, goIndent(expected.dump()));
  // Python's dict keeps the order in which keys were read, so this list shows the order as
  // printed.
  EXPECT_EQ(testkit::python("import json, sys\nprint(list(json.loads(sys.stdin.read())))\n", r.out),
            "['branch', 'commit', 'installMode', 'repoPath', 'runtime', 'updateStrategy', 'version']\n");
}

TEST_F(Version, PlainLinesWithThePinsOfTheCheckout) {
  // This branch has no upstream and is not one of the known channels, which gives the note line in
  // the expected text.
  git(box_, repo_, {"checkout", "-q", "-b", "feature"});
  fs::create_directories(box_.data / "nexil/runtime");
  // The installed velmo version is the last part of the link's target. The test never creates that
  // target, so reading the link has to be enough.
  fs::create_symlink("/opt/velmo/1.2.3", box_.data / "nexil/runtime/current");
  Result r = nexil({"version"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The second word of the command's own version line. at() throws if there is none, where []
  // would read past the end.
  std::string own = testkit::words(nexil({"cli", "version"}).out).at(1);
  // Both pins differ from what is present, 1.2.4 against 1.2.3 for velmo, so each line carries the
  // hint to update. The program that is not installed gets no hint.
  EXPECT_EQ(r.out, "nexil 3.1.0\ncommit: " + head_ +
                       "\ninstall mode: repo-link\nupdate strategy: repo-setup\nsource: live checkout\n"
                       "runtime: " + repo_.string() + "\nrepo: " + repo_.string() +
                       "\nbranch: feature\nnote: neither stable nor prerelease\n"
                       "nexil-cli: " + own + " (this nexil pins 0.0.1; run nexil update)\n"
                       "velmo: 1.2.3 (this nexil pins 1.2.4; run nexil update)\nnexil-accel: not installed\n");

  // Now velmo's pin equals the installed version and there is no pin for the cli at all. Both
  // cases print the bare version, and the change counts without being committed.
  testkit::write_file(repo_ / "sdata/prebuilt.json", R"({"parts": {"velmo": {"version": "1.2.3"}}})");
  r = nexil({"version"});
  EXPECT_NE(r.out.find("\nnexil-cli: " + own + "\nvelmo: 1.2.3\nnexil-accel: not installed\n"), std::string::npos)
      << r.out;
}

// A copied payload: its record speaks, whole, when it is valid JSON.
TEST_F(Version, JSONOfACopiedPayloadIsItsRecordOrTheFallback) {
  fs::path payload = box_.config / "quickshell/nexil";
  testkit::write_file(payload / "shell.qml", "");
  // The fixture's environment points at the clone in two variables. One is moved to the payload
  // and the other removed, so the checkout is out of play.
  box_.env["NEXIL_RUNTIME_DIR"] = payload.string();
  box_.env.erase("NEXIL_SETUP_DIR");
  // Uneven blanks, unescaped <&>, a number written 2.50 and an array in place of an object:
  // parsing and printing again would alter these, so they show that the record is passed on as
  // text.
  const std::string records[] = {
      "{\"version\":\"1.0\",  \"commit\":\"abc\", \"note\": \"<&>\"}",
      "{\n  \"version\": \"1.0\",\n  \"installMode\": \"repo-copy\"\n}\n",
      "[1, 2.50, \"x\"]\n\n",
  };
  for (const auto& record : records) {
    testkit::write_file(payload / "version.json", record);
    Result r = nexil({"version", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // One newline is added only when the record has none. The first record gains one, the third
    // keeps its two.
    EXPECT_EQ(r.out, record.ends_with('\n') ? record : record + "\n");
    // What Python also reads as JSON.
    EXPECT_EQ(testkit::python("import json, sys\njson.loads(sys.stdin.read())\nprint('ok')\n", r.out), "ok\n");
  }
  // A trailing comma, a second value after the first, and an empty file are all invalid as one
  // JSON document. The command still succeeds and prints the runtime path with the version
  // "unknown".
  for (const std::string broken : {"{\"version\": \"1.0\",}", "{\"version\": \"1.0\"} {}", ""}) {
    testkit::write_file(payload / "version.json", broken);
    Result r = nexil({"version", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, goIndent(nlohmann::json({{"runtime", payload.string()}, {"version", "unknown"}}).dump()))
        << broken;
  }
}

// The health section is the doctor's check of every step, offline and
// silent: each unchecked step says so and counts as neither passed nor
// failed; the checks find this bare checkout without its programs, fonts,
// shell files, launcher, compositor session, helpers, colours or Qt style.
TEST_F(Version, StatusOfTheCheckoutWithTheDoctorsHealthLines) {
  git(box_, repo_, {"checkout", "-q", "-b", "work", "--track", "origin/main"});
  // Left uncommitted, this changes two things below: the installed version reads 3.2.0-dev and the
  // local changes read modified, while the commit stays head_.
  testkit::write_file(repo_ / "VERSION", "3.2.0-dev\n");
  Result uname = box_.run("/usr/bin/uname", {"-srm"});
  // The checks find only git, uname and what the sandbox holds, whatever
  // the machine has.
  for (const char* tool : {"git", "uname"}) fs::create_symlink(fs::path("/usr/bin") / tool, box_.bin / tool);
  // From here on programs are found only in the sandbox's bin directory, so the links have to be
  // made first.
  box_.env["PATH"] = box_.bin.string();
  box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
  // One line of path=bytes for each of the two directories, 1 GiB each, so the result does not
  // depend on how full the machine's disk is.
  box_.env["NEXIL_TEST_FREE_BYTES"] = box_.config.string() + "=1073741824\n" + box_.state.string() + "=1073741824\n";
  Result r = nexil({"status"});
  size_t at = r.out.find("\nHealth Checks\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The heading with the newline on each side is 15 characters long, so health starts at the first
  // check.
  std::string health = r.out.substr(at + 15);
  EXPECT_TRUE(health.starts_with("[FAIL] Checking dependencies\n"
                                 "  - Missing: Quickshell Niri NetworkManager WirePlumber PipeWire tools jq file rsync "
                                 "curl unzip python3 fish ImageMagick "))
      << health;
  EXPECT_NE(health.find("OCR Traditional Chinese vertical data\n"
                        "  - Install these tools using your package manager\n"
                        "  - Automatic install not available for unknown. Install manually.\n"
                        "[FAIL] Checking fonts\n"
                        "  - fontconfig not installed (cannot verify fonts)\n"
                        "[PASS] Checking repo checkout\n"
                        "  - Tracking neither stable nor prerelease: work\n"),
            std::string::npos)
      << health;
  // The totals depend on the whole list of checks; adding or removing one means changing them here
  // along with the line count below.
  EXPECT_TRUE(health.ends_with("[PASS] Checking graphics renderer\n"
                               "[PASS] Checking session services\n"
                               "\nHealth: 14 passed, 11 failed, 3 fixable\n"))
      << health;
  EXPECT_NE(health.find("[FAIL] Checking launcher\n  - Launcher missing\n"
                        "[PASS] Checking user config\n"
                        "[FIXABLE] Checking state directories\n"
                        "  - 3 state directory(ies) missing\n"),
            std::string::npos)
      << health;
  // The texts above cover only parts of the section. The number of lines also catches an extra or
  // missing line between them.
  EXPECT_EQ(testkit::split_lines(health).size(), 48u);
  // Failed health checks do not make the command fail; the status is still 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The upper part is compared in full, while health is put back as it was read, having been
  // checked above. The kernel text already ends in a newline, which gives the blank line before
  // the heading.
  EXPECT_EQ(r.out, "nexil Status\nInstalled Version: 3.2.0-dev\nInstalled Commit: " + head_ +
                       "\nInstall Mode: repo-link\nUpdates: repo-setup\nRuntime Path: " + repo_.string() +
                       "\nRepo Path: " + repo_.string() +
                       "\nBranch: work\nTracks: origin/main\nLocal Changes: modified\nShell: stopped\nKernel: " +
                       uname.out + "\nHealth Checks\n" + health);

  // status takes no further words. Unlike the usage errors of the cli subcommands, this one exits
  // 1, not 2.
  Result extra = nexil({"status", "now"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err, "Usage: nexil status\n");
}

}  // namespace
