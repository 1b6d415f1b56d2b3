// `nexil cli dependency-provider`: the setup script's questions about the
// distribution and its packages, and its package commands run as root.
#include <gtest/gtest.h>

#include "tests/testkit/dpkg_root.h"
#include "tests/testkit/testkit.h"

namespace {

using V = std::vector<std::string>;

testkit::Result provider(const testkit::Sandbox& box, V words, testkit::RunOptions opts = {}) {
  // words is taken by value, so the prefix goes into this call's own copy.
  words.insert(words.begin(), {"cli", "dependency-provider"});
  return box.run("nexil", words, opts);
}

TEST(DependencyProvider, ThisMachinesDistribution) {
  testkit::Sandbox box;
  auto r = provider(box, {"distro"});
  ASSERT_EQ(r.status, 0) << r.err;
  V lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  // The family and the manager follow from the id; the other lines are
  // this machine's own.
  const std::string os = testkit::read_file("/etc/os-release");
  EXPECT_NE(os.find("ID=" + lines[1] + "\n"), std::string::npos) << os;
  // The family and manager are checked for Debian alone; elsewhere the test asks only that the id
  // agrees with os-release.
  if (lines[1] == "debian") {
    EXPECT_EQ(lines[0], "debian");
    EXPECT_EQ(lines[4], "apt");
  }
  EXPECT_EQ(lines[5], "false");
  EXPECT_EQ(provider(box, {"--probe"}).out, "dependency-provider-v1\n");
}

TEST(DependencyProvider, ClassifiesThroughTheRealDebianTools) {
  testkit::Sandbox box;
  // One package for each case: bash installed, libfoo installed for a foreign architecture, curl
  // only offered by the repository.
  testkit::DpkgRoot db(box.root / "db", {testkit::dpkg_installed("bash"), testkit::dpkg_multiarch("libfoo", "i386")},
                       {{.name = "curl", .version = "8.0-1"}});
  testkit::RunOptions opts;
  // These variables turn the real tools to the fixture database, so the machine's own packages do
  // not count.
  for (const auto& [k, v] : db.env()) opts.env[k] = v;
  auto r = provider(box, {"classify", "debian", "bash", "libfoo", "curl", "nothere"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // Answers keep the order asked, and libfoo counts as installed though it was asked for without
  // its architecture.
  EXPECT_EQ(r.out, "installed\tbash\ninstalled\tlibfoo\navailable\tcurl\nmissing\tnothere\n");
  EXPECT_EQ(r.err, "");
  // One bad name rejects the whole question: bash gets no line either.
  r = provider(box, {"classify", "debian", "bash", "x;rm"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dependency provider: invalid package name \"x;rm\"\n");
}

TEST(DependencyProvider, RunHandsThePackageCommandToSudo) {
  testkit::Sandbox box;
  auto sudo = box.fake("sudo");
  // An unusual code and a known line show that the status and output come through unchanged.
  sudo.answer({.exit_code = 3, .out = "from the manager\n"});
  box.fake("apt-get");
  testkit::RunOptions opts;
  // The user id stands for an ordinary user, so auto has to choose sudo. DEBIAN_FRONTEND is unset
  // here, so the value seen below was put there by the program.
  opts.env = {{"PATH", box.bin.string()}, {"NEXIL_TEST_EUID", "1000"}, {"DEBIAN_FRONTEND", std::nullopt},
              {"SKIP_ALLDEPS", std::nullopt}, {"USE_ELEVATE", std::nullopt}, {"NEXIL_EVENTS_FD", std::nullopt}};
  opts.stdin_text = "answer\n";
  auto r = provider(box, {"run", "auto", "apt-get", "install", "-y", "it's"}, opts);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "from the manager\n");
  auto calls = sudo.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The quote in "it's" arrives as given, in one argument.
  EXPECT_EQ(calls[0].argv, (V{"sudo", "apt-get", "install", "-y", "it's"}));
  EXPECT_EQ(calls[0].env["DEBIAN_FRONTEND"], "noninteractive");
  EXPECT_EQ(calls[0].stdin_text, "answer\n");

  // A manager without arguments and classify without a distribution are both too short, which
  // gives the usage line.
  for (const V& words : {V{"run", "auto", "pacman"}, V{"classify"}}) {
    r = provider(box, words, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "dependency provider: expected distro, classify DISTRO [PACKAGE...], or run auto|sudo MANAGER "
              "ARGS...\n");
  }
  // Long enough, but root is neither auto nor sudo, so it gets the other message.
  r = provider(box, {"run", "root", "pacman", "-S", "x"}, opts);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dependency provider: expected a supported package-manager command\n");
  // Still the first call alone: the refused commands never reached sudo.
  EXPECT_EQ(sudo.calls().size(), 1u);
}

}  // namespace
