/*
 * Runs the compositor-package command end to end against a made-up machine and checks its exit
 * code, its own lines and the exact commands that reach root. Each case picks a distribution with
 * an os-release text, puts fake programs on the PATH, calls install and then reads back what was
 * logged. Answers are tied to call numbers, because a run asks a compositor for its version before
 * installing and again afterwards. The Debian and Fedora fixtures add a local web server and pins
 * computed from the data it serves, and use the real apt-cache and gpg where their reading is
 * under test. A few cases call the suite table, the version check and the fingerprint reader
 * directly.
 */
#include "nexil/deps/compositor_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/deps/testing/compositor_fixtures.h"
#include "nexil/deps/testing/provider_machine.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testing::Outcome;

constexpr const char* kArch = "ID=arch\nNAME=\"Arch Linux\"\n";
constexpr const char* kTrixie = "ID=debian\nVERSION_ID=\"13\"\nVERSION_CODENAME=trixie\n";
constexpr const char* kSid = "ID=debian\nVERSION_CODENAME=sid\n";
constexpr const char* kBookworm = "ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n";
constexpr const char* kFedora = "ID=fedora\nVERSION_ID=42\n";
// Differs from kFedora only in VARIANT_ID, so a different outcome between the two can only come
// from the variant.
constexpr const char* kSilverblue = "ID=fedora\nVERSION_ID=42\nVARIANT_ID=silverblue\n";
constexpr const char* kGentoo = "ID=gentoo\n";

// Handed to the command through the environment in SetUp, so the expected messages do not depend
// on the address built into the program.
const std::string kGuide = "https://guide.example/umbriel";

// Pins are computed from the very bytes the server hands out, so changing a fixture text cannot
// leave its pin behind.
std::string sha256Hex(const std::string& bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

// The tests compare the whole of `err` with this, so a second line or a missing newline fails them
// too.
std::string errLine(const std::string& text) { return "compositor-package: " + text + "\n"; }

class CompositorPackage : public ::testing::Test {
 protected:
  // Derived fixtures call this first and then add their own hosts and pins to the same
  // environment.
  void SetUp() override {
    m_.env.set("NEXIL_TEST_HOST_UMBRIEL_GUIDE", kGuide.c_str());
    m_.env.set("NEXIL_TEST_HOST_JAY_SOURCE", "https://jay.example/src");
  }
  // The payload path has to be absolute: a relative one ends in code 2 before the kind is
  // considered.
  Outcome install(const std::string& kind) { return m_.run({"install", "/payload", kind}); }

  testing::ProviderMachine m_;
};

// Malformed calls all end in 2, but only some print the usage. It appears when there are fewer
// than two arguments or the second is not an absolute path, so `--probe extra` gets it. With an
// absolute second argument, a wrong verb or a wrong count returns 2 in silence.
TEST_F(CompositorPackage, ArgumentsOfTheWrongShape) {
  const std::string usage =
      "compositor-package: install PAYLOAD KIND | source-umbriel PAYLOAD | umbriel-current PAYLOAD\n";
  Outcome probe = m_.run({"--probe"});
  EXPECT_EQ(probe.code, 0);
  EXPECT_EQ(probe.out, "compositor-package-v1\n");
  for (const V& args : {V{}, V{"install"}, V{"--probe", "extra"}, V{"install", "relative/path", "jay"},
                        V{"install", "", "niri"}, V{"umbriel-current", "payload"}}) {
    Outcome o = m_.run(args);
    EXPECT_EQ(o.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(o.err, usage) << ::testing::PrintToString(args);
    EXPECT_EQ(o.out, "");
  }
  for (const V& args : {V{"install", "/abs"}, V{"umbriel-current", "/abs", "extra"}, V{"remove", "/abs", "niri"},
                        V{"install", "/abs", "niri", "more"}, V{"source-umbriel", "/abs", "void"}}) {
    Outcome o = m_.run(args);
    EXPECT_EQ(o.code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(o.err + o.out, "") << ::testing::PrintToString(args);
  }
  EXPECT_EQ(m_.rootCommands(), V{});
}

// Fixes the order of the checks: an available compositor ends the run with 0, then SKIP_ALLDEPS
// stops it, and only then is the kind judged. That is why the same "sway" gets two different
// messages.
TEST_F(CompositorPackage, AnUnsupportedKindUnlessDependenciesAreSkipped) {
  m_.osRelease(kArch);
  Outcome sway = install("sway");
  EXPECT_EQ(sway.code, 1);
  EXPECT_EQ(sway.err, errLine("unsupported compositor \"sway\""));
  m_.env.set("SKIP_ALLDEPS", "true");
  EXPECT_EQ(install("sway").err, errLine("compositor install skipped with --skip-deps"));
  // Installed already, nothing is skipped: there is nothing to do.
  m_.box.fake("niri").answer({.out = "niri 25.08\n"});
  // SKIP_ALLDEPS is still set here; the run succeeds because niri answers its version query first.
  Outcome niri = install("niri");
  EXPECT_EQ(niri.code, 0);
  EXPECT_EQ(niri.err + niri.out, "");
}

TEST_F(CompositorPackage, HyprlandCountsFromReleaseZeroFiftyFive) {
  // The name must be followed by blanks and then the number: two spaces pass, while "Hyprland,"
  // fails although a later line says 0.60.0. The twenty-digit major does not fit in 64 bits and
  // counts as too old instead of wrapping round to some other number.
  const std::pair<std::string, bool> cases[] = {
      {"Hyprland 0.54.3 built from branch main", false},
      {"Hyprland 0.55.0 built from branch main", true},
      {"Hyprland 1.0.0", true},
      {"Hyprland  0.60", true},
      {"Hyprland, built from branch main\nVersion 0.60.0", false},
      {"Hyprland 99999999999999999999.1", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detail::hyprlandRecentEnough(text), want) << text;

  m_.osRelease(kArch);
  auto hyprland = m_.box.fake("Hyprland").answer({.out = "Hyprland 0.55.0 built from branch main\n"});
  Outcome ok = install("hyprland");
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(hyprland.calls().at(0).argv, (V{"Hyprland", "--version"}));

  // Installed from the repository and still too old.
  hyprland.answer({.out = "Hyprland 0.54.3\n"});
  // The fake now gives 0.54.3 to every query, so the check before the install sends the run to
  // pacman and the check after it reports the failure.
  Outcome old = install("hyprland");
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(old.err, errLine("hyprland is still unavailable or incompatible after installation"));
  // One command for both runs: the first, at 0.55.0, added nothing to root's log.
  EXPECT_EQ(m_.rootCommands(), (V{"pacman -S --needed --noconfirm hyprland"}));

  // Off Arch nexil does not install it.
  m_.osRelease(kTrixie);
  // Hyprland still answers 0.54.3, so the run gets past the version query and the distribution
  // decides.
  EXPECT_EQ(install("hyprland").err,
            errLine("install Hyprland 0.55 or newer from your distribution, then run: nexil compositor add hyprland"));
}

TEST_F(CompositorPackage, NiriAndJayOffArchAreTheUsersToInstall) {
  m_.osRelease(kTrixie);
  Outcome niri = install("niri");
  EXPECT_EQ(niri.code, 1);
  EXPECT_EQ(niri.err, errLine("Niri is not installed: './setup install' installs it with nexil"));
  EXPECT_EQ(install("jay").err, errLine("install Jay from your distribution or https://jay.example/src, then run: "
                                        "nexil compositor add jay"));
  m_.box.fake("jay").answer({.out = "jay 1.9.0\n"});
  // The distribution is still trixie. An answering jay is enough, since availability is looked at
  // before the distribution.
  EXPECT_EQ(install("jay").code, 0);
  // Jay is asked with the word `version`, not with the `--version` flag Hyprland takes.
  EXPECT_EQ(m_.box.fake("jay").calls().back().argv, (V{"jay", "version"}));
  EXPECT_EQ(m_.rootCommands(), V{});
}

TEST_F(CompositorPackage, ArchWithoutTheRepositoryOrAnAURHelper) {
  m_.osRelease(kArch);
  // Exit 1 on each call makes the `-Si` query say that the repositories do not have the package,
  // which leaves the AUR.
  m_.box.fake("pacman").answer({.exit_code = 1});
  EXPECT_EQ(install("umbriel").err,
            errLine("Umbriel is in the AUR (umbriel-git); install paru or yay, or see " + kGuide));
  EXPECT_EQ(install("jay").err, errLine("install Jay from your distribution or AUR (paru/yay)"));
  // pacman was only queried; an attempt to install would show `-S` here.
  for (const auto& call : m_.box.fake("pacman").calls()) EXPECT_EQ(call.argv.at(1), "-Si");
  EXPECT_EQ(m_.rootCommands(), V{});
}

TEST_F(CompositorPackage, AnAURHelperRunsAsTheUserAndAsksItsOwnQuestion) {
  m_.osRelease(kArch);
  m_.box.fake("pacman").answer({.exit_code = 1});
  auto yay = m_.box.fake("yay");
  auto paru = m_.box.fake("paru");
  // Only the first version query fails. The one after the install gets the default answer, as if
  // the helper had put the program there.
  auto umbriel = m_.box.fake("umbriel").answer_call(1, {.exit_code = 1});
  EXPECT_EQ(install("umbriel").code, 0);
  auto jay = m_.box.fake("jay").answer_call(1, {.exit_code = 127});
  EXPECT_EQ(install("jay").code, 0);
  // Both helpers are on the PATH and paru is the one used. The commands carry no `--noconfirm`,
  // which leaves the helper free to ask the user.
  ASSERT_EQ(paru.calls().size(), 2u);
  EXPECT_EQ(paru.calls()[0].argv, (V{"paru", "-S", "--needed", "umbriel-git"}));
  EXPECT_EQ(paru.calls()[1].argv, (V{"paru", "-S", "--needed", "jay"}));
  EXPECT_EQ(paru.calls()[0].env.count("TESTKIT_ELEVATED"), 0u);
  EXPECT_TRUE(yay.calls().empty());
  EXPECT_EQ(m_.rootCommands(), V{});

  // The helper's failure is the user's answer.
  paru.answer({.exit_code = 1});
  umbriel.answer({.exit_code = 1});
  // Umbriel fails its query for good now, so going on after the helper's failure would end in
  // "still unavailable" instead. The text is the plain exit status of a program run as the user.
  EXPECT_EQ(install("umbriel").err, errLine("exit status 1"));
}

TEST_F(CompositorPackage, ArchRepositoryPackagesInstallAsRoot) {
  m_.osRelease(kArch);
  auto pacman = m_.box.fake("pacman");
  // The first query finds umbriel and the second, for the portal, fails, so umbriel is installed
  // alone instead of the run stopping.
  pacman.answer_call(2, {.exit_code = 1});  // no portal package
  m_.box.fake("umbriel").answer_call(1, {.exit_code = 1});
  EXPECT_EQ(install("umbriel").code, 0);
  m_.box.fake("jay").answer_call(1, {.exit_code = 1});
  EXPECT_EQ(install("jay").code, 0);
  // Umbriel is installed without `--noconfirm`, so pacman may ask, while jay goes through
  // unattended.
  EXPECT_EQ(m_.rootCommands(), (V{"pacman -S --needed umbriel", "pacman -S --needed --noconfirm jay"}));

  // With the portal in the repository it comes along; a failing install
  // is root's exit code.
  m_.box.fake("umbriel").answer({.exit_code = 1});
  // A file with this name beside the log makes pacman fail when it is run as root; the queries
  // made as the user still succeed.
  testkit::write_file(m_.sudoLog.string() + ".fail-pacman", "");
  EXPECT_EQ(install("umbriel").err, errLine("pacman failed (exit 1)"));
  // The command is logged even though it failed, and it names both packages because both queries
  // now succeed.
  EXPECT_EQ(m_.rootCommands().back(), "pacman -S --needed umbriel xdg-desktop-portal-umbriel");
}

TEST_F(CompositorPackage, OtherDistributionsFollowTheGuide) {
  m_.osRelease(kGentoo);
  EXPECT_EQ(install("umbriel").err,
            errLine("install Umbriel the way its guide says for your distribution: " + kGuide));
  m_.osRelease(kSilverblue);
  EXPECT_EQ(install("umbriel").err,
            errLine("install Umbriel using your immutable system's package mechanism: " + kGuide));
  // Silverblue also has ID=fedora, yet it is turned away before dnf is asked even for its
  // repository list.
  EXPECT_TRUE(m_.box.fake("dnf").calls().empty());
  // No os-release at all.
  fs::remove(m_.sys / "etc/os-release");
  EXPECT_EQ(install("umbriel").code, 1);
  EXPECT_EQ(m_.rootCommands(), V{});
}

TEST(NoctaliaSuite, ByCodenameAndUnstableTracking) {
  // This is a plain test without the fixture, so it has to set the guide address that the error
  // text quotes.
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_HOST_UMBRIEL_GUIDE", kGuide.c_str());
  EXPECT_EQ(noctaliaSuite("trixie", false), (NoctaliaSuite{"trixie", {"-t", "trixie-backports"}}));
  EXPECT_EQ(noctaliaSuite("resolute", false), (NoctaliaSuite{"resolute", {"-t", "resolute-backports"}}));
  EXPECT_EQ(noctaliaSuite("stonking", false), (NoctaliaSuite{"stonking", {}}));
  EXPECT_EQ(noctaliaSuite("sid", false), (NoctaliaSuite{"unstable", {}}));
  // The unstable flag is looked at before the codename. Even bookworm, which on its own is
  // refused, then yields the unstable suite, and no `-t` argument is added.
  EXPECT_EQ(noctaliaSuite("trixie", true), (NoctaliaSuite{"unstable", {}}));
  EXPECT_EQ(noctaliaSuite("bookworm", true), (NoctaliaSuite{"unstable", {}}));
  // The codename comes from os-release, so it is quoted with escapes: the quote inside book"worm
  // appears as \" in the message.
  EXPECT_EQ(noctaliaSuite("book\"worm", false).error(),
            "Noctalia's APT repository has no Umbriel for \"book\\\"worm\"; see " + kGuide);
}

// Debian and Ubuntu: the packager's repository from a local server, its
// keyring package and source list pinned.
class APTRoad : public CompositorPackage {
 protected:
  void SetUp() override {
    CompositorPackage::SetUp();
    fs::create_directories(files_ / "apt/deb");
    testkit::write_file(files_ / "apt/deb/orvan-archive-keyring.deb", keyringDeb_);
    // These are the two suites the tests end up with: trixie by codename, unstable for sid or for
    // sources that follow it.
    for (const char* suite : {"trixie", "unstable"}) {
      testkit::write_file(files_ / "apt/deb" / (std::string("noctalia-") + suite + ".sources"), sources(suite));
    }
    m_.env.set("NEXIL_TEST_HOST_NOCTALIA_APT", server_.url("/files/apt").c_str());
    m_.env.set("NEXIL_TEST_PIN_NOCTALIA_KEYRING", sha256Hex(keyringDeb_).c_str());
    m_.env.set("NEXIL_TEST_PIN_NOCTALIA_SOURCES_TRIXIE", sha256Hex(sources("trixie")).c_str());
    m_.env.set("NEXIL_TEST_PIN_NOCTALIA_SOURCES_UNSTABLE", sha256Hex(sources("unstable")).c_str());
    // This dpkg keeps a copy of the package it was given in dpkg.input and puts a keyring at the
    // expected path, which the command checks for afterwards.
    testing::fakeKeyringDpkg(m_.box.bin, m_.box.root / "dpkg.input", keyring());
    // The first version query fails so that the install goes ahead; later ones succeed unless a
    // test replaces the answer.
    m_.box.fake("umbriel").answer_call(1, {.exit_code = 1});
  }
  static std::string sources(const std::string& suite) {
    return "Types: deb\nURIs: https://apt.example/deb\nSuites: " + suite +
           "\nSigned-By: /usr/share/keyrings/orvan-archive-keyring.gpg\n";
  }
  fs::path keyring() const { return m_.sys / "usr/share/keyrings/orvan-archive-keyring.gpg"; }
  fs::path sourceList(const std::string& suite) const {
    return m_.sys / "etc/apt/sources.list.d" / ("noctalia-" + suite + ".sources");
  }
  // A logged request line reads like "GET /path …", so its second word is the path. The order is
  // that of the requests.
  std::vector<std::string> downloads() const {
    std::vector<std::string> paths;
    for (const auto& line : server_.requests()) paths.push_back(testkit::words(line).at(1));
    return paths;
  }

  const std::string keyringDeb_ = "a keyring package\n";
  // Must stay declared before `server_`, whose initializer reads it; members are initialized in
  // the order of declaration.
  fs::path files_ = m_.box.root / "www";
  testkit::HttpServer server_{{.root = files_, .log = m_.box.root / "www.log"}};
};

TEST_F(APTRoad, TrixieAddsTheRepositoryAndInstallsFromBackports) {
  ASSERT_NE(server_.port(), 0);
  m_.osRelease(kTrixie);
  Outcome o = install("umbriel");
  ASSERT_EQ(o.code, 0) << o.err << m_.childOutput();
  EXPECT_EQ(o.err + o.out, "");
  // The keyring package is fetched before the source list that refers to its keyring.
  EXPECT_EQ(downloads(), (V{"/files/apt/deb/orvan-archive-keyring.deb", "/files/apt/deb/noctalia-trixie.sources"}));
  V root = m_.rootCommands();
  ASSERT_EQ(root.size(), 4u);
  V dpkg = testkit::words(root[0]), copy = testkit::words(root[1]);
  ASSERT_EQ(dpkg.size(), 3u);
  EXPECT_EQ((V{dpkg[0], dpkg[1]}), (V{"dpkg", "-i"}));
  // The scratch directory has a varying name, so only its beginning is compared. The fake's copy
  // shows what dpkg read, since the directory is gone by the end of the run.
  EXPECT_TRUE(dpkg[2].starts_with((m_.tmp / "nexil-noctalia-").string())) << dpkg[2];
  EXPECT_EQ(testkit::read_file(m_.box.root / "dpkg.input"), keyringDeb_);
  ASSERT_EQ(copy.size(), 5u);
  // Word 3, the source file, is left out because it lies in the scratch directory.
  EXPECT_EQ((V{copy[0], copy[1], copy[2], copy[4]}), (V{"install", "-Dm644", "--", sourceList("trixie").string()}));
  EXPECT_EQ(root[2], "apt-get update -qq");
  EXPECT_EQ(root[3], "apt-get install -y -t trixie-backports umbriel xdg-desktop-portal-umbriel");
  EXPECT_EQ(testkit::read_file(sourceList("trixie")), sources("trixie"));
  EXPECT_EQ(testkit::lstat_of(sourceList("trixie")).st_mode & 07777, 0644u);
  // Counts from 1: the fourth root command is the package install, which must not stop for debconf
  // questions.
  EXPECT_EQ(testkit::elevated_env(m_.sudoLog, 4).at("DEBIAN_FRONTEND"), "noninteractive");
  EXPECT_TRUE(m_.scratchGone());

  // Everything in place: nothing downloaded, only the packages.
  m_.box.fake("umbriel").answer_call(3, {.exit_code = 1});
  // The first run used version queries 1 and 2, before and after its install. Query 3 opens this
  // run and has to fail for it to install again.
  ASSERT_EQ(install("umbriel").code, 0);
  EXPECT_EQ(downloads().size(), 2u);
  root = m_.rootCommands();
  // Skips the first run's four commands. What is left has no dpkg and no copy, but the package
  // lists are still refreshed.
  EXPECT_EQ((V{root.begin() + 4, root.end()}),
            (V{"apt-get update -qq", "apt-get install -y -t trixie-backports umbriel xdg-desktop-portal-umbriel"}));
}

// An APT configuration whose only sources are the given file: suites,
// each with a Release file of these fields, so that the real apt-cache
// answers `policy` from them alone.
std::string aptRoot(const fs::path& root, const std::vector<std::string>& releases) {
  for (const char* sub : {"etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d",
                          "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/lib/dpkg"})
    fs::create_directories(root / sub);
  testkit::write_file(root / "var/lib/dpkg/status", "");
  std::string list;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const std::string repo = (root / ("repo" + std::to_string(i))).string(), suite = "suite" + std::to_string(i);
    list += "deb [trusted=yes] file:" + repo + " " + suite + " main\n";
    // apt names its downloaded lists after the address with each slash turned into an underscore:
    // /r/repo0 and suite0 give _r_repo0_dists_suite0_Release. With another name apt would not
    // connect the file to the source line.
    std::string name = repo + "_dists_" + suite;
    std::ranges::replace(name, '/', '_');
    testkit::write_file(root / "var/lib/apt/lists" / (name + "_Release"),
                        releases[i] + "Architectures: amd64\nComponents: main\n");
    // Gives each suite a package index beside its Release file, so that `policy` has an archive to
    // report.
    testkit::write_file(root / "var/lib/apt/lists" / (name + "_main_binary-amd64_Packages"),
                        "Package: base-files\nVersion: 13\nArchitecture: amd64\nFilename: pool/b.deb\nSize: 1\n"
                        "Description: fixture\n\n");
  }
  testkit::write_file(root / "etc/apt/sources.list", list);
  const fs::path conf = root / "apt.conf";
  // Points apt at this tree instead of the host's, and fixes the architecture to that of the index
  // files so the result is the same on other machines.
  testkit::write_file(conf, "Dir \"" + root.string() + "/\";\nDir::State::status \"" + root.string() +
                                "/var/lib/dpkg/status\";\nDir::Cache::pkgcache \"\";\nDir::Cache::srcpkgcache \"\";\n"
                                "APT::Architecture \"amd64\";\n");
  return conf.string();
}

TEST_F(APTRoad, AnUnstableSourceWinsOverTheCodename) {
  // The real apt-cache says which archives the sources follow.
  fs::remove(m_.box.bin / "apt-cache");
  // Umbriel fails each query, so all three cases go through the whole install and end with the
  // same error. The last root command is then the package install.
  m_.box.fake("umbriel").answer({.exit_code = 1});
  // Codename trixie under suite testing is not unstable, so this source alone keeps the backports
  // command. One unstable source beside it is enough to switch, with or without an Origin.
  const std::string testing = "Origin: Debian\nLabel: Debian\nSuite: testing\nCodename: trixie\n";
  const std::string debianUnstable = "Origin: Debian\nLabel: Debian\nSuite: unstable\nCodename: sid\n";
  const std::string bareUnstable = "Suite: unstable\nCodename: sid\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{testing}, "apt-get install -y -t trixie-backports umbriel xdg-desktop-portal-umbriel"},
      {{testing, debianUnstable}, "apt-get install -y umbriel xdg-desktop-portal-umbriel"},
      {{bareUnstable}, "apt-get install -y umbriel xdg-desktop-portal-umbriel"},
  };
  m_.osRelease(kTrixie);
  int n = 0;
  for (const auto& [releases, want] : cases) {
    // A new tree for each case, apt0 to apt2, so no lists carry over from the one before.
    m_.env.set("APT_CONFIG", aptRoot(m_.box.root / ("apt" + std::to_string(n++)), releases).c_str());
    Outcome o = install("umbriel");
    EXPECT_EQ(o.err, errLine("umbriel is still unavailable or incompatible after installation"));
    EXPECT_EQ(m_.rootCommands().back(), want) << releases.back();
  }
  EXPECT_TRUE(fs::exists(sourceList("unstable")));

  // sid itself, whatever apt-cache says.
  m_.osRelease(kSid);
  // The sources name only testing, so the unstable suite can come only from the sid codename.
  m_.env.set("APT_CONFIG", aptRoot(m_.box.root / "apt-sid", {testing}).c_str());
  install("umbriel");
  EXPECT_EQ(m_.rootCommands().back(), "apt-get install -y umbriel xdg-desktop-portal-umbriel");
}

TEST_F(APTRoad, AnUnknownCodenameRunsNothing) {
  m_.osRelease(kBookworm);
  EXPECT_EQ(install("umbriel").err,
            errLine("Noctalia's APT repository has no Umbriel for \"bookworm\"; see " + kGuide));
  // The codename is refused before the first download, so neither the network nor root is touched.
  EXPECT_EQ(downloads(), V{});
  EXPECT_EQ(m_.rootCommands(), V{});
}

TEST_F(APTRoad, DownloadsOffTheirPinsNeverReachRoot) {
  m_.osRelease(kTrixie);
  m_.box.fake("umbriel").answer({.exit_code = 1});
  // The keyring package one byte off.
  std::string off = keyringDeb_;
  // Flips the lowest bit of the last byte and keeps the length, so only the digest can tell the
  // two files apart.
  off.back() ^= 1;
  testkit::write_file(files_ / "apt/deb/orvan-archive-keyring.deb", off);
  EXPECT_EQ(install("umbriel").err,
            errLine("orvan-archive-keyring.deb does not match its pinned SHA-256; see " + kGuide));
  EXPECT_EQ(m_.rootCommands(), V{});
  EXPECT_TRUE(m_.scratchGone());

  // The keyring there, the source list one byte off.
  fs::create_directories(keyring().parent_path());
  // With a file at the keyring's path the keyring package is passed over, and the run gets as far
  // as the source list.
  testkit::write_file(keyring(), "");
  testkit::write_file(files_ / "apt/deb/noctalia-trixie.sources", sources("trixie") + "#");
  EXPECT_EQ(install("umbriel").err,
            errLine("noctalia-trixie.sources does not match its pinned SHA-256; see " + kGuide));
  // A suite the build pins nothing for.
  m_.env.set("NEXIL_TEST_PIN_NOCTALIA_SOURCES_TRIXIE", "");
  // The right file is back, so the refusal that follows can only come from the pin.
  testkit::write_file(files_ / "apt/deb/noctalia-trixie.sources", sources("trixie"));
  EXPECT_EQ(install("umbriel").err,
            errLine("noctalia-trixie.sources does not match its pinned SHA-256; see " + kGuide));
  EXPECT_EQ(m_.rootCommands(), V{});
  EXPECT_FALSE(fs::exists(sourceList("trixie")));

  // A download that fails is curl's failure.
  fs::remove(files_ / "apt/deb/noctalia-trixie.sources");
  // curl with its fail option exits with 22 when the server answers 400 or above, here for the
  // file just removed.
  EXPECT_EQ(install("umbriel").err, errLine("exit status 22"));
}

TEST_F(APTRoad, AKeyringPackageThatLeavesNoKeyring) {
  m_.osRelease(kTrixie);
  // Takes away the dpkg from SetUp. The new one succeeds but writes no keyring, so a clean exit
  // alone must not count as done.
  fs::remove(m_.box.bin / "dpkg");
  m_.box.fake("dpkg");
  EXPECT_EQ(install("umbriel").err, errLine("could not add Noctalia's APT key: stat " + keyring().string() +
                                            ": no such file or directory"));
  // The one command is `dpkg -i`; no source list is copied and apt-get does not run without the
  // keyring.
  EXPECT_EQ(m_.rootCommands().size(), 1u);
}

// A throw-away signing key made by the real gpg.
struct TestKey {
  std::string armored;
  std::string fingerprint;
};

// Uses the absolute path and a bare environment, so neither a fake on the PATH nor the user's own
// keyring can take part.
testkit::Result gpg(const fs::path& home, const V& args) {
  V argv = {"gpg", "--batch", "--homedir", home.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run_process("/usr/bin/gpg", argv, {{"PATH", "/usr/bin:/bin"}, {"GNUPGHOME", home.string()}}, {});
}

TestKey makeKey(const fs::path& home, const std::string& uid) {
  fs::create_directories(home);
  // gpg warns about a home directory that others can read.
  fs::permissions(home, fs::perms::owner_all);
  // Loopback mode takes the passphrase from the arguments, so no prompt appears. The `sign` usage
  // gives a primary key without subkeys.
  testkit::Result made = gpg(home, {"--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key", uid,
                                    "ed25519", "sign", "never"});
  EXPECT_EQ(made.status, 0) << made.err;
  testkit::Result listed = gpg(home, {"--with-colons", "--list-keys", uid});
  TestKey key;
  bool primary = false;
  for (const auto& line : testkit::split_lines(listed.out)) {
    if (line.starts_with("pub:")) primary = true;
    if (line.starts_with("fpr:") && primary) {
      // The fingerprint is the tenth field: "fpr" and nine colons are 12 characters, so it starts
      // at index 12 and runs to the next colon. For "fpr:::::::::ABCD:" that colon is at 16, which
      // leaves 4 characters.
      key.fingerprint = line.substr(12, line.find(':', 12) - 12);
      primary = false;
    }
  }
  key.armored = gpg(home, {"--armor", "--export", key.fingerprint}).out;
  // Stops the agent that gpg started for this home; it would otherwise go on running after the
  // directory is deleted.
  testkit::run_process("/usr/bin/gpgconf", {"gpgconf", "--kill", "all"},
                       {{"PATH", "/usr/bin:/bin"}, {"GNUPGHOME", home.string()}}, {});
  return key;
}

TEST(PrimaryFingerprints, ReadsThePrimaryKeysOnly) {
  const std::string two =
      "pub:-:255:22:AAAA:1700000000:::-:::scSC:::::ed25519:::0:\n"
      "fpr:::::::::aaaa1111:\n"
      "uid:-::::1700000000::HASH::One <one@example>::::::::::0:\n"
      "sub:-:255:18:BBBB:1700000000::::::e:::::cv25519::\n"
      "fpr:::::::::BBBB2222:\n"
      "pub:-:255:22:CCCC:1700000000:::-:::scSC:::::ed25519:::0:\n"
      "fpr:::::::::CCCC3333:\n";
  // The lower-case aaaa1111 comes back in upper case, and BBBB2222 is left out because it follows
  // a `sub` record.
  EXPECT_EQ(detail::primaryFingerprints(two), (V{"AAAA1111", "CCCC3333"}));
  // No keys gives an empty list, which is different from the missing value for a primary key
  // without a fingerprint.
  EXPECT_EQ(detail::primaryFingerprints(""), V{});
  EXPECT_EQ(detail::primaryFingerprints("pub:-:255:22:AAAA:1::\nuid:x\n"), std::nullopt);
  // The `sub` record ends the wait for the primary's fingerprint, so BBBB must not be taken for
  // it.
  EXPECT_EQ(detail::primaryFingerprints("pub:-:255:22:AAAA:1::\nsub:x\nfpr:::::::::BBBB:\n"), std::nullopt);
}

// Fedora: Terra is added only with a key that holds nothing but pinned
// keys, read by the real gpg.
class TerraRoad : public CompositorPackage {
 protected:
  static void SetUpTestSuite() {
    // The keys are made once for the whole suite and only read by the tests. The process id keeps
    // test processes running side by side out of each other's directories.
    keys_ = new fs::path(fs::temp_directory_path() / ("nexil-terra-keys-" + std::to_string(::getpid())));
    pinned_ = new TestKey(makeKey(*keys_ / "a", "Terra <terra@example>"));
    other_ = new TestKey(makeKey(*keys_ / "b", "Someone <else@example>"));
  }
  static void TearDownTestSuite() {
    // Comes before the deletes because it still needs the path that `keys_` points to.
    fs::remove_all(*keys_);
    delete keys_;
    delete pinned_;
    delete other_;
  }
  void SetUp() override {
    CompositorPackage::SetUp();
    // Key generation runs outside a single test, so each test stops here if it produced nothing.
    ASSERT_FALSE(pinned_->fingerprint.empty());
    fs::create_directories(files_ / "terra42");
    testkit::write_file(files_ / "terra42/key.asc", pinned_->armored);
    // `$releasever` stays as it is for dnf to fill in. For its own key download the command puts
    // in VERSION_ID, 42 here, which leads to terra42/key.asc.
    base_ = server_.url("/files/terra$releasever");
    m_.env.set("NEXIL_TEST_HOST_TERRA", base_.c_str());
    // Several pins stand in one string, separated by blanks. The served key matches only the
    // second, so one match has to be enough.
    m_.env.set("NEXIL_TEST_PIN_TERRA_KEY", ("0123ABCD " + pinned_->fingerprint).c_str());
    m_.osRelease(kFedora);
    // Terra's package comes from the repository dnf was given; dnf keeps
    // a copy of the key it was told to trust.
    testkit::script_fake(m_.box.bin / "dnf",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$*\" >> '" + (m_.box.root / "dnf.args").string() + "'\n"
                         "[ \"$1\" = repolist ] && { cat '" + (m_.box.root / "repolist").string() +
                             "' 2>/dev/null; exit 0; }\n"
                         "for a do case \"$a\" in --setopt=terra.gpgkey=file://*) cp \"${a#*file://}\" '" +
                             (m_.box.root / "trusted.asc").string() + "';; esac; done\n");
    m_.box.fake("umbriel").answer_call(1, {.exit_code = 1});
  }
  // Without a log file dnf has not run yet, which gives an empty list instead of a read error.
  V dnf() const {
    if (!fs::exists(m_.box.root / "dnf.args")) return {};
    return testkit::split_lines(testkit::read_file(m_.box.root / "dnf.args"));
  }

  static inline fs::path* keys_ = nullptr;
  static inline TestKey* pinned_ = nullptr;
  static inline TestKey* other_ = nullptr;
  fs::path files_ = m_.box.root / "www";
  testkit::HttpServer server_{{.root = files_, .log = m_.box.root / "www.log"}};
  std::string base_;
};

TEST_F(TerraRoad, AddsTerraWithTheCheckedKeyFirst) {
  Outcome o = install("umbriel");
  ASSERT_EQ(o.code, 0) << o.err << m_.childOutput();
  EXPECT_EQ(o.out, "Umbriel comes from Terra, Fyra Labs' repository: adding it\n");
  V root = m_.rootCommands();
  ASSERT_EQ(root.size(), 2u);
  V terra = testkit::words(root[0]);
  ASSERT_EQ(terra.size(), 7u);
  // Word 5 holds the scratch path of the key, so it is compared by its beginning and end below.
  EXPECT_EQ((V{terra[0], terra[1], terra[2], terra[3], terra[4], terra[6]}),
            (V{"dnf", "install", "-y", "--repofrompath", "terra," + base_, "terra-release"}));
  const std::string prefix = "--setopt=terra.gpgkey=file://" + (m_.tmp / "nexil-terra-").string();
  EXPECT_TRUE(terra[5].starts_with(prefix)) << terra[5];
  EXPECT_TRUE(terra[5].ends_with("/key.asc")) << terra[5];
  // The fake copied the key while dnf was running, so this is the file dnf was pointed to and not
  // a later download.
  EXPECT_EQ(testkit::read_file(m_.box.root / "trusted.asc"), pinned_->armored);
  EXPECT_EQ(root[1], "dnf install -y umbriel-nightly");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(m_.scratchGone());

  // Listed already (in any case): straight to the package.
  testkit::write_file(m_.box.root / "repolist", "repo id  repo name\nTERRA    Terra 42\n");
  // Query 3 is the first of the second run, as the first run used two.
  m_.box.fake("umbriel").answer_call(3, {.exit_code = 1});
  Outcome again = install("umbriel");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(m_.rootCommands().back(), "dnf install -y umbriel-nightly");
  EXPECT_EQ(m_.rootCommands().size(), 3u);
}

TEST_F(TerraRoad, AKeyBesideThePinnedOneIsRefused) {
  m_.box.fake("umbriel").answer({.exit_code = 1});
  // The pinned key is in the file, but so is another. Finding the pinned one is not enough,
  // because dnf would trust both.
  testkit::write_file(files_ / "terra42/key.asc", pinned_->armored + other_->armored);
  const std::string refused =
      errLine("Terra's signing key does not match its pinned fingerprints; see " + kGuide);
  EXPECT_EQ(install("umbriel").err, refused);
  // No key at all, and a build that pins none.
  testkit::write_file(files_ / "terra42/key.asc", "not a key\n");
  EXPECT_EQ(install("umbriel").err, refused);
  testkit::write_file(files_ / "terra42/key.asc", pinned_->armored);
  m_.env.set("NEXIL_TEST_PIN_TERRA_KEY", "");
  EXPECT_EQ(install("umbriel").err, refused);
  // Without gpg nothing can vouch for the key.
  m_.env.set("NEXIL_TEST_PIN_TERRA_KEY", pinned_->fingerprint.c_str());
  fs::create_directories(m_.box.root / "tools");
  fs::create_symlink("/usr/bin/curl", m_.box.root / "tools/curl");
  // Leaves only the fakes and curl to be found: the key can still be downloaded, but there is no
  // gpg to read it.
  m_.env.set("PATH", (m_.box.bin.string() + ":" + (m_.box.root / "tools").string()).c_str());
  EXPECT_EQ(install("umbriel").err, refused);
  // One key download for each of the four runs, so the refusal comes after the fetch even where no
  // pin is set or gpg is absent.
  EXPECT_EQ(server_.requests().size(), 4u);
  // dnf was asked for its repository list once a run and for nothing else, so no refused key
  // reached it.
  EXPECT_EQ(dnf(), (V{"repolist", "repolist", "repolist", "repolist"}));
  EXPECT_EQ(m_.rootCommands(), V{});
  EXPECT_TRUE(m_.scratchGone());
}

}  // namespace
}  // namespace nexil::deps
