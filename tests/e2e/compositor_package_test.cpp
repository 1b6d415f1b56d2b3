// `nexil cli compositor-package` through the whole program: the APT road on
// a Debian trixie root and the source build on a Void root, against a
// local HTTP server, with root only through a sandboxed sudo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nexil/deps/testing/compositor_fixtures.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// Runs the installer in a sandbox and judges it by exit status, output, the commands that went
// through the fake sudo and the files left behind. SetUp points the program at a made-up system
// root and at the local server. A test that installs first writes an os-release below sys_ to pick
// the distribution, puts the downloads under files_ and pins their checksums, then calls helper().
// The sudo log and the server's request list carry over from one call to the next within a test,
// so a second run that does no work leaves both counts as they were.
std::string sha256sum(const std::string& bytes, const fs::path& scratch) {
  testkit::write_file(scratch, bytes);
  return testkit::sha256sum(scratch);
}

class CompositorPackageProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running, so no URL is built on
    // port 0.
    ASSERT_NE(server_.port(), 0);
    sudoLog_ = testkit::sandboxed_elevator(box_, "sudo");
    // Only fakes answer for the package tools, and the program takes
    // itself for an ordinary user.
    for (const char* tool : {"apt-cache", "apt-get", "dpkg", "dpkg-query", "xbps-install", "pacman", "dnf", "moss"})
      box_.fake(tool);
    box_.env["NEXIL_TEST_EUID"] = "1000";
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    box_.env["NEXIL_TEST_HOST_UMBRIEL_GUIDE"] = "https://guide.example/umbriel";
    box_.env["NEXIL_TEST_HOST_NOCTALIA_APT"] = server_.url("/files/apt");
    box_.env["NEXIL_TEST_HOST_UMBRIEL_FORGE"] = server_.url("/files/forge");
  }
  Result helper(const V& args) {
    V words = {"cli", "compositor-package"};
    words.insert(words.end(), args.begin(), args.end());
    testkit::RunOptions opts;
    opts.cwd = box_.root;
    return box_.run("nexil", words, opts);
  }
  // Checks on each call that sudo refused nothing, then returns the elevated commands since the
  // test began, not since the previous call.
  V root() const {
    EXPECT_EQ(testkit::elevator_refusals(sudoLog_), V{});
    return testkit::elevated(sudoLog_);
  }

  // Members are initialised in the order they are declared: box_ must come first because the paths
  // derive from box_.root, and files_ must precede server_, which takes it as its root.
  testkit::Sandbox box_;
  fs::path sys_ = box_.root / "sys";
  fs::path files_ = box_.root / "www";
  testkit::HttpServer server_{{.root = files_, .log = box_.root / "www.log"}};
  fs::path sudoLog_;
  fs::path payload_ = box_.root / "payload";
};

TEST_F(CompositorPackageProgram, AnswersItsProbe) {
  Result probe = helper({"--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "compositor-package-v1\n");
  // Number and kind of words match the install calls below, but the payload is a relative path
  // here and an absolute one there; the answer is the usage line with status 2.
  Result usage = helper({"install", "payload", "umbriel"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "compositor-package: install PAYLOAD KIND | source-umbriel PAYLOAD | umbriel-current PAYLOAD\n");
}

TEST_F(CompositorPackageProgram, DebianTrixieTakesThePackagersRepository) {
  testkit::write_file(sys_ / "etc/os-release", "ID=debian\nVERSION_ID=\"13\"\nVERSION_CODENAME=trixie\n");
  const std::string keyring = "keyring package\n", sources = "Types: deb\nSuites: trixie\n";
  testkit::write_file(files_ / "apt/deb/orvan-archive-keyring.deb", keyring);
  testkit::write_file(files_ / "apt/deb/noctalia-trixie.sources", sources);
  // The pins are computed from the very bytes the server hands out; changing a served text without
  // its pin would make the two disagree.
  box_.env["NEXIL_TEST_PIN_NOCTALIA_KEYRING"] = sha256sum(keyring, box_.root / "k");
  box_.env["NEXIL_TEST_PIN_NOCTALIA_SOURCES_TRIXIE"] = sha256sum(sources, box_.root / "s");
  const fs::path keyringFile = sys_ / "usr/share/keyrings/orvan-archive-keyring.gpg";
  nexil::deps::testing::fakeKeyringDpkg(box_.bin, box_.root / "dpkg.input", keyringFile);
  box_.fake("umbriel").answer_call(1, {.exit_code = 1});

  Result r = helper({"install", payload_.string(), "umbriel"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  V ran = root();
  ASSERT_EQ(ran.size(), 4u);
  // The dpkg command is compared up to the fixed start of the temporary name, and the next command
  // by its destination alone, so the varying parts stay open.
  EXPECT_TRUE(ran[0].starts_with("dpkg -i " + (box_.root / "tmp/nexil-noctalia-").string())) << ran[0];
  EXPECT_TRUE(ran[1].ends_with(" " + (sys_ / "etc/apt/sources.list.d/noctalia-trixie.sources").string())) << ran[1];
  // Comparing both at once also fixes their order: apt must refresh its lists after the new
  // sources file is in place, or it would not know the packages it is asked for.
  EXPECT_EQ((V{ran[2], ran[3]}),
            (V{"apt-get update -qq", "apt-get install -y -t trixie-backports umbriel xdg-desktop-portal-umbriel"}));
  EXPECT_EQ(testkit::read_file(sys_ / "etc/apt/sources.list.d/noctalia-trixie.sources"), sources);
  EXPECT_EQ(testkit::read_file(box_.root / "dpkg.input"), keyring);
}

TEST_F(CompositorPackageProgram, VoidBuildsFromPinnedSourcesOnce) {
  testkit::write_file(sys_ / "etc/os-release", "ID=void\n");
  testkit::write_file(sys_ / "proc/meminfo", "MemAvailable: 6000000 kB\n");
  // Parentheses matter: (40, '3') makes forty digits, while braces would make a string of two
  // characters. Different digits for the two commits let a mix-up show in the expected texts.
  const std::string commit(40, '3'), portalCommit(40, '4');
  const fs::path trees = box_.root / "trees";
  const std::string sum = nexil::deps::testing::umbrielSourceArchive(trees, files_, "umbriel", commit);
  const std::string portalSum =
      nexil::deps::testing::umbrielSourceArchive(trees, files_, "xdg-desktop-portal-umbriel", portalCommit);
  // The archives have to exist before this, since the pin lines carry their checksums.
  nexil::deps::testing::writeUmbrielPins(payload_,
                                         nexil::deps::testing::umbrielPinLines(commit, sum, portalCommit, portalSum));
  nexil::deps::testing::fakeMeson(box_.bin, box_.root / "meson.log", box_.root / "fail-");

  EXPECT_EQ(helper({"umbriel-current", payload_.string()}).status, 1);
  Result r = helper({"install", payload_.string(), "umbriel"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Messages show the first twelve of the commit's forty digits; the record checked below keeps
  // both commits in full, joined by a colon.
  EXPECT_EQ(r.out, "Building Umbriel 333333333333 and its screen-sharing portal\n"
                   "Umbriel 333333333333 and its portal installed in /usr/local\n");
  EXPECT_EQ(testkit::read_file(box_.data / "nexil/providers/umbriel"), commit + ":" + portalCommit + "\n");
  EXPECT_TRUE(fs::exists(sys_ / "usr/local/libexec/xdg-desktop-portal-umbriel"));
  EXPECT_EQ(root().size(), 3u);
  EXPECT_EQ(server_.requests().size(), 2u);

  EXPECT_EQ(helper({"umbriel-current", payload_.string()}).status, 0);
  // With the pinned commits already recorded, the build is skipped silently: still three elevated
  // commands and two requests, one for each archive.
  Result again = helper({"source-umbriel", payload_.string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_EQ(root().size(), 3u);
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
