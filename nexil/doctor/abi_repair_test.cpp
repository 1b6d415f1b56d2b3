/*
 * Runs the repair of a mismatched Quickshell from choosing a plan to the second check, with fake
 * programs standing in for the package managers, sudo, makepkg and qs, while git is real and
 * clones from local directories. The fixture points the search path, temporary directory, system
 * root and hosts into a sandbox, and the tests then compare exit codes, printed text and the
 * recorded command lines. The fakes share state through files: makepkg writes `built`, and qs
 * stops complaining once that file exists. Call order matters too, since some answers are tied to
 * the number of the call.
 */
#include "nexil/doctor/abi_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/hooks.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The fake qs prints this line, and FixABI is expected to repeat it word for word after "nexil: ".
constexpr std::string_view kMismatch = "Quickshell was built against Qt 6.8.0 but runs on Qt 6.9.1";

// A sandbox whose search path holds only its fakes (and git), a system
// root of its own, and the recipe hosts served from a directory of it.
class ABIRepair : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test goes on without the
    // redirected hosts and system root.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    fs::create_directories(box_.root / "tmp");
    fs::create_directories(box_.root / "tools");
    // Git gets a directory apart from the fakes, because the plan test empties `bin` between its
    // cases. With only these two directories on PATH, a pacman or sudo installed on the machine is
    // not found.
    fs::create_symlink("/usr/bin/git", box_.root / "tools/git");
    scoped_.set("PATH", (box_.bin.string() + ":" + (box_.root / "tools").string()).c_str());
    // Build directories are made under this path, which lets tmpEmpty() tell whether rebuildArch
    // removed its own.
    scoped_.set("TMPDIR", (box_.root / "tmp").c_str());
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sys").c_str());
    scoped_.set("NEXIL_TEST_HOST_AUR", ("file://" + (box_.root / "aur").string()).c_str());
    scoped_.set("NEXIL_TEST_HOST_ARCH_GITLAB", ("file://" + (box_.root / "gitlab").string()).c_str());
    scoped_.set("NEXIL_TEST_HOST_QUICKSHELL_DOCS", "https://docs.example");
    // Keeps the user's and the system's git settings from changing how the real git behaves here.
    scoped_.set("GIT_CONFIG_GLOBAL", "/dev/null");
    scoped_.set("GIT_CONFIG_NOSYSTEM", "1");
    // The fake makepkg ends with `exit $MAKEPKG_EXIT`; a test that wants a failing build sets
    // another number.
    scoped_.set("MAKEPKG_EXIT", "0");
    env_.CacheHome = box_.cache.string();
  }

  void script(const std::string& name, const std::string& body) {
    testkit::write_file(box_.bin / name, "#!/bin/sh\n" + body, fs::perms(0755));
  }

  // qs complains about its Qt until makepkg has built; with `stays`, for
  // good.
  void quickshell(bool stays = false) {
    // Nothing creates `never`, so with `stays` the mismatch outlives the rebuild. The other name,
    // `built`, is the file the fake makepkg writes, which ties the two scripts together.
    std::string mark = (box_.root / (stays ? "never" : "built")).string();
    script("qs",
           "if [ -e " + mark + " ]; then echo 'quickshell 0.2.0'; else echo '" + std::string(kMismatch) + "'; fi\n");
  }

  // makepkg records where it ran and with what, keeps the recipe it was
  // given as `built`, and exits with $MAKEPKG_EXIT.
  void makepkg() {
    // The log is appended to, one line for each run, while `built` is overwritten and shows only
    // the latest recipe. cat needs its full path because PATH holds no system directory.
    script("makepkg", "echo \"$PWD $*\" >> " + (box_.root / "makepkg.log").string() + "\n/bin/cat PKGBUILD > " +
                          (box_.root / "built").string() + "\necho building\nexit $MAKEPKG_EXIT\n");
  }

  // The recipe repository, reachable under both hosts' paths.
  void recipes(const std::string& pkgbuild, bool asLink = false) {
    repos_.emplace(box_);
    if (asLink) {
      // The link itself is committed, so the clone holds a link leading out of the build
      // directory, to a file that has nothing to do with the recipe.
      fs::create_symlink("/etc/hostname", repos_->upstream / "PKGBUILD");
    } else {
      testkit::write_file(repos_->upstream / "PKGBUILD", pkgbuild);
    }
    repos_->push({"recipe"});
    fs::create_directories(box_.root / "gitlab/archlinux/packaging/packages");
    fs::create_directories(box_.root / "aur");
    // Both names lead to one repository, so a push shows up under either URL.
    fs::create_symlink(repos_->origin, box_.root / "gitlab/archlinux/packaging/packages/quickshell.git");
    fs::create_symlink(repos_->origin, box_.root / "aur/quickshell-git.git");
  }

  std::string archURL() const {
    return "file://" + (box_.root / "gitlab/archlinux/packaging/packages/quickshell.git").string();
  }

  // The arguments of each recorded call in order, with the program's name first, as the expected
  // lists spell them.
  std::vector<V> argvs(const std::string& fake) {
    std::vector<V> out;
    for (const testkit::Call& c : box_.fake(fake).calls()) out.push_back(c.argv);
    return out;
  }

  bool tmpEmpty() const { return fs::is_empty(box_.root / "tmp"); }

  // Members are destroyed in reverse order, so the sandbox outlives the environment settings and
  // repositories that refer to its paths.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  std::optional<testkit::GitRepos> repos_;
  Env env_;
};

TEST_F(ABIRepair, ThePlanFollowsTheFirstPackageManagerThatKnowsQuickshell) {
  struct Case {
    std::string what;
    std::function<void()> setUp;
    std::string description;
    V command;
  };
  const std::string aur = "file://" + (box_.root / "aur/quickshell-git.git").string();
  auto pacman = [&](testkit::Answer a) { box_.fake("pacman").answer(a); };
  auto nixos = [&] { fs::create_directories(box_.root / "sys/etc/nixos"); };
  const V xbps = {"sudo", "xbps-install", "-Sf", "quickshell"};
  const V nix = {"sudo", "nixos-rebuild", "switch", "--upgrade"};
  const std::vector<Case> cases = {
      {"the AUR's package",
       [&] { pacman({.out = "quickshell-git\n"}); },
       "rebuild quickshell-git from its AUR recipe",
       {"makepkg", aur}},
      {"Arch's package",
       [&] { pacman({.out = "quickshell\n"}); },
       "rebuild quickshell from Arch's recipe",
       {"makepkg", archURL()}},
      {"another package giving it",
       [&] { pacman({.out = "quickshell-bin\n"}); },
       "replace quickshell-bin with quickshell built from Arch's recipe (pacman asks first)",
       {"makepkg", archURL()}},
      {"pacman without it: nobody else is asked",
       [&] {
         // pacmanOwner looks at the output and not at the exit code, so it is the empty output
         // that yields no owner. The xbps-query fake would succeed if asked; the empty plan shows
         // that having pacman settles the matter.
         pacman({.exit_code = 1, .err = "error: package 'quickshell' was not found\n"});
         box_.fake("xbps-query");
       },
       "",
       {}},
      {"xbps", [&] { box_.fake("xbps-query"); }, "reinstall quickshell with xbps-install", xbps},
      {"moss",
       [&] {
         box_.fake("xbps-query").answer({.exit_code = 2});
         // Leading blanks are skipped, but the name must be followed by a space or tab. The first
         // line fails on "quickshell-git" and the second one matches.
         box_.fake("moss").answer({.out = " quickshell-git 1.0\n   quickshell 0.2.0-1\n"});
       },
       "update the system with moss sync",
       {"sudo", "moss", "sync", "-u"}},
      {"moss without it, rpm's git package",
       [&] {
         // Neither line counts for moss: one names another package, the other has no blank after
         // the name. The search therefore goes on to rpm.
         box_.fake("moss").answer({.out = "quickshell-git 1.0\nquickshell\n"});
         // The name must be followed by a dash and a digit. "quickshell-git-0" fits the longer
         // name, while plain "quickshell" would meet the "g" of "git" and be refused.
         box_.fake("rpm").answer({.out = "bash-5.2-1.fc41.x86_64\nquickshell-git-0.2.0^12-1.fc41.x86_64\n"});
       },
       "upgrade quickshell-git with dnf",
       {"sudo", "dnf", "upgrade", "--refresh", "quickshell-git"}},
      {"rpm's package",
       [&] { box_.fake("rpm").answer({.out = "quickshell-devel-1\nquickshell-0.2.0-1.x86_64\n"}); },
       "upgrade quickshell with dnf",
       {"sudo", "dnf", "upgrade", "--refresh", "quickshell"}},
      {"rpm without it ends the search",
       [&] {
         // An rpm that answers with success ends the search even when no line matches, so the
         // NixOS directory made next must not produce a plan.
         box_.fake("rpm").answer({.out = "quickshell-devel-1\nquickshellx-1\n"});
         nixos();
       },
       "",
       {}},
      {"NixOS by its configuration", nixos, "rebuild NixOS with updated packages", nix},
      {"NixOS by its system link",
       [&] {
         fs::create_directories(box_.root / "sys/run");
         // The link's target need not exist, since the link itself is the sign of NixOS.
         fs::create_symlink("/nix/store/nowhere", box_.root / "sys/run/current-system");
       },
       "rebuild NixOS with updated packages", nix},
      {"nothing known", [&] { testkit::write_file(box_.root / "sys/etc/nixos", ""); }, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Managers are tried in a fixed order, so a fake or a NixOS marker left from an earlier case
    // could win over the one under test.
    for (const fs::path& dir : {box_.bin, box_.fakes, box_.root / "sys"}) fs::remove_all(dir);
    fs::create_directories(box_.bin);
    fs::create_directories(box_.fakes);
    c.setUp();
    RepairPlan plan = abiRepairPlan();
    EXPECT_EQ(plan.description, c.description);
    EXPECT_EQ(plan.command, c.command);
  }
}

TEST_F(ABIRepair, ThePlanAsksEachManagerInItsOwnWords) {
  // Each manager is present but fails, which makes the search pass through all three and record
  // one call for each.
  box_.fake("xbps-query").answer({.exit_code = 2});
  box_.fake("moss").answer({.exit_code = 1});
  box_.fake("rpm").answer({.exit_code = 1});
  EXPECT_EQ(abiRepairPlan().command, V{});
  EXPECT_EQ(argvs("xbps-query"), (std::vector<V>{{"xbps-query", "-p", "pkgver", "quickshell"}}));
  EXPECT_EQ(argvs("moss"), (std::vector<V>{{"moss", "pkg", "list", "--installed"}}));
  EXPECT_EQ(argvs("rpm"), (std::vector<V>{{"rpm", "-qa"}}));
  box_.fake("pacman").answer({.out = "quickshell\n"});
  (void)abiRepairPlan();
  EXPECT_EQ(argvs("pacman"), (std::vector<V>{{"pacman", "-Qq", "quickshell"}}));
  // Still the one call from the first plan: once pacman is found, xbps-query is not asked again.
  EXPECT_EQ(argvs("xbps-query").size(), 1u);
}

TEST(BumpRecipe, TheReleaseGoesOneStepPastTheInstalledOne) {
  // Two lines start with `pkgrel=`, and both are replaced whole, so the trailing "# again"
  // disappears whenever the release is bumped.
  const std::string recipe = "pkgname=quickshell\npkgver=0.2.0\npkgrel=3\narch=(x86_64)\npkgrel=3 # again\n";
  // A release without a dot first gets ".0", so 3 becomes 3.0 and then 3.1. Otherwise only the
  // number after the last dot grows: 1.2.9 gives 1.2.10, not 1.3. If that part is empty, not a
  // number or too large for its type, the recipe comes back unchanged.
  const struct {
    std::string installed;
    std::string want;
  } cases[] = {
      {"0.2.0-3", "pkgname=quickshell\npkgver=0.2.0\npkgrel=3.1\narch=(x86_64)\npkgrel=3.1\n"},
      {"0.2.0-3.1", "pkgname=quickshell\npkgver=0.2.0\npkgrel=3.2\narch=(x86_64)\npkgrel=3.2\n"},
      {"0.2.0-1.2.9", "pkgname=quickshell\npkgver=0.2.0\npkgrel=1.2.10\narch=(x86_64)\npkgrel=1.2.10\n"},
      // No release, another version, releases that do not count.
      {"0.2.0", recipe},
      {"0.1.9-3", recipe},
      {"0.2.0-3.x", recipe},
      {"0.2.0-3.", recipe},
      {"0.2.0-3.99999999999999999999", recipe},
  };
  for (const auto& c : cases) EXPECT_EQ(bumpRecipe(recipe, c.installed), c.want) << c.installed;
  // The version line must be exactly the installed upstream version.
  EXPECT_EQ(bumpRecipe("pkgver=0.2.0 \npkgrel=3", "0.2.0-3"), "pkgver=0.2.0 \npkgrel=3");
  // The version is looked for in all lines before any is rewritten, so the release may stand above
  // it.
  EXPECT_EQ(bumpRecipe("pkgrel=3\npkgver=0.2.0", "0.2.0-3"), "pkgrel=3.1\npkgver=0.2.0");
}

TEST_F(ABIRepair, TheKeeperRefreshesAtEachTickUntilARefreshFails) {
  // Only the third refresh fails. The tick would allow ten rounds, so a count of 3 shows that the
  // failure ended the loop.
  box_.fake("sudo").answer_call(3, {.exit_code = 1, .err = "sudo: a password is required\n"});
  int ticks = 0;
  // A default stop token can't be asked to stop, which leaves the failed refresh as the only way
  // out before the tick gives up.
  detail::keepCredentials(std::stop_token(), [&](std::stop_token) { return ++ticks <= 10; });
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(argvs("sudo"), (std::vector<V>(3, V{"sudo", "-n", "-v"})));

  std::stop_source stopped;
  stopped.request_stop();
  // The tick is consulted before sudo, so a stop that has already come causes no further refresh
  // and the count stays at 3.
  detail::keepCredentials(stopped.get_token(), [](std::stop_token st) { return !st.stop_requested(); });
  EXPECT_EQ(argvs("sudo").size(), 3u);
  EXPECT_EQ(detail::kKeepCredentialsEvery, std::chrono::seconds(50));
}

TEST_F(ABIRepair, ARecipeIsClonedBumpedBuiltAndLeavesNothingBehind) {
  recipes("pkgname=quickshell\npkgver=0.2.0\npkgrel=3\n");
  makepkg();
  // installedVersion accepts exactly two words, the first being the package's name. That name
  // comes from the URL, where "quickshell.git" loses its suffix.
  box_.fake("pacman").answer({.out = "quickshell 0.2.0-3\n"});
  base::proc::StringWriter out;
  ASSERT_TRUE(rebuildArch(archURL(), true, out)) << out.text();
  // Cloning with --quiet adds nothing, so the build's own line is all that is written.
  EXPECT_EQ(out.text(), "building\n");
  EXPECT_EQ(testkit::read_file(box_.root / "built"), "pkgname=quickshell\npkgver=0.2.0\npkgrel=3.1\n");
  V log = testkit::split_lines(testkit::read_file(box_.root / "makepkg.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with((box_.root / "tmp/nexil-quickshell-").string())) << log[0];
  EXPECT_TRUE(log[0].ends_with(" --syncdeps --install --rmdeps --noconfirm")) << log[0];
  EXPECT_EQ(argvs("pacman"), (std::vector<V>{{"pacman", "-Q", "quickshell"}}));
  // The build directory is removed as rebuildArch returns, so this can be checked at once.
  EXPECT_TRUE(tmpEmpty());

  // Asked on a terminal, makepkg asks its own questions too; a version
  // pacman reports under another name leaves the recipe as it is.
  box_.fake("pacman").answer({.out = "quickshell-git 0.2.0-3\n"});
  ASSERT_TRUE(rebuildArch(archURL(), false, out));
  EXPECT_EQ(testkit::read_file(box_.root / "built"), "pkgname=quickshell\npkgver=0.2.0\npkgrel=3\n");
  log = testkit::split_lines(testkit::read_file(box_.root / "makepkg.log"));
  EXPECT_TRUE(log.back().ends_with(" --syncdeps --install --rmdeps")) << log.back();
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(ABIRepair, ARecipeThatCannotBeBuiltSaysWhyAndLeavesNothingBehind) {
  base::proc::StringWriter out;
  // Git is on the search path but makepkg is not yet, and either one missing is enough to stop
  // before a directory is made.
  auto failed = rebuildArch(archURL(), true, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "install git and makepkg with sudo pacman -S --needed git base-devel");

  makepkg();
  // No repository exists at the URL yet, so the real git fails; its exit status becomes the error
  // while its message goes to `out`.
  failed = rebuildArch(archURL(), true, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "exit status 128");
  EXPECT_NE(out.text().find("fatal:"), std::string::npos) << "git's own words reach the output: " << out.text();
  EXPECT_TRUE(tmpEmpty());

  // A recipe that is a link is not read through it.
  recipes("", true);
  failed = rebuildArch(archURL(), true, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "missing package recipe");
  // The refused recipe ends the rebuild before makepkg is started, so no log exists.
  EXPECT_FALSE(fs::exists(box_.root / "makepkg.log"));
  EXPECT_TRUE(tmpEmpty());

  // The link goes first, so that the new recipe can't be written through it to the link's target.
  fs::remove(repos_->upstream / "PKGBUILD");
  testkit::write_file(repos_->upstream / "PKGBUILD", "pkgver=0.2.0\npkgrel=1\n");
  repos_->push({"a real recipe"});
  scoped_.set("MAKEPKG_EXIT", "4");
  // There is no pacman here, so no installed version is known and the recipe is built without a
  // bump; the build's own exit status is what comes back.
  failed = rebuildArch(archURL(), false, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "exit status 4");
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(ABIRepair, NothingToDoWhenQuickshellMatchesOrIsAbsent) {
  base::proc::StringWriter out;
  // No qs exists at this point, and an absent Quickshell counts as no mismatch.
  EXPECT_EQ(FixABI(env_, true, out), 0);
  script("qs", "echo 'quickshell 0.2.0'\n");
  EXPECT_EQ(FixABI(env_, false, out), 0);
  const std::string nothing = "nexil: Quickshell matches the installed Qt, nothing to do.\n";
  EXPECT_EQ(out.text(), nothing + nothing);
}

TEST_F(ABIRepair, WithoutAPlanTheGuideIsNamed) {
  quickshell();
  // Empty output from pacman gives an empty plan, which ends in the guide's address and exit code
  // 1 even with yes.
  box_.fake("pacman").answer({.exit_code = 1});
  base::proc::StringWriter out;
  EXPECT_EQ(FixABI(env_, true, out), 1);
  EXPECT_EQ(out.text(), "nexil: " + std::string(kMismatch) +
                            "\nnexil: no automatic rebuild for this Quickshell install. See "
                            "https://docs.example/docs/master/guide/install-setup\n");
}

TEST_F(ABIRepair, NobodyToAskStopsBeforeAnythingIsFetchedOrAsked) {
  quickshell();
  recipes("pkgver=0.2.0\npkgrel=1\n");
  makepkg();
  box_.fake("pacman").answer({.out = "quickshell\n"});
  auto sudo = box_.fake("sudo");
  const std::string head = "nexil: " + std::string(kMismatch) + "\n";

  // A recipe build without yes, even with sudo's ticket cached.
  base::proc::StringWriter out;
  // The expected texts need standard input and output not both to be terminals; otherwise FixABI
  // would stop at its question. The refusal comes before the check for cached credentials, hence
  // no sudo call at all.
  EXPECT_EQ(FixABI(env_, false, out), 1);
  EXPECT_EQ(out.text(), head +
                            "nexil: the fix is to rebuild quickshell from Arch's recipe.\n"
                            "Run in a terminal: nexil doctor --fix-abi\n");
  EXPECT_EQ(argvs("sudo"), std::vector<V>());

  // A signed package with yes, but no ticket and no terminal to ask for one.
  fs::remove(box_.bin / "pacman");
  box_.fake("xbps-query");
  // Now `sudo -n true` fails, which means no cached credentials. Yes answers FixABI's question but
  // can't supply a password, so the run ends there.
  sudo.answer({.exit_code = 1});
  base::proc::StringWriter second;
  EXPECT_EQ(FixABI(env_, true, second), 1);
  EXPECT_EQ(second.text(), head +
                               "nexil: the fix is to reinstall quickshell with xbps-install.\n"
                               "Run in a terminal: nexil doctor --fix-abi\n");
  EXPECT_EQ(argvs("sudo"), (std::vector<V>{{"sudo", "-n", "true"}}));
  EXPECT_FALSE(fs::exists(box_.root / "makepkg.log"));
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(ABIRepair, YesRebuildsFromTheRecipeAndForgetsTheRememberedCheck) {
  quickshell();
  recipes("pkgname=quickshell\npkgver=0.2.0\npkgrel=3\n");
  makepkg();
  // The first call is the plan asking who owns quickshell, answered with a bare name. Later calls
  // ask for the installed version, which needs the name and version together.
  box_.fake("pacman").answer_call(1, {.out = "quickshell\n"}).answer({.out = "quickshell 0.2.0-3\n"});
  box_.fake("sudo");
  testkit::write_file(box_.cache / "nexil/abi-check", "v2:1:2");

  base::proc::StringWriter out;
  // Success hangs on the second check: makepkg has written `built` by then, so qs no longer
  // complains.
  EXPECT_EQ(FixABI(env_, true, out), 0);
  EXPECT_EQ(out.text(), "nexil: " + std::string(kMismatch) +
                            "\nnexil: the fix is to rebuild quickshell from Arch's recipe.\nbuilding\n"
                            "nexil: Quickshell is rebuilt for the installed Qt. Run 'nexil restart' to use it.\n");
  EXPECT_FALSE(fs::exists(box_.cache / "nexil/abi-check"));
  EXPECT_EQ(testkit::read_file(box_.root / "built"), "pkgname=quickshell\npkgver=0.2.0\npkgrel=3.1\n");
  EXPECT_TRUE(testkit::read_file(box_.root / "makepkg.log").ends_with(" --noconfirm\n"));
  // The keeper waits 50 seconds before its first refresh and the fake build is over long before,
  // so only the check for cached credentials is recorded.
  EXPECT_EQ(argvs("sudo"), (std::vector<V>{{"sudo", "-n", "true"}}));
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(ABIRepair, SignedPackagesInstallWithYesExceptOnNixosAndAFailureStops) {
  auto sudo = box_.fake("sudo");
  const std::string head = "nexil: " + std::string(kMismatch) + "\n";

  // Without a terminal nobody answers the package manager's questions.
  quickshell(true);
  box_.fake("xbps-query");
  testkit::write_file(box_.cache / "nexil/abi-check", "v2:1:2");
  base::proc::StringWriter out;
  // Unlike a recipe build, a package manager's command goes ahead without yes or a terminal,
  // provided sudo needs no password. It gets -y because nobody could answer its questions.
  EXPECT_EQ(FixABI(env_, false, out), 1);
  EXPECT_EQ(out.text(), head + "nexil: the fix is to reinstall quickshell with xbps-install.\n" +
                            "nexil: the rebuild finished but the mismatch persists: " + std::string(kMismatch) + "\n");
  EXPECT_EQ(argvs("sudo"),
            (std::vector<V>{{"sudo", "-n", "true"}, {"sudo", "xbps-install", "-Sf", "quickshell", "-y"}}));
  // The remembered check is dropped after any rebuild that succeeds, before the second look at the
  // mismatch, so it is gone even though the mismatch stays.
  EXPECT_FALSE(fs::exists(box_.cache / "nexil/abi-check"));

  fs::remove(box_.bin / "xbps-query");
  box_.fake("rpm").answer({.exit_code = 1});
  fs::create_directories(box_.root / "sys/etc/nixos");
  // Calls are counted across both runs: the first run made two, the third is this run's `sudo -n
  // true`, and the fourth is the rebuild itself.
  sudo.answer_call(4, {.exit_code = 3, .out = "error: evaluation failed\n"});
  base::proc::StringWriter second;
  EXPECT_EQ(FixABI(env_, true, second), 1);
  EXPECT_EQ(second.text(), head +
                               "nexil: the fix is to rebuild NixOS with updated packages.\n"
                               "error: evaluation failed\nnexil: the rebuild stopped: exit status 3\n");
  // nixos-rebuild is the one command left without -y, even when yes was given.
  EXPECT_EQ(argvs("sudo").back(), (V{"sudo", "nixos-rebuild", "switch", "--upgrade"}));
}

}  // namespace
}  // namespace nexil::doctor
