/*
 * Runs the whole deps command on temporary streams with the package tools replaced by recording
 * functions, and checks exit codes, printed text and what was started. The fixture lays out a
 * sandbox that passes for a Debian system, so distribution detection and the catalogue search stay
 * inside it. The first three tests go through its run helper, whose tools always fail, and so
 * cover parsing, lookup and printing. The last one sets up its own package tools and a real bash
 * script to follow an installation through both.
 */
#include "nexil/deps/deps_command.h"

#include <gtest/gtest.h>

#include <set>

#include "nexil/deps/plan_view.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The package names differ between debian and void, and "base" has two packages on one and one on
// the other, so names and counts in the output show which distribution was planned. No entry
// belongs to toolkit or screencapture.
constexpr const char* kCatalogue =
    "schema = 1\n"
    "[[dep]]\nname = \"base\"\ngroup = \"core\"\ndebian = [\"curl\", \"git\"]\nvoid = \"curl\"\n"
    "[[dep]]\nname = \"sound\"\ngroup = \"audio\"\ndebian = \"pipewire\"\nvoid = \"pipewire\"\n"
    "[[dep]]\nname = \"fonts\"\ngroup = \"fonts\"\ndebian = \"fonts-noto\"\nvoid = \"noto-fonts-ttf\"\n";

// The stream has just been written to: C requires a flush or a repositioning before it may be
// read, and the rewind also goes back to the first byte.
std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

// runDeps in a sandbox whose system root is a Debian and whose payload
// directories lie in the sandbox, with the package tools recorded.
class DepsCommand : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(box_.root / "sys/etc/os-release", "ID=debian\nPRETTY_NAME=\"Debian\"\n");
    // Detection reads the release file below this root, so the tests see debian whatever machine
    // they run on.
    env_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sys").c_str());
    env_.set("HOME", box_.home.c_str());
    env_.set("XDG_CONFIG_HOME", box_.config.c_str());
    env_.set("NEXIL_RUNTIME_DIR", nullptr);
    // Neither directory is created here, so a shell installed on the machine running the tests is
    // not found, and a test can add either one when it needs it.
    env_.set("NEXIL_SYSTEM_RUNTIME_DIR", (box_.root / "usr-local-shell").c_str());
    env_.set("NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", (box_.root / "usr-shell").c_str());
    env_.set("NEXIL_CHARM_COLORS", "1");
  }

  struct Outcome {
    int code;
    std::string out, err;
  };
  Outcome run(const V& args) {
    DepsServices s;
    // Both functions record the call and then fail, the query with 127 as a shell does for a
    // command it cannot find. An empty started_ therefore proves that no tool was even asked.
    s.system.Query = [this](std::string_view name, const std::vector<std::string>& a) {
      started_.push_back(std::string(name) + (a.empty() ? "" : " " + a.front()));
      return QueryResult{"", 127};
    };
    s.system.Run = [this](std::string_view name, const std::vector<std::string>&) -> std::expected<void, std::string> {
      started_.push_back(std::string(name));
      return std::unexpected("not here");
    };
    // With no setup directory the provider listing is empty and no script is run.
    s.setupDir = [] { return std::string(); };
    s.out = std::tmpfile();
    s.err = std::tmpfile();
    int code = runDeps(args, s);
    // A temporary file is gone once it is closed, so both streams are read first.
    Outcome o{code, readAll(s.out), readAll(s.err)};
    std::fclose(s.out);
    std::fclose(s.err);
    return o;
  }
  // An installed shell copy in the user's configuration holding `table`.
  fs::path installShell(const std::string& table = kCatalogue) {
    const fs::path dir = box_.config / "quickshell/nexil";
    // An empty shell.qml is enough: its presence is what makes the directory an installed shell.
    testkit::write_file(dir / "shell.qml", "");
    testkit::write_file(dir / "sdata/deps.toml", table);
    return dir;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  V started_;
};

TEST_F(DepsCommand, ArgumentsAreReadInOrderBeforeAnythingRuns) {
  // With a catalogue in place, the cases that get past parsing fail for their own reason and not
  // because no shell was found.
  installShell();
  const std::string usage = std::string(kDepsUsage) + "\n";
  struct Case {
    V args;
    int code;
    std::string out;
    std::string err;  // a part of standard error; "" for none at all
  };
  // The first deciding word wins: `plan --help` gives 0, but `plan -y --help` gives 2 because -y
  // is refused before the help is reached. An unknown distribution or an absent table is a
  // well-formed command that fails later, hence 1 and not 2.
  const Case cases[] = {
      {{}, 2, "", usage},
      {{"frob"}, 2, "", usage},
      {{"--help"}, 2, "", usage},
      {{"plan", "--help"}, 0, usage, ""},
      {{"install", "--dry-run", "-h", "-y"}, 0, usage, ""},
      {{"plan", "-y"}, 2, "", "nexil deps plan: unknown argument arg=-y"},
      {{"plan", "-y", "--help"}, 2, "", "unknown argument arg=-y"},
      {{"plan", "--dry-run"}, 2, "", "unknown argument arg=--dry-run"},
      {{"plan", "--distro"}, 2, "", "nexil deps plan: unknown argument arg=--distro"},
      {{"install", "--table"}, 2, "", "nexil deps install: unknown argument arg=--table"},
      {{"plan", "--no-fonts", "--no-fonts"}, 2, "", "unknown argument arg=--no-fonts"},
      {{"plan", "--no-core"}, 2, "", "unknown argument arg=--no-core"},
      {{"plan", "--distro", "opensuse"}, 1, "",
       "nexil deps plan: no distro \"opensuse\" in the table (arch, fedora, debian, ubuntu, void, aerynos)"},
      {{"plan", "--table", (box_.root / "none.toml").string()}, 1, "", "none.toml"},
  };
  for (const auto& c : cases) {
    std::string name = c.args.empty() ? "(nothing)" : c.args[0];
    for (std::size_t i = 1; i < c.args.size(); ++i) name += " " + c.args[i];
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, c.code) << name;
    EXPECT_EQ(o.out, c.out) << name;
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "") << name;
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << name << ": " << o.err;
      // The usage text and each error fill exactly one line, so a second message after the
      // expected one would fail here.
      EXPECT_EQ(testkit::split_lines(o.err).size(), 1u) << name << ": " << o.err;
    }
  }
  // started_ gathers calls over all the cases, so one check after the loop covers every one of
  // them.
  EXPECT_EQ(started_, V{});
}

TEST_F(DepsCommand, FindsTheCatalogueOfTheInstalledShell) {
  Outcome o = run({"plan", "--distro", "void"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("nexil deps plan: no installed shell with sdata/deps.toml; from your nexil clone run: "
                       "./setup install"),
            std::string::npos)
      << o.err;

  // A payload directory without shell.qml is no installed shell; the first
  // one that is wins, reached through its link.
  testkit::write_file(box_.root / "usr-local-shell/sdata/deps.toml", "not toml at all [");
  const fs::path real = box_.root / "real-shell";
  testkit::write_file(real / "shell.qml", "");
  testkit::write_file(real / "sdata/deps.toml", kCatalogue);
  fs::create_directory_symlink(real, box_.root / "usr-shell");
  // The expected path goes through the real directory and not the link, since the lookup returns
  // the resolved place.
  EXPECT_EQ(installedFile({"sdata", "deps.toml"}), (real / "sdata/deps.toml").string());
  // A shell that is found but lacks the file gives the empty text, the same answer as no shell at
  // all.
  EXPECT_EQ(installedFile({"sdata", "absent"}), "");
  o = run({"plan", "--distro", "void"});
  EXPECT_EQ(o.code, 0) << o.err;

  // The user's configuration is searched before the system directories, so this copy takes over
  // although the linked one still exists.
  const fs::path mine = installShell("schema = 1\n[[dep]]\nname = \"x\"\ngroup = \"core\"\n");
  EXPECT_EQ(installedFile({"sdata", "deps.toml"}), (mine / "sdata/deps.toml").string());
}

TEST_F(DepsCommand, PlanForAnotherDistributionOrAsJSONRunsNothing) {
  installShell();
  // The heading lists the groups that are switched on, so toolkit and screencapture appear without
  // having packages. With fonts off, curl and pipewire are left, which makes the total 2.
  Outcome o = run({"plan", "--distro", "void", "--no-fonts"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("void · core audio toolkit screencapture\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  CORE  1 packages\n  curl\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("FONTS"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("2 packages for void"), std::string::npos) << o.out;

  // This plan is for the detected distribution, but JSON is printed before any manager is asked.
  // With all optional groups off only the two core packages remain, and the empty group list is
  // written as null.
  o = run({"plan", "--json", "--no-audio", "--no-toolkit", "--no-screencapture", "--no-fonts"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "{\n  \"distro\": \"debian\",\n  \"groups\": null,\n  \"packages\": [\n    \"curl\",\n"
                   "    \"git\"\n  ]\n}\n");
  EXPECT_EQ(started_, V{});
}

// install on Arch, where an AUR package needs a helper that the setup
// script builds: the package manager is a scripted System, the script a
// real one recording its calls.
TEST_F(DepsCommand, InstallBuildsTheAURHelperThroughTheSetupScript) {
  // One entry draws on both sources: curl and git come from the repositories, foo-bin from the
  // AUR.
  installShell(
      "schema = 1\n[[dep]]\nname = \"base\"\ngroup = \"core\"\narch = { pkg = [\"curl\", \"git\"], aur = \"foo-bin\" }\n");
  const fs::path setup = box_.root / "checkout";
  const fs::path log = box_.fakes / "setup.log";
  const fs::path built = box_.root / "paru-built";
  // Given one argument the script lists the single provider it offers. Given more it creates the
  // file that stands for the built helper, or exits with 3 while the .fail file exists. Each call
  // logs its arguments and whether NEXIL_CLI_DELEGATED was set.
  testkit::write_file(setup / "setup",
                      "#!/bin/bash\n"
                      "printf '%s|%s\\n' \"$*\" \"${NEXIL_CLI_DELEGATED-unset}\" >> '" + log.string() + "'\n"
                      "[ $# = 1 ] && { echo aur-helper; exit 0; }\n"
                      "[ -e '" + log.string() + ".fail' ] && exit 3\n"
                      "touch '" + built.string() + "'\n",
                      fs::perms(0755));

  // The successful round has to come first, because the .fail file written for the second is not
  // removed again.
  for (bool helperBuilds : {true, false}) {
    SCOPED_TRACE(helperBuilds ? "the helper builds" : "the helper fails");
    fs::remove(log);
    fs::remove(built);
    if (!helperBuilds) testkit::write_file(log.string() + ".fail", "");
    std::set<std::string> installed = {"curl"};
    V ran;
    DepsServices s;
    s.system.Query = [&](std::string_view name, const std::vector<std::string>& a) -> QueryResult {
      // Like pacman, this prints the packages that are not installed and returns 127 if there are
      // any: with only curl installed, asking for curl and git prints git.
      if (name == "pacman" && a.front() == "-T") {
        std::string out;
        for (std::size_t i = 1; i < a.size(); ++i)
          if (!installed.contains(a[i])) out += a[i] + "\n";
        return {out, out.empty() ? 0 : 127};
      }
      if (name == "pacman" && a == V{"-Sl"}) return {"core curl 8.0-1\nextra git 2.0-1\n", 0};
      if (name == "pacman" && a == V{"-Sg"}) return {"", 0};
      // The helper answers only after the script has created its file, so the result changes in
      // the middle of a run.
      if (name == "paru" && a == V{"--version"}) return {"", fs::exists(built) ? 0 : 127};
      return {"", 127};
    };
    s.system.Run = [&](std::string_view name, const std::vector<std::string>& a) -> std::expected<void, std::string> {
      std::string line(name);
      for (const auto& w : a) line += " " + w;
      ran.push_back(line);
      // Installed names join the set, so a later -T query no longer reports them.
      for (const auto& w : a)
        if (w == "git" || w == "foo-bin") installed.insert(w);
      return {};
    };
    s.setupDir = [&] { return setup.string(); };
    s.out = std::tmpfile();
    s.err = std::tmpfile();
    // --distro overrides the detected debian, so the Arch manager is used on the sandbox.
    const int code = runDeps(V{"install", "--distro", "arch", "-y"}, s);
    const std::string out = readAll(s.out), err = readAll(s.err);
    std::fclose(s.out);
    std::fclose(s.err);

    // curl is already there, so only git is installed. The paru call follows only when the helper
    // was built.
    V want = {"sudo pacman -Syu --noconfirm", "sudo pacman -S --needed --noconfirm git"};
    if (helperBuilds) want.push_back("paru -S --needed --noconfirm foo-bin");
    EXPECT_EQ(ran, want);
    // There is one listing and one build and no call for "repos", which the script does not offer.
    // Only the build carries -y and the variable.
    EXPECT_EQ(testkit::split_lines(testkit::read_file(log)), (V{"provider|unset", "provider aur-helper -y|1"}));
    for (const char* step : {"Package index", "Packages: 1 to install", "AUR: foo-bin", "AUR helper"}) {
      EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
    }
    if (helperBuilds) {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(err, "");
    } else {
      // The warning about the helper does not fail the run by itself; the AUR error after it makes
      // the code 1.
      EXPECT_EQ(code, 1);
      EXPECT_NE(err.find("WARN  nexil deps: AUR helper was not built err=\"exit status 3\""), std::string::npos) << err;
      EXPECT_NE(err.find("AUR packages did not install err=\"AUR packages need paru or yay: foo-bin\" "
                         "retry=\"nexil deps install\""),
                std::string::npos)
          << err;
    }
  }
}

}  // namespace
}  // namespace nexil::deps
