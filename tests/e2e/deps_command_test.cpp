// `nexil deps plan|install` as the built program runs them on a Debian test
// root: the plan resolved by the real dpkg-query and apt-cache over a
// fixture package database, and the install through a fake apt-get behind
// a sandboxed sudo, with the fixture setup script's provider steps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/dpkg_root.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Every family's package tools and every way to root: nothing a test
// reaches may be the machine's own, but for the read-only Debian queries.
const V kInstallers = {"apt", "dpkg", "pacman", "xbps-install", "xbps-query", "dnf", "rpm", "moss",
                       "paru", "yay",  "su",   "zypper"};

// Debian gets six packages, seven with the ghost, and one source build. The entries without a void
// key drop out of a plan for void, which leaves curl, git, pipewire and noto-fonts-ttf. The ghost
// is a package that the fixture repository does not offer.
std::string catalogue(bool ghost) {
  std::string t =
      "schema = 1\n"
      "[[dep]]\nname = \"net\"\ngroup = \"core\"\ndebian = [\"curl\", \"git\"]\nvoid = [\"curl\", \"git\"]\n"
      "[[dep]]\nname = \"multi\"\ngroup = \"core\"\ndebian = \"libfoo\"\n"
      "[[dep]]\nname = \"sound\"\ngroup = \"audio\"\ndebian = \"pipewire\"\nvoid = \"pipewire\"\n"
      "[[dep]]\nname = \"old\"\ngroup = \"toolkit\"\ndebian = \"oldtool\"\n"
      "[[dep]]\nname = \"fonts\"\ngroup = \"fonts\"\ndebian = \"fonts-noto\"\nvoid = \"noto-fonts-ttf\"\n"
      "[[dep]]\nname = \"recorder\"\ngroup = \"screencapture\"\ndebian = { build = \"gsr\" }\n";
  if (ghost) t += "[[dep]]\nname = \"ghost\"\ngroup = \"core\"\ndebian = \"no-such-pkg\"\n";
  return t;
}

// Builds a whole Debian system inside the sandbox: os-release, package database, elevators,
// catalogue and a setup script. Tests then replace single parts, mostly the catalogue and apt-get,
// and read back what was run from the log files.
class Deps : public testing::Test {
 protected:
  void SetUp() override {
    sys_ = box_.root / "sys";
    testkit::write_file(sys_ / "etc/os-release", "ID=debian\nVERSION_ID=12\nPRETTY_NAME=\"Debian 12\"\n");
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    // An ordinary user, so package commands have to go through sudo.
    box_.env["NEXIL_TEST_EUID"] = "1000";
    fakeqs::noSystemRuntimes(box_);
    for (const auto& p : kInstallers) box_.fake(p);
    // Points the real dpkg-query and apt-cache at the fixture database.
    for (const auto& [k, v] : db_.env()) box_.env[k] = v;
    sudo_ = testkit::sandboxed_elevator(box_, "sudo");
    pkexec_ = testkit::sandboxed_elevator(box_, "pkexec");

    shell_ = box_.config / "quickshell/nexil";
    testkit::write_file(shell_ / "shell.qml", "");
    testkit::write_file(shell_ / "sdata/deps.toml", catalogue(true));

    checkout_ = box_.root / "checkout";
    setupLog_ = box_.fakes / "setup.log";
    // Logs one line a call: arguments, folder, NEXIL_CLI_DELEGATED ("unset" only when the variable
    // is absent) and the INSTALL_ variables. With one argument it lists the providers, from the
    // .providers file if there is one: "repos aur-helper" on the first line and "gsr" on the
    // second. With more, it exits 3 if a fail- file exists for the second argument.
    testkit::write_file(checkout_ / "setup",
                        "#!/bin/bash\n"
                        "log='" + setupLog_.string() + "'\n"
                        "printf '%s|%s|%s|%s\\n' \"$*\" \"$PWD\" \"${NEXIL_CLI_DELEGATED-unset}\" "
                        "\"$(env | grep '^INSTALL_' | sort | tr '\\n' ' ')\" >> \"$log\"\n"
                        "if [ $# = 1 ]; then cat \"$log.providers\" 2>/dev/null || printf 'repos aur-helper\\ngsr\\n'; "
                        "exit 0; fi\n"
                        "[ -e \"$log.fail-$2\" ] && exit 3\n"
                        "exit 0\n",
                        fs::perms(0755));
    box_.env["NEXIL_SETUP_DIR"] = checkout_.string();
  }

  // apt-get as a package manager behind sudo: update succeeds, install
  // exits with `code` after adding `installs` to the fixture database
  // (oldtool, removed with its configuration kept, is marked installed in
  // place: dpkg refuses two entries of one package).
  void aptGet(const V& installs, int code = 0) {
    // Shell text that the fake runs at install time, so the database does not change until the
    // program really calls apt-get.
    std::string act;
    std::vector<testkit::DpkgPackage> added;
    for (const auto& name : installs) {
      if (name == "oldtool") {
        act += "sed -i 's/^Status: deinstall ok config-files$/Status: install ok installed/' '" +
               db_.status.string() + "'\n";
      } else {
        added.push_back(testkit::dpkg_installed(name));
      }
    }
    if (!added.empty()) act += db_.append_command(added);
    // The call is logged first and update leaves before the database is touched. An install
    // changes the database and only then exits, so even with code 100 the packages are in.
    testkit::script_fake(box_.bin / "apt-get",
                         "#!/bin/sh\n"
                         "printf '%s|%s\\n' \"$*\" \"$DEBIAN_FRONTEND\" >> '" + (box_.fakes / "apt-get.log").string() +
                             "'\n"
                             "[ \"$1\" = update ] && exit 0\n" +
                             act + "exit " + std::to_string(code) + "\n");
  }
  // The fixture database as the tests start from.
  void resetDatabase() {
    // Writes the starting database again under the same root, so the environment set up from db_
    // still points at it.
    testkit::DpkgRoot(db_.root, kInstalled, kAvailable);
  }
  // One "arguments|DEBIAN_FRONTEND" line a call, in the order they ran.
  V aptCalls() const { return testkit::elevated(box_.fakes / "apt-get.log"); }
  V setupCalls() const { return testkit::elevated(setupLog_); }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  // Must come before db_, whose root lies inside it.
  testkit::Sandbox box_;
  // curl and fonts-noto installed, libfoo as libfoo:i386, oldtool
  // removed with its configuration kept; the repository offers git,
  // pipewire, oldtool and curl.
  inline static const std::vector<testkit::DpkgPackage> kInstalled = {
      testkit::dpkg_installed("curl"), testkit::dpkg_multiarch("libfoo", "i386"), testkit::dpkg_installed("fonts-noto"),
      testkit::dpkg_config_files("oldtool")};
  inline static const std::vector<testkit::DpkgPackage> kAvailable = {
      {.name = "git"}, {.name = "pipewire"}, {.name = "oldtool"}, {.name = "curl"}};
  testkit::DpkgRoot db_{box_.root / "dpkg", kInstalled, kAvailable};
  fs::path sys_, shell_, checkout_, setupLog_, sudo_, pkexec_;
};

// A line of a card whose widest text is `inner` cells wide.
std::string cardLine(const std::string& text, std::size_t inner) {
  // size() counts bytes and the subtraction is unsigned, so text has to be plain ASCII and no
  // longer than inner. The 25 characters of "7 packages, 3 to install." get 14 spaces to reach 39.
  return "  │  " + text + std::string(inner - text.size(), ' ') + "  │";
}

TEST_F(Deps, PlanResolvesThroughTheRealDebianTools) {
  Result r = nexil({"deps", "plan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const V lines = testkit::split_lines(r.out);
  // Three heading lines and the 18 compared below; the slice would run past the end of a shorter
  // output.
  ASSERT_GE(lines.size(), 21u) << r.out;
  EXPECT_EQ(lines[1], "   nexil deps   debian · core audio toolkit screencapture fonts");
  const V body(lines.begin() + 3, lines.begin() + 21);
  // The card adds up the sections: 4 + 1 + 1 + 1 packages, with git, pipewire and oldtool to
  // install. oldtool counts although dpkg still has an entry for it, since only its configuration
  // is left. The width of 39 is that of the repositories line, the longest.
  EXPECT_EQ(body, (V{"  CORE  4 packages · 1 to install · 1 not found",
                     "  curl          git           libfoo        no-such-pkg",
                     "",
                     "  AUDIO  1 packages · 1 to install",
                     "  pipewire",
                     "",
                     "  TOOLKIT  1 packages · 1 to install",
                     "  oldtool",
                     "",
                     "  FONTS  1 packages · all installed",
                     "  fonts-noto",
                     "",
                     "  built from source when still missing: gsr",
                     "",
                     "  ╭───────────────────────────────────────────╮",
                     cardLine("7 packages, 3 to install.", 39),
                     cardLine("1 not in your repositories: no-such-pkg", 39),
                     cardLine("nexil deps install takes care of that.", 39)}))
      << r.out;
  // Planning only asks: no installer, no sudo and not even the setup script is run.
  for (const auto& p : kInstallers) EXPECT_EQ(box_.fake(p).calls().size(), 0u) << p;
  EXPECT_EQ(testkit::elevated(sudo_), V{});
  EXPECT_EQ(setupCalls(), V{});

  // Everything there: the sections and the card say so.
  testkit::write_file(shell_ / "sdata/deps.toml",
                      "schema = 1\n[[dep]]\nname = \"a\"\ngroup = \"core\"\ndebian = [\"curl\", \"libfoo\"]\n");
  r = nexil({"deps", "plan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  CORE  2 packages · all installed\n"), std::string::npos) << r.out;
  // The card is as wide as its longest line, so a single line leaves no padding.
  EXPECT_NE(r.out.find("│  2 packages, all installed.  │"), std::string::npos) << r.out;
}

TEST_F(Deps, PlanForAnotherDistributionAndAsJSONStartNoProcess) {
  // Nothing on PATH but the recording fakes: a query would be seen.
  for (const char* tool : {"dpkg-query", "apt-cache", "apt-get"}) box_.fake(tool);
  Result r = nexil({"deps", "plan", "--distro", "void", "--no-audio"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("void · core toolkit screencapture fonts\n"), std::string::npos) << r.out;
  // No installed or missing counts here, as the database says nothing about another distribution.
  // libfoo is gone because its entry has no void key.
  EXPECT_NE(r.out.find("  CORE  2 packages\n  curl   git\n"), std::string::npos) << r.out;
  // curl, git and noto-fonts-ttf; pipewire would be the fourth without --no-audio.
  EXPECT_NE(r.out.find("│  3 packages for void  │"), std::string::npos) << r.out;

  // For the machine's own distribution too, the JSON form lists the catalogue without asking the
  // package tools.
  r = nexil({"deps", "plan", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["distro"], "debian");
  EXPECT_EQ(j["builds"], nlohmann::json({"gsr"}));
  EXPECT_TRUE(r.out.ends_with("\n  ]\n}\n")) << r.out;

  for (const char* tool : {"dpkg-query", "apt-cache", "apt-get"}) EXPECT_EQ(box_.fake(tool).calls().size(), 0u);
  for (const auto& p : kInstallers) EXPECT_EQ(box_.fake(p).calls().size(), 0u) << p;
  EXPECT_EQ(testkit::elevated(sudo_), V{});
}

TEST_F(Deps, ArgumentsAndTheHelpText) {
  Result r = nexil({"deps"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: nexil deps plan|install [--distro D]"), std::string::npos) << r.err;
  // -y belongs to install; plan refuses it.
  r = nexil({"deps", "plan", "-y"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nexil deps plan: unknown argument arg=-y"), std::string::npos) << r.err;
  // Help is a proper answer even after another flag: status 0 and on standard output, where the
  // usage error above went to standard error.
  r = nexil({"deps", "plan", "--no-fonts", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: nexil deps plan|install")) << r.out;
}

TEST_F(Deps, InstallRunsTheProviderStepsAndCatchesAFalseSuccess) {
  // Leaves the ghost out, so that pipewire is the only reason this run can fail.
  testkit::write_file(shell_ / "sdata/deps.toml", catalogue(false));
  // git and oldtool land in the database; pipewire does not, though
  // apt-get says all went well.
  aptGet({"git", "oldtool"});
  // --json does not silence the step headings, which are looked for in the output below.
  Result r = nexil({"deps", "install", "-y", "--no-fonts", "--json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // libfoo is already there as an i386 package, so it is not asked for again.
  EXPECT_EQ(aptCalls(), (V{"update|noninteractive", "install -y git oldtool pipewire|noninteractive"}));
  EXPECT_EQ(testkit::elevated(sudo_), (V{"apt-get update", "apt-get install -y git oldtool pipewire"}));
  EXPECT_EQ(testkit::elevator_refusals(sudo_), V{});
  // The script logs the resolved folder, so the expected path has its symbolic links resolved too.
  const std::string co = fs::canonical(checkout_).string();
  const std::string off = "INSTALL_FONTS=false ";
  // The listing runs in the caller's folder with nothing added. The steps run in the checkout with
  // the delegation variable set, and --no-fonts reaches them as INSTALL_FONTS=false. Of the first
  // listed line only repos is run here, not aur-helper.
  EXPECT_EQ(setupCalls(), (V{"provider|" + fs::current_path().string() + "|unset|",
                             "provider repos -y|" + co + "|1|" + off, "provider gsr -y|" + co + "|1|" + off}));
  // apt-get exited 0; the failure comes from looking at the database again afterwards.
  EXPECT_NE(r.err.find("packages did not install err=\"package transaction returned success but dependencies are "
                       "still missing: pipewire\" retry=\"nexil deps install\""),
            std::string::npos)
      << r.err;
  for (const char* step : {"▸ Package sources", "▸ Package index", "▸ Packages: 3 to install",
                           "▸ Built from source: gsr", "▸ Building gsr"}) {
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r.out;
  }
  // Sources come before the index, which has to be read from them, and the builds come last, even
  // after the packages failed.
  EXPECT_LT(r.out.find("Package sources"), r.out.find("Package index"));
  EXPECT_LT(r.out.find("Package index"), r.out.find("Building gsr"));
  EXPECT_NE(r.out.find("installing what debian is missing"), std::string::npos);

  // The next run finds only pipewire missing.
  aptGet({"pipewire"});
  r = nexil({"deps", "install", "--yes", "--no-fonts"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // git and oldtool stayed in the database from the first run, so they are no longer named.
  EXPECT_EQ(aptCalls().back(), "install -y pipewire|noninteractive");
  EXPECT_EQ(r.err, "");

  // Nothing left and no build listed: done at once, no index refresh.
  testkit::write_file(setupLog_.string() + ".providers", "repos\n");
  const std::size_t before = aptCalls().size();
  // Fonts are not excluded this time, but fonts-noto is installed from the start.
  r = nexil({"deps", "install", "-y"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Everything is installed."), std::string::npos) << r.out;
  // An unchanged count shows that even the index update was skipped.
  EXPECT_EQ(aptCalls().size(), before);
}

TEST_F(Deps, InstallFailuresStopOrGoOnAsEachStepSays) {
  // The fields are filled by position in the table below, so a new one in the middle shifts all
  // the rows.
  struct Case {
    const char* name;
    V args;
    bool ghost = false;           // a package no repository has
    // Names the marker file the setup script looks for; empty means that no step fails.
    const char* failProvider = "";  // a provider step that exits 3
    int aptInstall = 0;           // apt-get install's exit code
    int code;
    V apt;                        // apt-get's calls
    V setup;                      // the provider steps after the listing
    V err;                        // parts of standard error
  };
  // The second case gives no -y, so neither apt-get nor the provider steps may receive one. The
  // ghost case exits 1 although each command it ran succeeded.
  const Case cases[] = {
      {"the package sources fail: nothing else runs", {"-y"}, false, "repos", 0, 1, {}, {"provider repos -y"},
       {"package sources were not set up err=\"exit status 3\""}},
      {"the packages fail: the build still runs", {}, false, "", 100, 1, {"update", "install git oldtool pipewire"},
       {"provider repos", "provider gsr"},
       {"packages did not install err=\"package transaction failed (exit 100)\" retry=\"nexil deps install\""}},
      {"the build fails after the packages went in", {"-y"}, false, "gsr", 0, 1,
       {"update", "install -y git oldtool pipewire"}, {"provider repos -y", "provider gsr -y"},
       {"build failed provider=gsr err=\"exit status 3\" retry=\"nexil deps install\""}},
      {"a package nowhere to be found fails the run", {"-y"}, true, "", 0, 1,
       {"update", "install -y git oldtool pipewire"}, {"provider repos -y", "provider gsr -y"}, {}},
      {"a dry run changes nothing", {"--dry-run", "-y"}, true, "", 0, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture; without clearing the logs and markers, each would also see the
    // calls and failures of those before it.
    fs::remove(setupLog_);
    fs::remove(box_.fakes / "apt-get.log");
    for (const char* p : {"repos", "gsr"}) fs::remove(setupLog_.string() + ".fail-" + p);
    if (*c.failProvider) testkit::write_file(setupLog_.string() + ".fail-" + c.failProvider, "");
    testkit::write_file(shell_ / "sdata/deps.toml", catalogue(c.ghost));
    aptGet({"git", "oldtool", "pipewire"}, c.aptInstall);
    // Takes back what an earlier case installed. Otherwise the later cases would find nothing to
    // install and apt-get would not be called.
    resetDatabase();
    V args = {"deps", "install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = nexil(args);
    EXPECT_EQ(r.status, c.code) << r.out << r.err;
    V apt;
    // Keeps the arguments and drops the environment part, which another test covers.
    for (const auto& line : aptCalls()) apt.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(apt, c.apt);
    V setup;
    for (const auto& line : setupCalls()) setup.push_back(line.substr(0, line.find('|')));
    // The listing comes first in each case, the dry run too; this also guards front() and begin()
    // + 1 below.
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup.front(), "provider");
    EXPECT_EQ(V(setup.begin() + 1, setup.end()), c.setup);
    for (const auto& e : c.err) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
    if (c.ghost) {
      EXPECT_NE(r.out.find("    not in the repositories: no-such-pkg"), std::string::npos) << r.out;
    }
    // A dry run names the sources step without running it, has no index step, and ends with the
    // packages it would install. The ghost is not among them.
    if (std::string(c.name) == "a dry run changes nothing") {
      EXPECT_NE(r.out.find("Package sources"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Package index"), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.ends_with("\n    git oldtool pipewire\n")) << r.out;
    }
  }
}

}  // namespace
