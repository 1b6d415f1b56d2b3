/*
 * Checks the package browser's queries against scripted answers keyed by the full command line. A
 * test typically sets the answers, calls the function with a set of programs said to exist, then
 * compares the text written, the error and the commands asked. Comparing the commands matters as
 * much as the text, because it shows which tool was chosen and that nothing else ran. One test
 * instead runs the real dpkg over a small database it writes itself.
 */
#include "nexil/deps/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "nexil/deps/testing/scripted_system.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Programs on the search path, as the caller's test would find them.
HasProgram on(std::set<std::string> programs) {
  // The set moves into the lambda, so the returned function does not depend on the argument's
  // lifetime. The set has no transparent comparison, hence the std::string made for the lookup.
  return [programs = std::move(programs)](std::string_view p) { return programs.contains(std::string(p)); };
}

// Query answers by command line; an unexpected question fails the test.
struct Tools : testing::ScriptedSystem {
  Tools() { strict = true; }
};

// Counting starts at 1, so numbered("l", 200) is exactly the first 200 lines of numbered("l",
// 300), which the limit cases below rely on.
std::string numbered(const std::string& prefix, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

TEST(CatalogManager, FirstManagerThatIsThere) {
  struct Case {
    std::set<std::string> programs;
    std::string manager;
  };
  // Two of the three xbps programs are not enough: with nothing else there the answer is
  // "unknown", and with apt there it is "apt". Where several managers are present, the order of
  // the checks decides.
  const Case cases[] = {
      {{"pacman", "apt"}, "pacman"},
      {{"xbps-query", "xbps-install"}, "unknown"},
      {{"xbps-query", "xbps-install", "xbps-remove", "apt"}, "xbps"},
      {{"xbps-query", "apt"}, "apt"},
      {{"apt", "dnf", "moss"}, "apt"},
      {{"dnf", "moss"}, "dnf"},
      {{"moss"}, "moss"},
      {{"zypper", "flatpak"}, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatalogManager(on(c.programs)), c.manager) << ::testing::PrintToString(c.programs);
  }
  // "yay" wins although "paru" sorts first in the set, so the preference comes from CatalogAUR and
  // not from the set's order.
  EXPECT_EQ(CatalogAUR(on({"paru", "yay"})), "yay");
  EXPECT_EQ(CatalogAUR(on({"paru", "pacman"})), "paru");
  EXPECT_EQ(CatalogAUR(on({"pacman"})), "noaur");
}

TEST(CatalogInstalled, TheFiveListings) {
  struct Case {
    std::string manager, query, output, names;
  };
  // The samples mix lines that count with lines that must drop out. For pacman these are empty and
  // blank lines; for xbps a state other than "ii", a word without a hyphen, one without a name,
  // and a lone state; for apt a line with no selection and a "deinstall" one, while "hold" stays.
  const Case cases[] = {
      {"pacman", "pacman -Qq", "bash\n\x1b[1mglibc\x1b[0m\n\n  \nlinux-zen\n", "bash\nglibc\nlinux-zen\n"},
      {"dnf", "rpm -qa --qf %{NAME}\\n", "bash\nkernel-core\n", "bash\nkernel-core\n"},
      {"moss", "moss pkg list --installed", "\x1b[32mbash\x1b[0m 5.2-1 - The shell\nnano 8.0-1\n",
       "bash\nnano\n"},
      {"xbps", "xbps-query -l",
       "ii bash-5.2.21_1            GNU Bourne Again Shell\n"
       "ii font-adobe-source-code-pro-2.042_1 Monospaced font\n"
       "ii nohyphen                 skipped\n"
       "hr held-1.0_1               half-removed, not installed\n"
       "ii -1.0_1                   no name\n"
       "ii\n",
       "bash\nfont-adobe-source-code-pro\n"},
      {"apt", "dpkg --get-selections", "bash\t\tinstall\nlonely\nold\t\tdeinstall\nheld\t\thold\n", "bash\nheld\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manager);
    Tools t;
    t.answers[c.query] = {c.output, 0};
    base::proc::StringWriter out;
    ASSERT_TRUE(CatalogInstalled(t.system(), c.manager, false, out));
    EXPECT_EQ(out.text(), c.names);
    // Exactly one command may run, which also shows that flatpak is not asked when it was not
    // wanted.
    EXPECT_EQ(t.asked, V{c.query});
  }
}

TEST(CatalogInstalled, FlatpakAndFailures) {
  Tools t;
  t.answers["pacman -Qq"] = {"bash\n", 0};
  // The last line has no line feed, and the expected text has none either: flatpak's output must
  // pass through unchanged.
  t.answers["flatpak list --app --columns=application"] = {"org.gimp.GIMP\ncom.valvesoftware.Steam", 0};
  base::proc::StringWriter out;
  ASSERT_TRUE(CatalogInstalled(t.system(), "pacman", true, out));
  EXPECT_EQ(out.text(), "bash\n---FLATPAK---\norg.gimp.GIMP\ncom.valvesoftware.Steam");

  // A flatpak that fails (or is not there) lists nothing and is no error.
  for (int code : {1, 127}) {
    // The failing answer carries some output on purpose. "partial" must not appear, while the
    // separator written before the query stays.
    t.answers["flatpak list --app --columns=application"] = {"partial\n", code};
    base::proc::StringWriter quiet;
    ASSERT_TRUE(CatalogInstalled(t.system(), "pacman", true, quiet));
    EXPECT_EQ(quiet.text(), "bash\n---FLATPAK---\n");
  }

  // The line itself would parse, but the exit code decides. The writer stays empty, without even
  // the flatpak separator, although flatpak was asked for.
  t.answers["xbps-query -l"] = {"ii bash-5.2_1 x\n", 124};
  base::proc::StringWriter none;
  auto failed = CatalogInstalled(t.system(), "xbps", true, none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xbps installed query failed (exit 124)");
  EXPECT_EQ(none.text(), "");

  // Earlier questions are cleared so that the empty list at the end proves an unknown manager is
  // refused before any query.
  t.asked.clear();
  auto unknown = CatalogInstalled(t.system(), "unknown", true, none);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown package manager");
  EXPECT_TRUE(t.asked.empty());
}

// The real dpkg over a dpkg directory of the test's own: packages held,
// installed for two architectures, and removed with their configuration
// files left.
TEST(CatalogInstalled, AptThroughTheRealDpkg) {
  testkit::Sandbox box;
  const fs::path admin = box.root / "dpkg";
  // Builds dpkg's status file, one stanza for each package, with a blank line ending each. The
  // Status field holds the wanted selection, an error flag and the actual state, in that order.
  std::string status;
  for (const auto& [name, arch, state] : std::initializer_list<std::array<const char*, 3>>{
           {"bash", "amd64", "install ok installed"},
           {"oldpkg", "amd64", "deinstall ok config-files"},
           {"held", "all", "hold ok installed"},
           {"libfoo", "i386", "install ok installed"},
           {"libfoo", "amd64", "install ok installed"},
           {"gone", "amd64", "purge ok not-installed"},
       }) {
    // Only libfoo is marked "Multi-Arch: same", which is what lets dpkg hold it for two
    // architectures at once and makes it print the name with the architecture added.
    status += fmt::format(
        "Package: {}\nStatus: {}\nPriority: optional\nArchitecture: {}\n{}Maintainer: T <t@example.org>\n"
        "Version: 1.0\nDescription: test\n\n",
        name, state, arch, std::string_view(name) == "libfoo" ? "Multi-Arch: same\n" : "");
  }
  testkit::write_file(admin / "status", status);
  // A dpkg database has these two directories beside the status file; here they stay empty.
  fs::create_directories(admin / "updates");
  fs::create_directories(admin / "info");
  testkit::ScopedEnv env;
  // Points dpkg at the test's database instead of the system's, so the result does not depend on
  // what the machine has installed.
  env.set("DPKG_ADMINDIR", admin.c_str());
  base::proc::StringWriter out;
  auto listed = CatalogInstalled(RealSystem(), "apt", false, out);
  ASSERT_TRUE(listed) << listed.error();
  // "oldpkg" is dropped by its "deinstall" selection. "gone" has to be left out by dpkg itself, as
  // installedName would let a "purge" line through. The two libfoo lines come out sorted by
  // architecture, though i386 was written first.
  EXPECT_EQ(out.text(), "bash\nheld\nlibfoo:amd64\nlibfoo:i386\n");
}

TEST(CatalogSearch, PacmanLines) {
  struct Case {
    const char* name;
    std::set<std::string> programs;
    bool installed;
    std::string query;
    QueryResult answer;
    std::string out, error;
  };
  // An empty `error` stands for success. The cases cover the choice of helper, both limits, a
  // result of exactly the limit, and the two meanings of exit 1: a failure when the output is
  // blank, a normal result when lines were printed. Output "x" without a line feed still comes out
  // as "x\n".
  const Case cases[] = {
      {"yay before paru", {"pacman", "yay", "paru"}, false, "yay -Ss -- fire", {"aur/fire 1\n    d\n", 0},
       "aur/fire 1\n    d\n", ""},
      {"paru without yay", {"pacman", "paru"}, false, "paru -Ss -- fire", {"x\n", 0}, "x\n", ""},
      {"pacman without a helper", {"pacman"}, false, "pacman -Ss -- fire", {"x", 0}, "x\n", ""},
      {"installed search is always pacman", {"pacman", "yay"}, true, "pacman -Qs -- fire", {"local/x\n", 0},
       "local/x\n", ""},
      {"nothing found", {"pacman"}, false, "pacman -Ss -- fire", {" \n", 1}, "", "pacman search exit 1"},
      {"a failing search that printed", {"pacman", "yay"}, false, "yay -Ss -- fire", {"aur/x 1\n", 1},
       "aur/x 1\n", ""},
      {"300 repository lines", {"pacman"}, false, "pacman -Ss -- fire", {numbered("l", 300), 0},
       numbered("l", 200), ""},
      {"300 installed lines", {"pacman"}, true, "pacman -Qs -- fire", {numbered("l", 300), 0},
       numbered("l", 100), ""},
      {"exactly the limit", {"pacman"}, true, "pacman -Qs -- fire", {numbered("l", 100), 0}, numbered("l", 100),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tools t;
    t.answers[c.query] = c.answer;
    base::proc::StringWriter out;
    // The term has white space around it, yet the expected command holds plain "fire", so trimming
    // must happen before the query is built.
    auto r = CatalogSearch(t.system(), on(c.programs), c.installed, " fire\t", out);
    EXPECT_EQ(r ? "" : r.error(), c.error);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(t.asked, V{c.query});
  }
}

TEST(CatalogSearch, XbpsRows) {
  Tools t;
  // Two of the five lines give no row: "nohyphen" has no version to split off, and "not a row" has
  // no bracketed state. The last line has no description and still gets its final tab, so the
  // number of columns stays the same.
  t.answers["xbps-query -Rs -- font"] = {
      "[*] font-adobe-source-code-pro-2.042_1 Monospaced font family\n"
      "[-] font-awesome6-6.5.1_1    Iconic font\n"
      "[*] nohyphen                 skipped\n"
      "not a row\n"
      "[-] fontconfig-2.15.0_1\n",
      0};
  base::proc::StringWriter out;
  // xbps-query alone is enough to search, even with apt present; CatalogManager would answer "apt"
  // for the same two programs.
  ASSERT_TRUE(CatalogSearch(t.system(), on({"xbps-query", "apt"}), false, "font", out));
  EXPECT_EQ(out.text(),
            "__ROW__\txbps\t*\tfont-adobe-source-code-pro\t2.042_1\tMonospaced font family\n"
            "__ROW__\txbps\t-\tfont-awesome6\t6.5.1_1\tIconic font\n"
            "__ROW__\txbps\t-\tfontconfig\t2.15.0_1\t\n");

  std::string many;
  // The names run from p0 to p149, so with a limit of 100 the last row kept is p99.
  for (int i = 0; i < 150; ++i) many += "[*] p" + std::to_string(i) + "-1_1 d\n";
  t.answers["xbps-query -s -- p"] = {many, 0};
  base::proc::StringWriter limited;
  ASSERT_TRUE(CatalogSearch(t.system(), on({"xbps-query"}), true, "p", limited));
  const auto rows = testkit::split_lines(limited.text());
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back(), "__ROW__\txbps\t*\tp99\t1_1\td");

  t.answers["xbps-query -s -- q"] = {"", 2};
  auto failed = CatalogSearch(t.system(), on({"xbps-query"}), true, "q", out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xbps search exit 2");
}

TEST(CatalogSearch, MossRows) {
  Tools t;
  t.answers["moss pkg list --installed"] = {"\x1b[1mnano\x1b[0m 8.0-1 - Small editor\nbash 5.2-1 - Shell\n", 0};
  // nano is coloured in both listings and must still be recognised as installed. vim matches
  // through its summary only, editorconfig has no summary, and helix has its dash joined to the
  // first word. The emacs and bash lines do not contain the term.
  t.answers["moss pkg list --available"] = {
      "\x1b[1mnano\x1b[0m 8.0-1 - Small \x1b[33mEditor\x1b[0m\n"
      "vim 9.1-1 - Vi IMproved editor\n"
      "editorconfig 0.12-1\n"
      "helix 24.0-1 -editor, modal\n"
      "emacs\n"
      "bash 5.2-1 - Shell\n",
      0};
  base::proc::StringWriter out;
  ASSERT_TRUE(CatalogSearch(t.system(), on({"moss", "flatpak"}), false, "EDITOR", out));
  EXPECT_EQ(out.text(),
            "__ROW__\tmoss\t*\tnano\t8.0-1\tSmall Editor\n"
            "__ROW__\tmoss\t \tvim\t9.1-1\tVi IMproved editor\n"
            "__ROW__\tmoss\t \teditorconfig\t0.12-1\t\n"
            "__ROW__\tmoss\t \thelix\t24.0-1\teditor, modal\n");
  // The installed listing comes first, because the state column of the available rows is worked
  // out from it.
  EXPECT_EQ(t.asked, (V{"moss pkg list --installed", "moss pkg list --available"}));

  // Among installed packages the installed listing is all there is to read.
  t.asked.clear();
  base::proc::StringWriter local;
  ASSERT_TRUE(CatalogSearch(t.system(), on({"moss"}), true, "sh", local));
  EXPECT_EQ(local.text(), "__ROW__\tmoss\t*\tbash\t5.2-1\tShell\n");
  EXPECT_EQ(t.asked, V{"moss pkg list --installed"});

  // The installed listing still has its good answer from above, so the failure can only come from
  // the second query.
  t.answers["moss pkg list --available"] = {"", 3};
  auto offered = CatalogSearch(t.system(), on({"moss"}), false, "x", out);
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error(), "moss available query exit 3");
  // Both listings now fail, and the error names the installed one, which is asked first. Its
  // printed line does not rescue it, unlike in a pacman or xbps search.
  t.answers["moss pkg list --installed"] = {"nano 8.0-1\n", 1};
  auto installed = CatalogSearch(t.system(), on({"moss"}), false, "x", out);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "moss installed query exit 1");
}

TEST(CatalogSearch, NothingToAskOrNoOneToAsk) {
  Tools t;  // answers nothing: a query would fail the test
  base::proc::StringWriter out;
  // pacman is present here, so success with no question asked shows that a blank term returns
  // before any search.
  EXPECT_TRUE(CatalogSearch(t.system(), on({"pacman"}), false, " \t\n", out));
  // apt and dnf have an installed listing but no search, so they end in the same error as a system
  // with no programs at all.
  for (const auto& programs : {std::set<std::string>{"apt"}, {"dnf", "rpm"}, {}}) {
    auto r = CatalogSearch(t.system(), on(programs), false, "vim", out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no supported package manager found");
  }
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(t.asked.empty());
}

TEST(SplitXBPSVersion, CutsAtTheLastHyphen) {
  struct Case {
    std::string word;
    std::optional<XBPSVersion> want;
  };
  // "gtk+3-devel-3.24.41_1" shows that earlier hyphens stay in the name, and "a-b" is the shortest
  // word that splits. The rest lack a hyphen, a name or a version.
  const Case cases[] = {
      {"bash-5.2.21_1", XBPSVersion{"bash", "5.2.21_1"}},
      {"gtk+3-devel-3.24.41_1", XBPSVersion{"gtk+3-devel", "3.24.41_1"}},
      {"a-b", XBPSVersion{"a", "b"}},
      {"nohyphen", std::nullopt},
      {"-1.0_1", std::nullopt},
      {"bash-", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(splitXBPSVersion(c.word), c.want) << c.word;
}

}  // namespace
}  // namespace nexil::deps
