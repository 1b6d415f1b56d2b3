// `nexil cli gsr-source` as the setup script runs it: the probe, the
// argument rule and `check`, then builds of a pinned revision cloned by
// the real git from a local repository, compiled by a stand-in meson and
// installed through a sudo that runs only file commands inside the
// sandbox (so a path that missed the test root can never reach /usr).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "base/hooks.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

const std::string kUsage = "gsr-source: expected check or build VERSION COMMIT\n";

class GSRSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without them the install would aim at this machine's /usr/local/bin.
    if (!base::kTestHooks) GTEST_SKIP() << "the system root and the user id are set through the test hooks";
    // Must come before the meson script below, which has this log's path written into its text.
    sudoLog = testkit::sandboxed_elevator(box, "sudo");
    // Release tags: 5.13.8 and 5.14.0, the latter moved to a later commit
    // after its pin was taken.
    pin138 = repos.commit(repos.upstream, "release 5.13.8");
    repos.git(repos.upstream, {"tag", "5.13.8"});
    pin140 = repos.commit(repos.upstream, "release 5.14.0");
    repos.git(repos.upstream, {"tag", "5.14.0"});
    repos.commit(repos.upstream, "after the release");
    // Moves the tag off pin140, so this tag and its recorded commit no longer agree, while 5.13.8
    // still points at pin138.
    repos.git(repos.upstream, {"tag", "-f", "5.14.0"});
    // The program clones from the remote side and looks for tags there, so both the branch and the
    // tags have to be pushed.
    repos.git(repos.upstream, {"push", "-q", "origin", "HEAD:main", "--tags"});

    // meson: `setup BUILD SRC …` makes BUILD; `compile -C BUILD` leaves the
    // three programs there, the recorder printing the version in
    // fakes/built-version.
    testkit::write_file(box.fakes / "built-version", "5.13.8\n");
    // In compile -C BUILD the third argument is the build directory. The version file is read when
    // compile runs, not here, so a test can change it after SetUp; with 5.13.8 in it the recorder
    // becomes a script that just echoes 5.13.8. The two other programs are copies of /bin/true.
    testkit::script_fake(box.bin / "meson",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$*\" >> '" + (box.fakes / "meson.log").string() + "'\n"
                         "case \"$1\" in\n"
                         "  setup) mkdir -p \"$2\";;\n"
                         "  compile) b=$3\n"
                         "    cp /bin/true \"$b/gsr-cli\" && cp /bin/true \"$b/gsr-kms-server\" || exit 1\n"
                         "    printf '#!/bin/sh\\necho %s\\n' \"$(cat '" + (box.fakes / "built-version").string() +
                             "')\" > \"$b/gpu-screen-recorder\"\n"
                         "    chmod 755 \"$b/gpu-screen-recorder\"\n"
                         "    if [ -e '" + (box.fakes / "tamper").string() + "' ]; then\n"
                         "      # Another user's change between the check and root's copy, in\n"
                         "      # the sandboxed sudo's own terms (its change-before files).\n"
                         "      printf 'not what was checked\\n' > '" + sudoLog.string() + ".change-install.data'\n"
                         "      printf '%s' \"$b/gsr-kms-server\" > '" + sudoLog.string() + ".change-install'\n"
                         "    fi;;\n"
                         "  *) exit 1;;\n"
                         "esac\n");
    // Records the user id along with the arguments, so a test can see that it was called as root.
    // It sets no capability on the file.
    testkit::script_fake(box.bin / "setcap",
                         "#!/bin/sh\nprintf '%s %s\\n' \"$(id -u)\" \"$*\" >> '" + (box.fakes / "setcap.log").string() +
                             "'\n");
  }

  Result cli(const V& args, std::map<std::string, std::optional<std::string>> extra = {}) {
    V all = {"cli", "gsr-source"};
    all.insert(all.end(), args.begin(), args.end());
    testkit::RunOptions opts;
    opts.env = testkit::GitRepos::env();
    opts.env["NEXIL_TEST_SYSTEM_ROOT"] = sysroot.string();
    opts.env["NEXIL_TEST_EUID"] = "1000";
    opts.env["NEXIL_TEST_HOST_GSR_UPSTREAM"] = repos.url();
    // The order counts: box.bin comes first so that the fakes win, then the directory installed
    // into, so that a freshly installed recorder is found. A recorder put in box.bin hides the
    // installed one.
    opts.env["PATH"] = box.bin.string() + ":" + bin.string() + ":/usr/bin:/bin";
    opts.env["SKIP_ALLDEPS"] = std::nullopt;
    // Applied last, so a test can override any of the defaults above, as with SKIP_ALLDEPS.
    for (auto& [k, v] : extra) opts.env[k] = v;
    return box.run("nexil", all, opts);
  }

  // A log that was never written reads as no lines, which lets tests check for "not called"
  // without a special case.
  V lines(const fs::path& p) const { return fs::exists(p) ? testkit::split_lines(testkit::read_file(p)) : V{}; }
  // Lists what is left in the sandbox's tmp, where the build makes its work directory; an empty
  // list means that it was removed.
  V tmpLeft() const {
    V left;
    for (const auto& e : fs::directory_iterator(box.root / "tmp")) left.push_back(e.path().filename());
    return left;
  }

  // The members below are built from this one and from each other, so the order of declaration has
  // to stay: repos needs box, and bin needs sysroot.
  testkit::Sandbox box;
  testkit::GitRepos repos{box};
  fs::path sudoLog;
  fs::path sysroot = box.root / "sysroot";
  fs::path bin = sysroot / "usr/local/bin";
  std::string pin138, pin140;
};

TEST_F(GSRSource, ProbeArgumentsAndCheck) {
  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "gsr-source-v1\n");
  std::string upper = pin138;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Besides wrong word counts these are near misses: an upper-case commit, a two-part version, a
  // leading v, a commit one digit short and an unknown verb. All are faults of form and give
  // status 2 with the usage line.
  for (const V& args : {V{}, V{"--probe", "x"}, V{"check", "x"}, V{"build", "5.13.8"}, V{"build", "5.13.8", upper},
                        V{"build", "5.13", pin138}, V{"build", "v5.13.8", pin138}, V{"build", "5.13.8", pin138, "x"},
                        V{"build", "5.13.8", pin138.substr(1)}, V{"make", "5.13.8", pin138}}) {
    r = cli(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, kUsage) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(args);
  }

  // The form is right here, so the run gets as far as its announcement and then fails with status
  // 1, not 2.
  r = cli({"build", "5.12.0", pin138});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Building GPU Screen Recorder 5.12.0 from its pinned upstream revision\n");
  EXPECT_EQ(r.err, "gsr-source: invalid GPU Screen Recorder version or commit\n");

  // The skip is decided before the announcement, hence the empty output even with valid arguments.
  r = cli({"build", "5.13.8", pin138}, {{"SKIP_ALLDEPS", "true"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "gsr-source: skipped with --skip-deps\n");
  EXPECT_TRUE(lines(box.fakes / "meson.log").empty());
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());

  // check: nothing printed, only the exit code.
  r = cli({"check"});
  EXPECT_EQ(r.status, 1);  // no recorder at all
  EXPECT_EQ(r.out + r.err, "");
  // The version has to open the line, and text may follow it: "5.14.0 (abc)" passes,
  // "gpu-screen-recorder 5.14.0" does not. 5.13.8 is accepted and 5.13.7 is not.
  const std::pair<std::string, int> answers[] = {
      {"5.13.8", 0}, {"5.14.0 (abc)", 0}, {"5.13.7", 1}, {"gpu-screen-recorder 5.14.0", 1}, {"", 1}};
  for (const auto& [text, status] : answers) {
    // The noise on standard error must neither be taken for the version nor be passed on to the
    // caller.
    testkit::script_fake(box.bin / "gpu-screen-recorder",
                         "#!/bin/sh\necho 'noise' >&2\nprintf '%s\\n' '" + text + "'\n");
    r = cli({"check"});
    EXPECT_EQ(r.status, status) << text;
    EXPECT_EQ(r.out + r.err, "") << text;
  }
  // The version alone would pass; the recorder's own failure makes the check fail.
  testkit::script_fake(box.bin / "gpu-screen-recorder", "#!/bin/sh\necho 5.14.0\nexit 1\n");
  EXPECT_EQ(cli({"check"}).status, 1);
}

TEST_F(GSRSource, BuildsAndInstallsThePinnedRevision) {
  Result r = cli({"build", "5.13.8", pin138});
  ASSERT_EQ(r.status, 0) << r.err;
  // Text ahead of the announcement is tolerated, but nothing may follow that line.
  EXPECT_EQ(r.out.substr(r.out.find("Building")), "Building GPU Screen Recorder 5.13.8 from its pinned upstream revision\n");
  EXPECT_TRUE(testkit::elevator_refusals(sudoLog).empty());

  V meson = lines(box.fakes / "meson.log");
  ASSERT_EQ(meson.size(), 2u);
  const std::string prefix = "compile -C ", suffix = "/build";
  ASSERT_TRUE(meson[1].starts_with(prefix) && meson[1].ends_with(suffix)) << meson[1];
  // The work directory has a changing suffix, so it is recovered from the log: "compile -C " is 11
  // characters and "/build" 6, and what lies between them is the path.
  const std::string work = meson[1].substr(prefix.size(), meson[1].size() - prefix.size() - suffix.size());
  ASSERT_TRUE(work.starts_with((box.root / "tmp/nexil-gsr-build.").string())) << meson[1];
  EXPECT_EQ(meson[0], "setup " + work + "/build " + work +
                          "/src --prefix /usr/local --buildtype release -Dsystemd=false -Dcapabilities=false "
                          "-Dnvidia_suspend_fix=false -Dffmpeg_static=false");
  EXPECT_EQ(meson[1], "compile -C " + work + "/build");

  const std::string b = work + "/build", d = bin.string();
  // The server is installed alone and given its capability before the other two programs follow. A
  // failure at the server thus leaves neither gsr-cli nor the recorder installed.
  EXPECT_EQ(testkit::elevated(sudoLog), (V{
                                            "install -d -o root -g root -m0755 " + d,
                                            "install -o root -g root -m0755 " + b + "/gsr-kms-server " + d + "/gsr-kms-server",
                                            "setcap cap_sys_admin+ep " + d + "/gsr-kms-server",
                                            "install -o root -g root -m0755 " + b + "/gsr-cli " + b +
                                                "/gpu-screen-recorder " + d + "/",
                                        }));
  // setcap ran as (fake) root.
  EXPECT_EQ(lines(box.fakes / "setcap.log"), V{"0 cap_sys_admin+ep " + d + "/gsr-kms-server"});
  EXPECT_EQ(testkit::read_file(bin / "gsr-kms-server"), testkit::read_file("/bin/true"));
  EXPECT_EQ(testkit::read_file(bin / "gpu-screen-recorder"), "#!/bin/sh\necho 5.13.8\n");
  EXPECT_TRUE(tmpLeft().empty()) << testing::PrintToString(tmpLeft());
  // Now finds the installed script through bin on PATH, as box.bin has no recorder in this test.
  EXPECT_EQ(cli({"check"}).status, 0);
}

TEST_F(GSRSource, ATagOnAnotherCommitStopsBeforeAnythingIsCompiled) {
  Result r = cli({"build", "5.14.0", pin140});
  EXPECT_EQ(r.status, 1);
  // Takes the last message of the program, since the tools it runs may have written to standard
  // error before it.
  EXPECT_EQ(r.err.substr(r.err.rfind("gsr-source:")),
            "gsr-source: GPU Screen Recorder upstream revision does not match pin " + pin140 + "\n");
  EXPECT_TRUE(lines(box.fakes / "meson.log").empty());
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
  EXPECT_TRUE(tmpLeft().empty());
}

TEST_F(GSRSource, ADirtyBuildStopsBeforeAnyRootStep) {
  // The check after the build needs the exact version, so the -dirty suffix is enough to fail it,
  // though it begins with the right digits.
  testkit::write_file(box.fakes / "built-version", "5.13.8-dirty\n");
  Result r = cli({"build", "5.13.8", pin138});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("gsr-source:")),
            "gsr-source: GPU Screen Recorder build version does not match pin 5.13.8\n");
  // Both setup and compile ran, which places the stop after the build and before sudo.
  EXPECT_EQ(lines(box.fakes / "meson.log").size(), 2u);
  EXPECT_TRUE(testkit::elevated(sudoLog).empty());
  EXPECT_FALSE(fs::exists(bin));
}

TEST_F(GSRSource, AServerChangedAfterTheCheckGetsNoCapabilityAndIsRemoved) {
  // The meson script only tests whether this file exists, so it may be empty. It then arranges for
  // the server to change just before root's install reads it.
  testkit::write_file(box.fakes / "tamper", "");
  Result r = cli({"build", "5.13.8", pin138});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("gsr-source:")),
            "gsr-source: installed gsr-kms-server differs from the checked build artifact\n");
  EXPECT_TRUE(testkit::elevator_refusals(sudoLog).empty());
  V calls = testkit::elevated(sudoLog);
  // The three calls are making the directory, installing the server and removing it again. No
  // setcap call comes between the last two.
  ASSERT_EQ(calls.size(), 3u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[2], "rm -f -- " + (bin / "gsr-kms-server").string());
  EXPECT_FALSE(fs::exists(box.fakes / "setcap.log"));
  EXPECT_FALSE(fs::exists(bin / "gsr-kms-server"));
  EXPECT_FALSE(fs::exists(bin / "gpu-screen-recorder"));
}

TEST_F(GSRSource, AnOlderRecorderEarlierOnPathIsCaughtAtTheEnd) {
  // Lies in box.bin, ahead of the install directory on PATH, so the closing check meets 5.13.7
  // although 5.13.8 was just installed.
  testkit::script_fake(box.bin / "gpu-screen-recorder", "#!/bin/sh\necho 5.13.7\n");
  Result r = cli({"build", "5.13.8", pin138});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("gsr-source:")),
            "gsr-source: installed GPU Screen Recorder is unavailable or incompatible\n");
  EXPECT_EQ(testkit::elevated(sudoLog).size(), 4u);
  EXPECT_TRUE(fs::exists(bin / "gpu-screen-recorder"));  // nothing is undone
}

}  // namespace
