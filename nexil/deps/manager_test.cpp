/*
 * Checks the manager's commands, sorting and verification, mostly against a scripted machine.
 * Machine supplies a System that records each query and command before answering, so tests compare
 * results as well as exact command lines. Void cases answer from a map of package states, while
 * arch cases script whole pacman lines. The last fixture uses the real system interface with a
 * fake sudo and apt-get over a prepared package database, to show that verification reads what an
 * install left behind.
 */
#include "nexil/deps/manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/hooks.h"
#include "tests/testkit/dpkg_root.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/script_fake.h"
#include "nexil/deps/testing/scripted_system.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Ok = std::expected<void, std::string>;

// The error, or "" for success: readable where the two differ.
std::string failure(const Ok& r) { return r ? "" : r.error(); }

using testing::commandLine;

// A machine of scripted answers: queries by their whole command line (an
// unscripted one answers as a missing program), commands recorded and
// answered by program. Void's per-name xbps queries come from `states`.
struct Machine {
  // Looked up at the time of the query, so a test may change the answers after the manager is
  // built.
  std::map<std::string, QueryResult> answers;
  // Copied when system() is called, so states have to be filled in before that; later changes do
  // not reach a manager already built.
  std::map<std::string, std::string> states;  // name → installed, available or missing
  // Keyed by the program that is run: "sudo" for the distributions' own tools, "paru" or "yay" for
  // the AUR helpers. A program without an entry succeeds.
  std::map<std::string, Ok> runResults;       // program → its result
  std::shared_ptr<V> queries = std::make_shared<V>();
  std::shared_ptr<V> runs = std::make_shared<V>();
  // Names that a command "installs": their state becomes installed.
  std::shared_ptr<std::map<std::string, std::string>> live;

  // The closures hold a pointer to this Machine, so it must stay in place and outlive the manager
  // built from it.
  System system() {
    live = std::make_shared<std::map<std::string, std::string>>(states);
    return System{
        .Query =
            [this](std::string_view name, const V& args) -> QueryResult {
              queries->push_back(commandLine(name, args));
              if (name == "xbps-query" && !args.empty()) {
                // The package name is the last word of both void queries.
                const std::string& n = args.back();
                auto it = live->find(n);
                const std::string s = it == live->end() ? "missing" : it->second;
                // The first form asks about the installed state, the other about what the
                // repositories offer. A package that is "available" fails the first with status 2
                // and answers the second with a version, such as "a-1.0_1" for a; an installed one
                // answers both.
                if (args[0] == "-p") return s == "installed" ? QueryResult{"installed\n", 0} : QueryResult{"", 2};
                return s == "missing" ? QueryResult{"", 2} : QueryResult{n + "-1.0_1\n", 0};
              }
              auto it = answers.find(commandLine(name, args));
              return it == answers.end() ? QueryResult{"", 127} : it->second;
            },
        .Run = [this](std::string_view name, const V& args) -> Ok {
          runs->push_back(commandLine(name, args));
          auto it = runResults.find(std::string(name));
          return it == runResults.end() ? Ok{} : it->second;
        },
    };
  }
};

// Each row is run four times, as refresh and install without and then with the yes flag, and the
// recorded commands must match in that order.
TEST(ManagerFor, CommandsOfEachDistribution) {
  struct Case {
    std::string distro;
    std::string refresh, refreshYes, install, installYes;
  };
  const std::vector<Case> cases = {
      {"arch", "sudo pacman -Syu", "sudo pacman -Syu --noconfirm", "sudo pacman -S --needed a b",
       "sudo pacman -S --needed --noconfirm a b"},
      {"void", "sudo xbps-install -S", "sudo xbps-install -S -y", "sudo xbps-install a b", "sudo xbps-install -y a b"},
      {"debian", "sudo apt-get update", "sudo apt-get update", "sudo apt-get install a b",
       "sudo apt-get install -y a b"},
      {"ubuntu", "sudo apt-get update", "sudo apt-get update", "sudo apt-get install a b",
       "sudo apt-get install -y a b"},
      {"fedora", "sudo dnf makecache", "sudo dnf makecache", "sudo dnf install a b", "sudo dnf install -y a b"},
      {"aerynos", "sudo moss repo update", "sudo moss repo update", "sudo moss pkg add a b",
       "sudo moss pkg add -y a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distro);
    Machine m;
    // Every name counts as installed afterwards, so the verification
    // passes without a second look at the commands.
    m.answers = {{"pacman -T a b", {"", 0}},
                 {"dnf -q repoquery --qf %{name}\\n --available a b", {"", 0}},
                 {"dnf -q repoquery --qf %{name}\\n --installed a b", {"a\nb\n", 0}},
                 {"moss pkg list --installed", {"a 1\nb 1\n", 0}},
                 {"moss pkg list --available", {"", 0}},
                 {"dpkg-query -W -f=${binary:Package}\t${db:Status-Abbrev}\n a b", {"a\tii \nb\tii \n", 0}},
                 {"apt-cache policy a b", {"", 0}}};
    // These states serve the void row, whose queries are not looked up in answers; the other rows
    // use the scripted lines above.
    m.states = {{"a", "installed"}, {"b", "installed"}};
    auto mgr = ManagerFor(c.distro, m.system());
    ASSERT_TRUE(mgr) << mgr.error();
    EXPECT_EQ(mgr->Distro(), c.distro);
    EXPECT_EQ(failure(mgr->Refresh(false)), "");
    EXPECT_EQ(failure(mgr->Refresh(true)), "");
    // Built by hand, without Resolve, so the commands are tested apart from the sorting.
    Resolution r{.Install = {"a", "b"}};
    EXPECT_EQ(failure(mgr->InstallPackages(false, r)), "");
    EXPECT_EQ(failure(mgr->InstallPackages(true, r)), "");
    // The verification's questions go into the separate list of queries and do not disturb this
    // comparison.
    EXPECT_EQ(*m.runs, (V{c.refresh, c.refreshYes, c.install, c.installYes}));
  }
  // The name has to match a table row exactly, letter case included, and the message quotes it as
  // given.
  for (std::string other : {"opensuse", "aerynos-repair", "", "Arch"}) {
    Machine m;
    auto mgr = ManagerFor(other, m.system());
    ASSERT_FALSE(mgr);
    EXPECT_EQ(mgr.error(), "no package manager for \"" + other + "\"");
  }
  Machine m;
  // The runner's error comes back from Refresh unchanged.
  m.runResults["sudo"] = std::unexpected("package transaction failed (exit 1)");
  auto mgr = ManagerFor("arch", m.system());
  EXPECT_EQ(failure(mgr->Refresh(true)), "package transaction failed (exit 1)");
}

// Names left out of states count as missing, and fields left out of want are expected to be empty.
struct ResolveCase {
  std::string label;
  Plan plan;
  std::map<std::string, std::string> states;
  Resolution want;
};

// Void is used because its per-name queries are answered from the states map, so a case need not
// script any command line.
TEST(Resolve, SortsThePlanByWhatTheRepositoriesSay) {
  // gsr is known but not due, and "unknown" is absent from the map; both must stay out of Builds.
  const std::map<std::string, bool> due = {{"umbriel", true}, {"gsr", false}};
  const std::vector<ResolveCase> cases = {
      {"packages installed, offered and missing keep the plan's order",
       {.Packages = {"a", "b", "c", "d"}},
       {{"a", "installed"}, {"b", "available"}, {"d", "available"}},
       {.Install = {"b", "d"}, .Missing = {"c"}}},
      {"the first alternative lacks a part, the second is taken",
       {.First = {{"x+y", "z"}}},
       {{"x", "available"}, {"z", "available"}},
       {.Install = {"z"}}},
      {"no alternative can be had: listed whole, before missing packages",
       {.Packages = {"gone"}, .First = {{"x", "y+z"}, {"w"}}},
       {{"y", "available"}, {"w", "installed"}},
       {.Missing = {"x | y+z", "gone"}}},
      {"a joined alternative with one part installed installs the other",
       {.First = {{"a+b"}}},
       {{"a", "installed"}, {"b", "available"}},
       {.Install = {"b"}}},
      {"a package also in a chosen alternative is listed once",
       {.Packages = {"p"}, .First = {{"p+q"}, {"q"}}},
       {{"p", "available"}, {"q", "available"}},
       {.Install = {"p", "q"}}},
      {"AUR names not installed stay AUR names even when a repository offers them",
       {.AUR = {"offered", "there", "nowhere"}},
       {{"offered", "available"}, {"there", "installed"}},
       {.AUR = {"offered", "nowhere"}}},
      {"builds that are due, in plan order",
       {.Builds = {"gsr", "umbriel", "unknown"}},
       {},
       {.Builds = {"umbriel"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Machine m;
    m.states = c.states;
    auto mgr = ManagerFor("void", m.system());
    ASSERT_TRUE(mgr);
    Resolution got = mgr->Resolve(c.plan, &due);
    EXPECT_EQ(got.Err, c.want.Err);
    EXPECT_EQ(got.Install, c.want.Install);
    EXPECT_EQ(got.Missing, c.want.Missing);
    EXPECT_EQ(got.AUR, c.want.AUR);
    EXPECT_EQ(got.Builds, c.want.Builds);
  }
}

TEST(Resolve, AsksOnceAboutEachNameAndFailsWhole) {
  Machine m;
  m.states = {{"a", "available"}};
  auto mgr = ManagerFor("void", m.system());
  // The name a stands in three places and b in two, yet each is asked about once, with two queries
  // per name.
  Plan plan{.Packages = {"a"}, .AUR = {"a"}, .First = {{"a+b", "b"}}, .Builds = {"umbriel"}};
  Resolution r = mgr->Resolve(plan, nullptr);
  EXPECT_EQ(*m.queries, (V{"xbps-query -p state a", "xbps-query -R -p pkgver a", "xbps-query -p state b",
                           "xbps-query -R -p pkgver b"}));
  // The two lists are filled independently: a is available, so it is installed as a package, and
  // it is also listed for the AUR because it is not installed.
  EXPECT_EQ(r.Install, V{"a"});
  // b has no state and is therefore missing, which rules out both "a+b" and "b"; the choice is
  // reported whole.
  EXPECT_EQ(r.Missing, V{"a+b | b"});
  EXPECT_EQ(r.AUR, V{"a"});
  // With no due map the planned build is left out.
  EXPECT_TRUE(r.Builds.empty());

  Machine bad;
  auto badMgr = ManagerFor("debian", bad.system());
  // The space makes the second name invalid. One bad name fails the classification before any
  // query, so the valid name beside it is not sorted either.
  Resolution failed = badMgr->Resolve({.Packages = {"ok", "not ok"}, .Builds = {"x"}}, nullptr);
  EXPECT_EQ(failed.Err, "invalid package name \"not ok\"");
  EXPECT_TRUE(failed.Install.empty() && failed.Missing.empty() && failed.AUR.empty() && failed.Builds.empty());
  EXPECT_TRUE(bad.queries->empty());
  // A failed resolution goes straight through both installs.
  EXPECT_EQ(failure(badMgr->InstallPackages(true, failed)), failed.Err);
  EXPECT_EQ(failure(badMgr->InstallAUR(true, failed)), failed.Err);
  // The stored error is returned ahead of any command, even with the yes flag set.
  EXPECT_TRUE(bad.runs->empty());
}

// Names in Missing alone are no error to either install, and with nothing to install the
// verification is skipped too, so no query is made.
TEST(Install, NothingToInstallRunsNothing) {
  Machine m;
  auto mgr = ManagerFor("arch", m.system());
  Resolution r{.Missing = {"gone"}};
  EXPECT_EQ(failure(mgr->InstallPackages(true, r)), "");
  EXPECT_EQ(failure(mgr->InstallAUR(true, r)), "");
  EXPECT_TRUE(m.runs->empty());
  EXPECT_TRUE(m.queries->empty());
}

TEST(Install, AURThroughTheFirstHelperThatAnswersAsTheUser) {
  Machine m;
  // paru has no answer and counts as absent, so yay is chosen. The pacman line lets the
  // verification pass.
  m.answers = {{"yay --version", {"yay v12\n", 0}}, {"pacman -T q r", {"", 0}}};
  auto mgr = ManagerFor("arch", m.system());
  EXPECT_TRUE(mgr->HasAURHelper());
  Resolution r{.AUR = {"q", "r"}};
  EXPECT_EQ(failure(mgr->InstallAUR(true, r)), "");
  EXPECT_EQ(failure(mgr->InstallAUR(false, r)), "");
  // The helper is run directly, without sudo in front.
  EXPECT_EQ(*m.runs, (V{"yay -S --needed --noconfirm q r", "yay -S --needed q r"}));

  // Now both helpers answer and paru goes first. Its failure must come back as it is, with no
  // second attempt through yay.
  m.answers["paru --version"] = {"paru v2\n", 0};
  m.runResults["paru"] = std::unexpected("exit status 1");
  m.runs->clear();
  EXPECT_EQ(failure(mgr->InstallAUR(true, r)), "exit status 1");
  EXPECT_EQ(*m.runs, V{"paru -S --needed --noconfirm q r"});

  // Installed by the helper's word, but not in fact.
  m.runResults.clear();
  // The output lists what is unsatisfied: q is not in it and counts as installed, while r is still
  // wanted. The two listings offer nothing, and the group question about r is unscripted, so r
  // cannot pass as a group.
  m.answers["pacman -T q r"] = {"r\n", 127};
  m.answers["pacman -Sl"] = {"", 0};
  m.answers["pacman -Sg"] = {"", 0};
  EXPECT_EQ(failure(mgr->InstallAUR(true, r)), "package transaction returned success but dependencies are still missing: r");

  Machine none;
  auto bare = ManagerFor("arch", none.system());
  EXPECT_FALSE(bare->HasAURHelper());
  EXPECT_EQ(failure(bare->InstallAUR(true, r)), "AUR packages need paru or yay: q r");
  // Both HasAURHelper and InstallAUR look for a helper themselves, which gives the two rounds of
  // questions.
  EXPECT_EQ(*none.queries, (V{"paru --version", "yay --version", "paru --version", "yay --version"}));
  EXPECT_TRUE(none.runs->empty());
}

TEST(Verify, PacmanGroupsCountByTheirMembers) {
  Machine m;
  // None of the three names is satisfied by itself. base-devel then passes because gcc and make
  // are both satisfied, fonts-x fails because font-a is not, and gone fails because it has no
  // group listing.
  m.answers = {{"pacman -T base-devel fonts-x gone", {"base-devel\nfonts-x\ngone\n", 127}},
               {"pacman -Sl", {"core gcc 13\n", 0}},
               {"pacman -Sg", {"base-devel gcc\nbase-devel make\nfonts-x font-a\n", 0}},
               {"pacman -Sgq base-devel", {"gcc\nmake\n", 0}},
               {"pacman -T gcc make", {"", 0}},
               {"pacman -Sgq fonts-x", {"font-a\n", 0}},
               {"pacman -T font-a", {"font-a\n", 127}},
               {"pacman -Sgq gone", {"", 1}}};
  auto mgr = ManagerFor("arch", m.system());
  EXPECT_EQ(failure(mgr->VerifyPackages({"base-devel", "fonts-x", "gone"})), "package transaction returned success but dependencies are still missing: fonts-x gone");
  // The same group asked about alone: its own name is still unsatisfied, and its members decide.
  m.answers["pacman -T base-devel"] = {"base-devel\n", 127};
  EXPECT_EQ(failure(mgr->VerifyPackages({"base-devel"})), "");
  // Elsewhere a name that is not installed is missing, whatever pacman says.
  Machine v;
  v.states = {{"a", "available"}};
  EXPECT_EQ(failure(ManagerFor("void", v.system())->VerifyPackages({"a"})), "package transaction returned success but dependencies are still missing: a");
  // An invalid name gives the classification's error, not the message about dependencies still
  // missing.
  EXPECT_EQ(failure(ManagerFor("void", v.system())->VerifyPackages({"a b"})), "invalid package name \"a b\"");
}

// apt-get, run through the privileged runner and a recording sudo, against
// the real dpkg-query and apt-cache over a fixture database: nothing but
// the sandbox's programs and those two is on PATH.
class RealDebianInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies can rely on the setup
    // below.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the effective user id cannot be set";
    // PATH is narrowed to the sandbox's program directory further down, so the real tools have to
    // be linked into it to be found.
    for (const char* tool : {"dpkg-query", "apt-cache", "id"}) fs::create_symlink(fs::path("/usr/bin") / tool, box_.bin / tool);
    for (const auto& [k, v] : db_.env()) env_.set(k.c_str(), v.c_str());
    env_.set("PATH", box_.bin.c_str());
    env_.set("NEXIL_TEST_EUID", "1000");
    for (const char* v : {"USE_ELEVATE", "SKIP_ALLDEPS", "NEXIL_EVENTS_FD", "DEBIAN_FRONTEND"}) env_.set(v, nullptr);
    sudoLog_ = testkit::fake_elevator(box_, "sudo");
  }
  // apt-get records its words, then runs `body`.
  void aptGet(const std::string& body) {
    // "$*" joins the words with spaces, giving one log line per call. The body runs after the
    // logging, so a call that fails is recorded as well.
    testkit::script_fake(box_.bin / "apt-get", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                                   (box_.fakes / "apt-get.log").string() + "'\n" + body);
  }
  V aptCalls() { return testkit::split_lines(testkit::read_file(box_.fakes / "apt-get.log")); }

  testkit::Sandbox box_;
  // bash is installed at the start, while curl and jq are merely offered. box_ must be declared
  // first, since the database lives beneath its root.
  testkit::DpkgRoot db_{box_.root / "db", {testkit::dpkg_installed("bash")},
                        {{.name = "curl", .version = "8.0-1"}, {.name = "jq", .version = "1.7-1"}}};
  testkit::ScopedEnv env_;
  fs::path sudoLog_;
};

TEST_F(RealDebianInstall, AnInstallThatHappenedPassesVerification) {
  // This apt-get adds both packages to the database, which is where the verification finds them.
  aptGet(db_.append_command({testkit::dpkg_installed("curl"), testkit::dpkg_installed("jq")}));
  auto mgr = ManagerFor("debian", RealSystem());
  Resolution r = mgr->Resolve({.Distro = "debian", .Packages = {"bash", "curl", "jq", "nothere"}}, nullptr);
  ASSERT_EQ(r.Err, "");
  EXPECT_EQ(r.Install, (V{"curl", "jq"}));
  // "nothere" is neither installed nor offered. It is reported here and does not stop the install
  // of the other two.
  EXPECT_EQ(r.Missing, V{"nothere"});
  EXPECT_EQ(failure(mgr->InstallPackages(true, r)), "");
  // The sudo log and apt-get's own log must agree, showing that the command went through sudo and
  // arrived with its words intact.
  EXPECT_EQ(testkit::elevated(sudoLog_), V{"apt-get install -y curl jq"});
  EXPECT_EQ(aptCalls(), V{"install -y curl jq"});
}

TEST_F(RealDebianInstall, AFalseSuccessIsCaught) {
  // apt-get succeeds but records jq alone, so the verification has to name curl.
  aptGet(db_.append_command({testkit::dpkg_installed("jq")}));
  auto mgr = ManagerFor("debian", RealSystem());
  Resolution r = mgr->Resolve({.Distro = "debian", .Packages = {"curl", "jq"}}, nullptr);
  EXPECT_EQ(failure(mgr->InstallPackages(false, r)), "package transaction returned success but dependencies are still missing: curl");
  EXPECT_EQ(aptCalls(), V{"install curl jq"});

  // The script is replaced by one that fails. Its exit status is reported and the verification is
  // not reached, although curl is still not installed.
  aptGet("exit 100\n");
  EXPECT_EQ(failure(mgr->InstallPackages(true, r)), "package transaction failed (exit 100)");
}

}  // namespace
}  // namespace nexil::deps
