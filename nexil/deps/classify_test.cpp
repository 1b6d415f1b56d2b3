/*
 * Exercises the package classification two ways: a table of scripted tool outputs covers the
 * families that may not be on the test machine, and the real dpkg-query and apt-cache run against
 * a fixture database. The scripted half records each command line, so it checks which questions
 * are asked, and in what order, as well as the answers. The fixture is itself tested first,
 * because the later Debian expectations rest on it. The last tests go through `Command`, comparing
 * exit code, standard output and standard error byte for byte.
 */
#include "nexil/deps/classify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "base/hooks.h"
#include "tests/testkit/dpkg_root.h"
#include "nexil/deps/testing/scripted_system.h"
#include "nexil/deps/testing/on_files.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using E = std::vector<RepositoryEntry>;

// A machine that answers each query from a script and records what was
// asked. An unscripted query answers as a program that is not there.
using Scripted = testing::ScriptedSystem;

// Turns {state, name} pairs into the expected list. Order and repeats are kept, since the results
// are compared entry by entry and a name asked twice must appear twice.
E entries(std::initializer_list<std::pair<const char*, const char*>> states) {
  E out;
  for (const auto& [state, name] : states) out.push_back({state, name});
  return out;
}

// One scripted run. `answers` is keyed by the program and its arguments joined with single blanks,
// so a key must spell the whole command line. `want` holds either the entries or the exact error
// text.
struct FamilyCase {
  std::string label;
  std::string distro;
  V names;
  std::map<std::string, QueryResult> answers;
  std::expected<E, std::string> want;
  V asked;  // empty: not checked
};

// For pacman, `-T` prints only the names that are not satisfied and exits 127 when there are some.
// In the first case bash is left out of that output and so is installed; curl is the second word
// of a `-Sl` line; base-devel appears in no repository line but is a group in `-Sg`; nothere is in
// neither and ends as missing. With 127 and only blank output there is nothing to go on, so the
// query counts as failed.
TEST(ClassifyRepository, FamiliesThroughTheirToolsOwnOutput) {
  // The doubled backslash hands dnf a backslash and an n, not a newline; dnf expands it itself.
  // The error text of the failing dnf case therefore shows the two characters as well.
  const std::string dnfAvail = "dnf -q repoquery --qf %{name}\\n --available";
  const std::string dnfInst = "dnf -q repoquery --qf %{name}\\n --installed";
  const std::vector<FamilyCase> cases = {
      {"pacman: unsatisfied names, a repository package and a group",
       "arch",
       {"bash", "curl", "base-devel", "nothere"},
       {{"pacman -T bash curl base-devel nothere", {"curl\nbase-devel\nnothere\n", 127}},
        {"pacman -Sl", {"core curl 8.0-1\nextra vim 9.0-1 [installed]\n\n", 0}},
        {"pacman -Sg", {"base-devel gcc\nbase-devel make\n", 0}}},
       entries({{"installed", "bash"}, {"available", "curl"}, {"available", "base-devel"}, {"missing", "nothere"}}),
       {"pacman -T bash curl base-devel nothere", "pacman -Sl", "pacman -Sg"}},
      {"pacman: all installed asks nothing more",
       "arch",
       {"bash", "bash"},
       {{"pacman -T bash bash", {"", 0}}},
       entries({{"installed", "bash"}, {"installed", "bash"}}),
       {"pacman -T bash bash"}},
      {"pacman: 127 without output is a failure",
       "arch",
       {"x"},
       {{"pacman -T x", {" \n", 127}}},
       std::unexpected("pacman dependency query failed (exit 127)"),
       {}},
      {"pacman: another code is a failure", "arch", {"x"}, {{"pacman -T x", {"x\n", 1}}},
       std::unexpected("pacman dependency query failed (exit 1)"), {}},
      {"pacman: a word nobody asked for",
       "arch",
       {"x"},
       {{"pacman -T x", {"x>=2\n", 127}}},
       std::unexpected("unexpected pacman dependency result \"x>=2\""),
       {}},
      {"pacman: the repository listing fails",
       "arch",
       {"x"},
       {{"pacman -T x", {"x\n", 127}}, {"pacman -Sl", {"", 1}}},
       std::unexpected("pacman -Sl failed (exit 1)"),
       {}},
      {"xbps: installed, offered, nowhere",
       "void",
       {"bash", "curl", "nothere", "half"},
       {{"xbps-query -p state bash", {"installed\n", 0}},
        {"xbps-query -p state curl", {"", 2}},
        {"xbps-query -R -p pkgver curl", {"curl-8.0_1\n", 0}},
        {"xbps-query -p state nothere", {"", 2}},
        {"xbps-query -R -p pkgver nothere", {"", 2}},
        {"xbps-query -p state half", {"half-unpacked\n", 0}},
        {"xbps-query -R -p pkgver half", {"half-1.0_1\n", 0}}},
       entries({{"installed", "bash"}, {"available", "curl"}, {"missing", "nothere"}, {"available", "half"}}),
       {"xbps-query -p state bash", "xbps-query -p state curl", "xbps-query -R -p pkgver curl",
        "xbps-query -p state nothere", "xbps-query -R -p pkgver nothere", "xbps-query -p state half",
        "xbps-query -R -p pkgver half"}},
      {"xbps: the state query fails",
       "void",
       {"a", "b"},
       {{"xbps-query -p state a", {"", 1}}},
       std::unexpected("xbps installed query failed for a (exit 1)"),
       {"xbps-query -p state a"}},
      {"xbps: the repository query runs out of time",
       "void",
       {"a"},
       {{"xbps-query -p state a", {"", 2}}, {"xbps-query -R -p pkgver a", {"", 124}}},
       std::unexpected("xbps repository query failed for a (exit 124)"),
       {}},
      {"dnf: available and installed listings",
       "fedora",
       {"bash", "curl", "nothere"},
       {{dnfAvail + " bash curl nothere", {"bash\ncurl\n", 0}}, {dnfInst + " bash curl nothere", {"bash\n", 0}}},
       entries({{"installed", "bash"}, {"available", "curl"}, {"missing", "nothere"}}),
       {dnfAvail + " bash curl nothere", dnfInst + " bash curl nothere"}},
      {"dnf: a failing listing names its command",
       "fedora",
       {"a"},
       {{dnfAvail + " a", {"", 1}}},
       std::unexpected("dnf -q repoquery --qf %{name}\\n --available a failed (exit 1)"),
       {}},
      {"moss: colours stripped, one-word lines ignored",
       "aerynos",
       {"bash", "curl", "nothere", "lonely"},
       {{"moss pkg list --installed", {"\x1b[1mbash\x1b[0m \x1b[2m5.2-1\x1b[0m shell\nlonely\n", 0}},
        {"moss pkg list --available", {"curl 8.0-1 - transfers\n", 0}}},
       entries({{"installed", "bash"}, {"available", "curl"}, {"missing", "nothere"}, {"missing", "lonely"}}),
       {"moss pkg list --installed", "moss pkg list --available"}},
      {"moss: an empty index with something to find",
       "aerynos-repair",
       {"bash", "curl"},
       {{"moss pkg list --installed", {"bash 5.2-1\n", 0}}, {"moss pkg list --available", {"\n", 0}}},
       std::unexpected("moss returned an empty package index; check configured repositories"),
       {}},
      {"moss: an empty index with nothing to find",
       "aerynos",
       {"bash"},
       {{"moss pkg list --installed", {"bash 5.2-1\n", 0}}, {"moss pkg list --available", {"", 0}}},
       entries({{"installed", "bash"}}),
       {}},
      {"moss: a failing listing", "aerynos", {"bash"}, {{"moss pkg list --installed", {"", 3}}},
       std::unexpected("moss pkg list --installed failed (exit 3)"), {}},
      {"an unknown family", "opensuse", {"x"}, {}, std::unexpected("unsupported package manager \"opensuse\""), {}},
      {"no names asks nothing, whatever the family", "opensuse", {}, {}, E{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new scripted system for each case, so `asked` holds this case's queries alone.
    Scripted s{c.answers};
    EXPECT_EQ(ClassifyRepository(s.system(), c.distro, c.names), c.want);
    if (!c.asked.empty()) {
      EXPECT_EQ(s.asked, c.asked);
    }
  }
}

// Each bad name follows the valid "bash", so an empty `asked` proves that the whole list is
// checked before the first query, not name by name as the queries go. "_x" fails on its first
// character alone, as an underscore is allowed further on; the last name fails because its
// accented letter is outside ASCII.
TEST(ClassifyRepository, AnInvalidNameFailsBeforeAnyQuery) {
  for (std::string bad : {"a b", "-x", "", "x;y", "x\n", "_x", "na\xc3\xafve"}) {
    SCOPED_TRACE(bad);
    Scripted s;
    auto r = ClassifyRepository(s.system(), "debian", {"bash", bad});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid package name \"")) << r.error();
    EXPECT_TRUE(s.asked.empty());
  }
  Scripted s;
  EXPECT_EQ(ClassifyRepository(s.system(), "debian", {"a b"}), std::unexpected("invalid package name \"a b\""));
  // Names the tools really use: an architecture suffix, a versioned capability, a path. Tightening
  // the allowed characters would refuse packages that can be asked for today.
  for (std::string good : {"g++", "libfoo:i386", "python3.11", "perl(Foo::Bar)", "pkgconfig(gtk4)>=4.0", "a/b", "x@1=2<3"})
    EXPECT_TRUE(validPackageName(good)) << good;
}

// The fixture root answers the real Debian tools, and only from itself.
TEST(DpkgRootFixture, TheRealToolsAnswerFromTheFixture) {
  testkit::Sandbox box;
  testkit::DpkgRoot db(box.root / "db",
                       {testkit::dpkg_installed("bash"), testkit::dpkg_config_files("oldthing"),
                        testkit::dpkg_multiarch("libfoo", "i386")},
                       {{.name = "curl", .version = "8.0-1"}});
  testkit::RunOptions opts;
  for (const auto& [k, v] : db.env()) opts.env[k] = v;
  // Exit status 1 is right here: dpkg-query prints the packages it knows and reports the unknown
  // curl through its status. "ii" is an installed package and "rc" one that was removed but left
  // its configuration files; the blank after each belongs to the abbreviation. libfoo is printed
  // with its i386 qualifier although it was asked for without one.
  auto q = box.run("/usr/bin/dpkg-query",
                   {"-W", "-f=${binary:Package}\\t${db:Status-Abbrev}\\n", "bash", "oldthing", "libfoo", "curl"}, opts);
  EXPECT_EQ(q.status, 1) << q.err;
  EXPECT_EQ(q.out, "bash\tii \nlibfoo:i386\tii \noldthing\trc \n");
  EXPECT_EQ(q.err.find("warning"), std::string::npos) << q.err;
  // curl has a candidate because the fixture offers it, while oldthing, known only through its
  // leftover configuration, has none.
  auto p = box.run("/usr/bin/apt-cache", {"policy", "curl", "oldthing"}, opts);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("curl:\n  Installed: (none)\n  Candidate: 8.0-1\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("oldthing:\n  Installed: (none)\n  Candidate: (none)\n"), std::string::npos) << p.out;
  // The package is added after the real tools have run, so the listing below must show curl from
  // the changed database and not from the state the fixture was built with.
  db.add_installed({testkit::dpkg_installed("curl")});
  db.dpkg_fake(box.bin / "dpkg");
  auto s = box.run((box.bin / "dpkg").string(), {"--get-selections"});
  // The tabs pad each name to column 48, as dpkg does: "bash" needs six, while "libfoo:i386",
  // already past column 8, needs five. The package with only configuration files left reads
  // deinstall.
  EXPECT_EQ(s.out, "bash\t\t\t\t\t\tinstall\ncurl\t\t\t\t\t\tinstall\nlibfoo:i386\t\t\t\t\tinstall\noldthing\t\t\t\t\tdeinstall\n");
  auto i = box.run((box.bin / "dpkg").string(), {"-i", "it's.deb"});
  EXPECT_EQ(i.status, 0);
  EXPECT_EQ(testkit::read_file(box.bin / "dpkg.log"), "-i it's.deb\n");
  // apt-cache ran above and must not have left its binary cache in the fixture.
  EXPECT_FALSE(fs::exists(db.root / "var/cache/apt/pkgcache.bin"));
}

// The real dpkg-query and apt-cache over a fixture database of their own.
class DebianTools : public ::testing::Test {
 protected:
  // Runs before each test's body, so every real query in these tests meets the fixture's settings.
  // PATH is cut down to the system directories so that no other dpkg-query or apt-cache is found
  // first.
  void SetUp() override {
    for (const auto& [k, v] : db_.env()) env_.set(k.c_str(), v.c_str());
    env_.set("PATH", "/usr/bin:/bin");
  }
  // Members are built in this order: `db_` needs the sandbox's root for its own directory, so
  // `box_` has to stay above it.
  testkit::Sandbox box_;
  // curl-doc is installed while curl is only offered, so a match by prefix would wrongly report
  // curl as installed. oldthing has leftover configuration and also a candidate, which must make
  // it available.
  testkit::DpkgRoot db_{box_.root / "db",
                        {testkit::dpkg_installed("bash"), testkit::dpkg_config_files("oldthing"),
                         testkit::dpkg_multiarch("libfoo", "i386"), testkit::dpkg_installed("curl-doc")},
                        {{.name = "curl", .version = "8.0-1"}, {.name = "oldthing", .version = "0.9"}}};
  testkit::ScopedEnv env_;
};

TEST_F(DebianTools, InstalledQualifiedConfigFilesOfferedAndMissing) {
  // libfoo is found with and without its architecture, though the database holds only the i386
  // build, and each answer keeps the name as it was asked.
  auto r = ClassifyRepository(RealSystem(), "debian", {"bash", "libfoo", "libfoo:i386", "oldthing", "curl", "nothere"});
  EXPECT_EQ(r, entries({{"installed", "bash"},
                        {"installed", "libfoo"},
                        {"installed", "libfoo:i386"},
                        {"available", "oldthing"},
                        {"available", "curl"},
                        {"missing", "nothere"}}));
  // Configuration files alone are no install, and with no candidate the
  // name is nowhere to be had.
  testkit::DpkgRoot bare(box_.root / "bare", {testkit::dpkg_config_files("oldthing")});
  // Replaces the settings made in SetUp, so from here the real tools read the second database,
  // which offers nothing.
  for (const auto& [k, v] : bare.env()) env_.set(k.c_str(), v.c_str());
  EXPECT_EQ(ClassifyRepository(RealSystem(), "ubuntu", {"oldthing", "curl"}),
            entries({{"missing", "oldthing"}, {"missing", "curl"}}));
}

TEST_F(DebianTools, FailuresOfTheTools) {
  // A malformed status file makes the real dpkg-query exit with 2, which has to surface as an
  // error and not as "bash is missing".
  testkit::write_file(db_.status, "Package: broken\nnot a field line\n");
  auto r = ClassifyRepository(RealSystem(), "debian", {"bash"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dpkg-query failed (exit 2)");

  // Exit 1 from dpkg-query only means that some name was unknown, so the run goes on to apt-cache,
  // and it is apt-cache's 100 that ends up in the error. The script's key holds a real tab and
  // newline, because the format is passed with those characters in it.
  Scripted s{{{"dpkg-query -W -f=${binary:Package}\t${db:Status-Abbrev}\n a", {"a\tii \n", 1}},
              {"apt-cache policy a", {"", 100}}}};
  EXPECT_EQ(ClassifyRepository(s.system(), "debian", {"a"}), std::unexpected("apt-cache policy a failed (exit 100)"));
  // A code of -1 is neither 0 nor the tolerated 1, so it fails at once and apt-cache's answer is
  // not needed.
  Scripted killed{{{"dpkg-query -W -f=${binary:Package}\t${db:Status-Abbrev}\n a", {"", -1}}}};
  EXPECT_EQ(ClassifyRepository(killed.system(), "debian", {"a"}), std::unexpected("dpkg-query failed (exit -1)"));
}

// What Command printed on each stream, and its exit code.
using Printed = testing::Ran;

// Each call gets its own sandbox and an empty standard input, so no output is carried over from an
// earlier call.
Printed command(const V& args) {
  testkit::Sandbox box;
  return testing::runOnFiles(box.root, "",
                             [&](const Streams& s) { return Command(prebuilt::Context{}, args, s); });
}

// Uses the Debian fixture because `classify debian` goes through the real tools. "classify arch"
// with no packages succeeds with no output, while "classify" without a distribution is a usage
// error. "run" needs at least one argument after the manager, and an unknown mode such as "root"
// also gives 2 but with a message of its own.
TEST_F(DebianTools, CommandWords) {
  const std::string usage =
      "dependency provider: expected distro, classify DISTRO [PACKAGE...], or run auto|sudo MANAGER ARGS...\n";
  struct Case {
    V args;
    int code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--probe"}, 0, "dependency-provider-v1\n", ""},
      {{"classify", "debian", "bash", "curl", "nothere"}, 0, "installed\tbash\navailable\tcurl\nmissing\tnothere\n", ""},
      {{"classify", "arch"}, 0, "", ""},
      {{"classify", "opensuse", "x"}, 1, "", "dependency provider: unsupported package manager \"opensuse\"\n"},
      {{"classify", "debian", "a b"}, 1, "", "dependency provider: invalid package name \"a b\"\n"},
      {{"run", "root", "pacman", "-S", "x"}, 2, "", "dependency provider: expected a supported package-manager command\n"},
      {{"classify"}, 2, "", usage},
      {{"run", "auto", "pacman"}, 2, "", usage},
      {{"--probe", "x"}, 2, "", usage},
      {{"distro", "x"}, 2, "", usage},
      {{}, 2, "", usage},
      {{"list"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Printed p = command(c.args);
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(DependencyProvider, DistroPrintsSixLinesOfTheSystemRoot) {
  // The root is redirected through an environment variable that only builds with the test hooks
  // obey; without them the test would read the real machine.
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: no test system root";
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_SYSTEM_ROOT", box.root.c_str());
  testkit::write_file(box.root / "etc/os-release",
                      "NAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=40\nVARIANT_ID=silverblue\n"
                      "PRETTY_NAME=\"Fedora Linux 40 (Silverblue)\"\n");
  // The first four lines repeat ID, VARIANT_ID, VERSION_ID and PRETTY_NAME. The last two are not
  // in the file but worked out: Silverblue gives rpm-ostree and true.
  Printed p = command({"distro"});
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out, "fedora\nsilverblue\n40\nFedora Linux 40 (Silverblue)\nrpm-ostree\ntrue\n");
  // An unclosed quote must fail the whole command with nothing on standard output, so a caller
  // reading six lines never gets a partial answer.
  testkit::write_file(box.root / "etc/os-release", "PRETTY_NAME=\"unterminated\n");
  p = command({"distro"});
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "dependency provider: invalid os-release value for PRETTY_NAME\n");
}

}  // namespace
}  // namespace nexil::deps
