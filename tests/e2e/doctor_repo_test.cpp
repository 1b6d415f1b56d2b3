// The checkout, script, version and manifest steps of `nexil doctor` and
// `nexil cli update-context`, as the built program answers them on a
// fixture installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// One text serves as the runtime's record and as the expected profile record, which is compared
// byte for byte. Its version also comes back as localVersion in the update context.
constexpr const char* kRuntimeRecord = "{\n  \"commit\": \"abc1234\",\n  \"version\": \"1.4.0\"\n}\n";

// The tests share a sandbox without system runtimes and with git's environment set for every run
// of the program. SetUp installs nothing; a test that needs an installed copy calls installCopy().
class DoctorRepo : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    box_.env["NEXIL_SYSTEM_RUNTIME_DIR_LOCAL"] = (box_.root / "no-system-local").string();
    for (const auto& [k, v] : testkit::GitRepos::env()) box_.env[k] = *v;
  }

  fs::path runtime() const { return box_.config / "quickshell/nexil"; }

  // An installed copy of the runtime payload, marked as a finished install.
  void installCopy() {
    // These files describe the payload to the program: the root files and directories that belong
    // to it, and the names left out. The scripts, the manifest and the profile's version.json are
    // deliberately not written here, because the mending test depends on their absence.
    testkit::write_file(runtime() / "shell.qml", "import QtQuick\n");
    testkit::write_file(runtime() / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                        R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    testkit::write_file(runtime() / "sdata/runtime-root-files.txt", "shell.qml\nversion.json\n");
    testkit::write_file(runtime() / "sdata/runtime-payload-dirs.txt", "scripts\n");
    testkit::write_file(runtime() / "version.json", kRuntimeRecord);
    // An empty file whose presence alone marks the install as finished.
    testkit::write_file(box_.config / "nexil/installed_true", "");
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  testkit::Sandbox box_;
};

// A broken copy: two scripts without their execute bits, no profile
// record beside a valid runtime record, no manifest. One fix run mends
// all three, and a check run then passes them; also with data and bin
// homes written with a final slash.
TEST_F(DoctorRepo, ABrokenInstallIsMendedEndToEnd) {
  // Both rounds use one sandbox, so the second has to remove the runtime and the profile first.
  // Otherwise the mends of the first round would still be there and nothing would be left to fix.
  for (bool slash : {false, true}) {
    SCOPED_TRACE(slash ? "with final slashes" : "plain");
    if (slash) {
      box_.env["XDG_DATA_HOME"] = box_.data.string() + "/";
      box_.env["XDG_BIN_HOME"] = (box_.home / ".local/bin/").string();
      fs::remove_all(runtime());
      fs::remove_all(box_.config / "nexil");
    }
    installCopy();
    // Two scripts lack execute bits, one of them in a subdirectory, and the third is already
    // right. The expected count of 2 therefore covers nested files and leaves out the good one.
    testkit::write_file(runtime() / "scripts/a.sh", "#!/bin/sh\n", fs::perms(0644));
    testkit::write_file(runtime() / "scripts/sub/b.py", "print()\n", fs::perms(0600));
    testkit::write_file(runtime() / "scripts/ok.fish", "", fs::perms(0755));

    // The step numbers select script permissions, version tracking and the file manifest, in that
    // order. Status 1 reports that something is left to mend.
    Result before = nexil({"doctor", "--check", "--only=5,9,10"});
    EXPECT_EQ(before.status, 1) << before.out;
    EXPECT_NE(before.out.find("2 script(s) not executable"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("Version tracking missing"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("File manifest missing"), std::string::npos) << before.out;
    EXPECT_FALSE(fs::exists(box_.config / "nexil/version.json")) << "a check run changes nothing";

    Result fixed = nexil({"doctor", "-y", "--only=5,9,10"});
    EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    for (const char* line : {"Fixed permissions on 2 script(s)", "Created version tracking from runtime metadata",
                             "Created file manifest from installed runtime"})
      EXPECT_NE(fixed.out.find(line), std::string::npos) << line << "\n" << fixed.out;
    // The profile record must be an exact copy of the runtime's record, down to spacing and the
    // final newline.
    EXPECT_EQ(testkit::read_file(box_.config / "nexil/version.json"), kRuntimeRecord);
    EXPECT_TRUE(fs::is_regular_file(runtime() / ".nexil-manifest"));

    Result after = nexil({"doctor", "--check", "--json", "--only=5,9,10"});
    EXPECT_EQ(after.status, 0) << after.out;
    // Reduces the JSON to one line per step, so the comparison does not depend on its layout or on
    // other fields.
    EXPECT_EQ(testkit::python("import json, sys\nr = json.loads(sys.stdin.read())\n"
                              "for s in r['steps']: print(s['step'], s['status'], [l['text'] for l in s['lines']])\n",
                              after.out),
              "5 pass ['Script permissions OK']\n"
              "9 pass ['Version tracking OK']\n"
              "10 pass ['File manifest OK']\n");
  }
}

TEST_F(DoctorRepo, UpdateContextOfTheInstalledCopy) {
  installCopy();
  testkit::GitRepos repos(box_);
  // Lies apart from the installed copy, below the sandbox's home. The command is given just the
  // payload's path and has to name this clone in its answer.
  fs::path checkout = repos.clone("home/src/nexil");
  testkit::write_file(checkout / "setup", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(checkout / "shell.qml", "");

  Result r = nexil({"cli", "update-context", runtime().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared as raw text, so the order of the keys and the absence of spaces count too. The
  // version is the one from the installed runtime's record.
  EXPECT_EQ(r.out, "{\"repoPath\":\"" + checkout.string() +
                       "\",\"repoFound\":true,\"installMode\":\"repo-copy\",\"updateStrategy\":\"repo-setup\","
                       "\"installSource\":\"unknown\",\"localVersion\":\"1.4.0\"}\n");
  // The marked install's record now names its checkout.
  EXPECT_EQ(testkit::python("import json, os\nr = json.load(open(os.environ['RECORD']))\n"
                            "print(r['repoPath'] == r['repo_path'], r['install_mode'], r['update_strategy'])\n",
                            "", {{"RECORD", (box_.config / "nexil/version.json").string()}}),
            "True repo-copy repo-setup\n");

  // A payload path must be absolute. The refusal goes to the error stream and leaves the output
  // empty, so a caller that parses it as JSON gets no half answer.
  Result bad = nexil({"cli", "update-context", "relative/payload"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "update context: invalid shell payload\n");
}

TEST_F(DoctorRepo, TheCheckoutAgainstItsOrigin) {
  testkit::GitRepos repos(box_);
  fs::path checkout = repos.clone("checkout");
  testkit::write_file(checkout / "setup", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(checkout / "shell.qml", "");
  // Names the clone as the checkout to examine, as this test has no installed copy.
  box_.env["NEXIL_SETUP_DIR"] = checkout.string();
  // Pushed after the clone was made, so origin is now ahead of it.
  repos.push({"newer"});

  Result r = nexil({"doctor", "--check", "--json", "--only=3"});
  // The path is compared inside the script, which keeps the sandbox's changing location out of the
  // expected text.
  EXPECT_EQ(testkit::python("import json, os, sys\nr = json.loads(sys.stdin.read())\n"
                            "print(r['repo'] == os.environ['REPO'], [l['text'] for l in r['steps'][0]['lines']])\n",
                            r.out, {{"REPO", checkout.string()}}),
            "True ['Repo checkout behind origin/main (update available)', 'Run: ./setup update']\n");
  // The clone is still behind, but without the network the step reports a skipped check instead of
  // claiming that the checkout is current or outdated.
  Result offline = nexil({"doctor", "--check", "--json", "--offline", "--only=3"});
  EXPECT_EQ(testkit::python("import json, sys\nr = json.loads(sys.stdin.read())\n"
                            "print([l['text'] for l in r['steps'][0]['lines']])\n",
                            offline.out),
            "['Repo remote check skipped']\n");
}

}  // namespace
