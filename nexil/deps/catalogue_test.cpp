/*
 * Exercises the catalogue reader and planner by writing small TOML texts to a deps.toml inside a
 * sandbox, loading them with Load, and comparing the values or the exact error text. The fixture's
 * helpers build on each other: file writes the text, load reads it back, loadError expects a
 * refusal and plan expects success at both steps. Failure cases pin the order of the checks as
 * well as their wording. The last test runs a Go program over the same names and expects the same
 * quoting in the messages.
 */
#include "nexil/deps/catalogue.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Wanted = std::map<std::string, bool>;

class Catalogue : public testing::Test {
 protected:
  // The file's path once `text` is written there.
  std::string file(const std::string& text) {
    // Each call writes the same path, so a test that loads several texts in turn sees the latest
    // one.
    testkit::write_file(path_, text);
    return path_.string();
  }
  std::expected<Table, std::string> load(const std::string& text) { return Load(file(text)); }
  // The load's error, with the path in front taken off.
  std::string loadError(const std::string& text) {
    // A successful load comes back as the word "loaded", so a case that should have been refused
    // shows up as a plain text mismatch.
    auto t = load(text);
    if (t) return "loaded";
    const std::string prefix = path_.string() + ": ";
    EXPECT_TRUE(t.error().starts_with(prefix)) << t.error();
    // The cut is made only when the prefix is really there. Otherwise the whole message is
    // returned, because cutting a shorter message at the prefix length would throw.
    return t.error().substr(t.error().starts_with(prefix) ? prefix.size() : 0);
  }
  Plan plan(const std::string& text, const std::string& distro, const Wanted& wanted) {
    auto t = load(text);
    EXPECT_TRUE(t) << t.error();
    // The EXPECT above records a failure but does not stop, so this return keeps an error result
    // from being dereferenced on the next line.
    if (!t) return {};
    auto p = t->Plan(distro, wanted);
    EXPECT_TRUE(p) << p.error();
    // On failure the caller gets an empty plan, and its later comparisons fail instead of crashing
    // the run.
    return p.value_or(Plan{});
  }

  // The sandbox must be declared before path_, since members are initialised in declaration order
  // and path_ is built from box_.root.
  testkit::Sandbox box_;
  fs::path path_ = box_.root / "sdata/deps.toml";
};

TEST_F(Catalogue, LoadRefusesWithTheFirstFailureInCheckOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // A valid entry that ends inside its own [[dep]] table. Text appended to it therefore belongs to
  // that entry until a new header opens: adding "bogus = 1" yields the key dep.bogus.
  const std::string entry = "[[dep]]\nname = \"a\"\ngroup = \"core\"\narch = \"a\"\n";
  // Several texts hold two faults, so the expected message shows which check comes first. With
  // "schema = 2" and "extra = 1" together the answer is "unknown key extra", hence unknown keys
  // are looked for before the schema number is judged.
  const std::vector<Case> cases = {
      {"schema 2 alone", "schema = 2\n" + entry, "schema 2, this nexil reads 1"},
      {"no schema at all", entry, "schema 0, this nexil reads 1"},
      {"an unknown top-level key wins over the schema", "schema = 2\nextra = 1\n" + entry, "unknown key extra"},
      {"an unknown table", "schema = 1\n" + entry + "[extra.inner]\nx = 1\n", "unknown key extra"},
      {"an unknown key in an entry", "schema = 1\n" + entry + "bogus = 1\n", "unknown key dep.bogus"},
      {"the first unknown key in file order, not in name order",
       "schema = 1\n" + entry + "zz = 1\n[[dep]]\nname = \"b\"\ngroup = \"core\"\naa = 1\n", "unknown key dep.zz"},
      {"a key that needs quotes is written quoted", "schema = 1\n\"a b\" = 1\n", "unknown key \"a b\""},
      {"an entry without group or groups", "schema = 1\n[[dep]]\nname = \"a\"\narch = \"x\"\n",
       "a: no group \"\""},
      {"a group no catalogue knows", "schema = 1\n[[dep]]\nname = \"a\"\ngroups = [\"core\", \"extras\"]\n",
       "a: no group \"extras\""},
      {"dep 2 repeats a name",
       "schema = 1\n" + entry + "[[dep]]\nname = \"a\"\ngroup = \"audio\"\n", "dep 2 has no name or repeats \"a\""},
      {"dep 3 has no name",
       "schema = 1\n" + entry + "[[dep]]\nname = \"b\"\ngroup = \"core\"\n[[dep]]\ngroup = \"core\"\n",
       "dep 3 has no name or repeats \"\""},
      {"a name that needs escapes is quoted as Go does",
       "schema = 1\n[[dep]]\nname = \"t\\tab\"\ngroup = \"core\"\n[[dep]]\nname = \"t\\tab\"\ngroup = \"core\"\n",
       "dep 2 has no name or repeats \"t\\tab\""},
      {"a table with only group", "schema = 1\n" + entry + "fedora = { group = \"fonts\" }\n",
       "a: fedora: says neither pkg, aur, first nor build"},
      {"a table with an empty first and nothing else", "schema = 1\n" + entry + "fedora = { first = [] }\n",
       "a: fedora: says neither pkg, aur, first nor build"},
      {"a bad debian value is reported under debian",
       "schema = 1\n" + entry + "debian = 5\n", "a: debian: a package, a list or a table, not integer"},
      {"a list holding a number", "schema = 1\n" + entry + "void = [\"x\", 3, true]\n",
       "a: void: lists hold names, not integer"},
      {"an array of tables", "schema = 1\n" + entry + "[[dep.void]]\npkg = \"x\"\n",
       "a: void: lists hold names, not table"},
      {"pkg of a number", "schema = 1\n" + entry + "aerynos = { pkg = 1.5 }\n",
       "a: aerynos: a name or a list of names, not float"},
      {"an unknown key in a distribution table",
       "schema = 1\n" + entry + "[dep.fedora]\npkg = \"x\"\npackages = \"y\"\n", "a: fedora: unknown key \"packages\""},
      {"an empty build", "schema = 1\n" + entry + "ubuntu = { build = \"\" }\n", "a: ubuntu: build is a recipe name"},
      {"a build list", "schema = 1\n" + entry + "ubuntu = { build = [\"x\"] }\n", "a: ubuntu: build is a recipe name"},
      {"a group that is a list", "schema = 1\n" + entry + "ubuntu = { pkg = \"x\", group = [\"core\"] }\n",
       "a: ubuntu: group is a name"},
      {"a distribution group no catalogue knows",
       "schema = 1\n" + entry + "ubuntu = { pkg = \"x\", groups = \"extra\" }\n", "a: ubuntu: no group \"extra\""},
      {"a date", "schema = 1\n" + entry + "fedora = 1979-05-27T07:32:00Z\n",
       "a: fedora: a package, a list or a table, not date-time"},
      {"the first bad key of a table in file order",
       "schema = 1\n" + entry + "[dep.debian]\nzz = 1\naa = 2\n", "a: debian: unknown key \"zz\""},
      // Types the format fixes fail the decoding itself, before unknown keys.
      {"a schema in quotes", "schema = \"1\"\nextra = 1\n", "line 1: schema is a string, not an integer"},
      {"a name that is a number", "schema = 1\n[[dep]]\nname = 3\n", "line 3: dep.name is an integer, not a string"},
      {"groups as a text", "schema = 1\n[[dep]]\nname = \"a\"\ngroups = \"core\"\n",
       "line 4: dep.groups is a string, not an array of strings"},
      {"groups holding a number", "schema = 1\n[[dep]]\nname = \"a\"\ngroups = [\"core\", 2]\n",
       "line 4: dep.groups holds an integer, not only strings"},
      {"dep as one table", "schema = 1\n[dep]\nname = \"a\"\n", "line 2: dep is a table, not an array of tables"},
      {"dep holding a text", "schema = 1\ndep = [\"a\"]\n", "line 2: dep holds a string, not only tables"},
  };
  for (const auto& c : cases) {
    // The trace puts the case name into a failure report, and EXPECT lets the remaining cases run
    // after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadError(c.text), c.want);
  }
}

TEST_F(Catalogue, ReadAndSyntaxFailures) {
  // The name none.toml is never written, so opening it is the step that fails.
  auto missing = Load((box_.root / "none.toml").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (box_.root / "none.toml").string() + ": no such file or directory");

  // On Linux a directory can be opened for reading, and the failure comes from the read that
  // follows, which is why the message starts with "read" and not "open".
  auto dir = Load(box_.root.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "read " + box_.root.string() + ": is a directory");

  // The reader's own words follow the place of the fault.
  EXPECT_TRUE(loadError("schema = 1\n[[dep]\n").starts_with("line 2, column ")) << loadError("schema = 1\n[[dep]\n");
  // TOML forbids defining a key twice. The position points at the second definition, and only that
  // part is compared because the rest is the parser's wording.
  EXPECT_TRUE(loadError("schema = 1\nschema = 1\n").starts_with("line 2, column "));
  // The byte 0xff cannot occur in valid UTF-8, which TOML requires of the whole document.
  EXPECT_TRUE(loadError("schema = 1\nname = \"\xff\"\n").starts_with("line 2, column "));
  EXPECT_TRUE(loadError("schema = 1\n[[[dep]]]\n").starts_with("line 2, column ")) << loadError("schema = 1\n[[[dep]]]\n");
}

// Letters beyond ASCII where the reader asks whether a character is a
// blank: an error in a key's place, text after a line-ending backslash.
TEST_F(Catalogue, NonAsciiTextWhereBlanksMayStand) {
  // The second text begins with three bytes that differ from the UTF-8 byte order mark in the last
  // one only, so they must not be skipped as a mark.
  for (const char* text : {"schema = 1\n\u00e9 = 2\n", "\xef\xbb\xb7schema = 1\n", "schema = 1\xd0\x96\n"}) {
    EXPECT_TRUE(loadError(text).starts_with("line ")) << text;
  }
  // The backslash at the line end removes the newline and the blanks before the next character,
  // while the blank in front of it stays. The value becomes "x", one blank, then the two letters.
  auto t = load("schema = 1\n[[dep]]\nname = \"a\"\ngroup = \"core\"\narch = \"\"\"x \\\n   \u00e9\u0416\"\"\"\n");
  ASSERT_TRUE(t) << t.error();
  auto spec = t->Deps[0].Spec("arch");
  // Two layers are tested here: the expected holds no error, and the optional inside it holds a
  // value.
  ASSERT_TRUE(spec && *spec);
  EXPECT_EQ((*spec)->Packages, V{"x \u00e9\u0416"});
}

TEST_F(Catalogue, AValidFileKeepsItsEntriesAndValues) {
  // The header [dep.arch] attaches to the latest [[dep]], so the table belongs to "fonts" and not
  // to "pipewire".
  auto t = load(R"(schema = 1

[[dep]]
name = "pipewire"
groups = ["audio", "core"]
arch = "pipewire"
debian = ["pipewire", "wireplumber"]

[[dep]]
name = "fonts"
group = "fonts"
[dep.arch]
aur = "ttf-x"
first = ["a+b", "c"]
build = "fontbuild"
groups = ["fonts"]
)");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->Schema, 1);
  ASSERT_EQ(t->Deps.size(), 2u);
  const Dep& p = t->Deps[0];
  EXPECT_EQ(p.Name, "pipewire");
  EXPECT_EQ(p.groups(), (V{"audio", "core"}));
  // This entry gives only the single group, which groups() returns as a list of one.
  EXPECT_EQ(t->Deps[1].groups(), V{"fonts"});
  EXPECT_NE(p.raw("arch"), nullptr);
  EXPECT_EQ(p.raw("ubuntu"), nullptr);  // the field itself, without the fallback
  EXPECT_EQ(p.raw("opensuse"), nullptr);

  // The entry has no ubuntu value, so Spec reads the debian list, although raw("ubuntu") just
  // above is null.
  auto ubuntu = p.Spec("ubuntu");
  ASSERT_TRUE(ubuntu && *ubuntu);
  EXPECT_EQ((*ubuntu)->Packages, (V{"pipewire", "wireplumber"}));
  // Needing nothing on a distribution is a success with an empty optional, not an error.
  auto none = p.Spec("void");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Spec treats an unknown distribution word like an absent value. Table::Plan differs and returns
  // an error for it.
  auto other = p.Spec("opensuse");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  auto fonts = t->Deps[1].Spec("arch");
  ASSERT_TRUE(fonts && *fonts);
  EXPECT_EQ((*fonts)->AUR, V{"ttf-x"});
  EXPECT_EQ((*fonts)->First, (V{"a+b", "c"}));
  EXPECT_EQ((*fonts)->Build, "fontbuild");
  EXPECT_EQ((*fonts)->Groups, V{"fonts"});

  // The entries outlive the table they came from.
  Dep kept = t->Deps[0];
  // Assigning the error destroys the table. The copied Dep still shares ownership of the document
  // through its values, so reading them afterwards stays valid.
  t = std::unexpected("gone");
  auto again = kept.Spec("arch");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->Packages, V{"pipewire"});
}

TEST_F(Catalogue, WordsReadsOneNameOrAListOfNames) {
  auto doc = toml::parse("a = \"one name\"\nb = []\nc = [\"x\", \"y\"]\nd = 1\ne = [\"x\", {k = 1}]\n");
  ASSERT_TRUE(doc);
  // This reference points into doc, which has to stay alive while the nodes are read.
  const toml::table& t = doc.table();
  // A text is not split at blanks, so "one name" is a single name.
  EXPECT_EQ(words(*t.get("a")).value(), V{"one name"});
  EXPECT_EQ(words(*t.get("b")).value(), V{});
  EXPECT_EQ(words(*t.get("c")).value(), (V{"x", "y"}));
  EXPECT_EQ(words(*t.get("d")).error(), "a name or a list of names, not integer");
  // One wrong element refuses the whole list: the valid "x" in front of it is not returned.
  EXPECT_EQ(words(*t.get("e")).error(), "lists hold names, not table");
}

TEST_F(Catalogue, PlanChoosesGroupsAndCollectsPackages) {
  // The entries overlap on purpose: "shared", "pavucontrol", "yay-bin" and "fontbuild" each occur
  // in two of them, which exercises merging, ordering and the choice of group.
  const std::string text = R"(schema = 1

[[dep]]
name = "mixer"
group = "audio"
arch = ["pavucontrol", "shared"]
debian = "pavucontrol"

[[dep]]
name = "base"
group = "core"
arch = { pkg = ["shared", "zsh", "Zed", "bash"], aur = ["yay-bin"] }
debian = []

[[dep]]
name = "fontset"
group = "fonts"
arch = { pkg = ["pavucontrol", "noto fonts"], aur = ["yay-bin", "aaa-font"], build = "fontbuild" }

[[dep]]
name = "both"
groups = ["audio", "core"]
arch = { first = ["a+b", "c"] }
ubuntu = "only-on-ubuntu"

[[dep]]
name = "again"
group = "toolkit"
arch = { first = ["a+b", "c"], build = "fontbuild" }

[[dep]]
name = "switched"
group = "core"
arch = { pkg = "switched", group = "screencapture", build = "another" }
)";
  Plan all = plan(text, "arch", {{"audio", true}, {"toolkit", true}, {"screencapture", true}, {"fonts", true}});
  EXPECT_EQ(all.Distro, "arch");
  // The map itself iterates as audio, fonts, screencapture, toolkit, so the expected order is that
  // of OptionalGroups.
  EXPECT_EQ(all.Groups, (V{"audio", "toolkit", "screencapture", "fonts"}));
  // Sorted by byte value, each once; a name with a blank stays one name.
  EXPECT_EQ(all.Packages, (V{"Zed", "bash", "noto fonts", "pavucontrol", "shared", "switched", "zsh"}));
  EXPECT_EQ(all.AUR, (V{"aaa-font", "yay-bin"}));
  // Lists of alternatives are not merged: "both" and "again" name the same list and each
  // contributes one.
  EXPECT_EQ(all.First, (std::vector<V>{{"a+b", "c"}, {"a+b", "c"}}));
  // "fontset" brings in fontbuild, "again" repeats it without effect, and "switched" adds another.
  EXPECT_EQ(all.Builds, (V{"fontbuild", "another"}));  // first-seen order, once
  const std::map<std::string, std::string> groups = {
      {"pavucontrol", "audio"},  // audio first, fonts later: audio stays
      {"shared", "core"},        // audio first, core later: core wins
      {"zsh", "core"},          {"Zed", "core"},        {"bash", "core"},
      {"yay-bin", "core"},      {"aaa-font", "fonts"},  {"noto fonts", "fonts"},
      {"switched", "screencapture"},  // the distribution's own group
  };
  EXPECT_EQ(all.Group, groups);

  // Nothing optional wanted: only core entries count; "core" in the map
  // and unknown words are ignored.
  Plan core = plan(text, "arch", {{"core", true}, {"extras", true}, {"audio", false}});
  EXPECT_EQ(core.Groups, V{});
  // "mixer" drops out with audio off, leaving "shared" to come from "base". "switched" is missing
  // too, although its entry says core, because its arch table moves it to screencapture.
  EXPECT_EQ(core.Packages, (V{"Zed", "bash", "shared", "zsh"}));
  EXPECT_EQ(core.AUR, V{"yay-bin"});
  EXPECT_EQ(core.First, (std::vector<V>{{"a+b", "c"}}));  // "both" is in core too
  EXPECT_EQ(core.Builds, V{});
  EXPECT_EQ(core.Group.at("shared"), "core");
  EXPECT_FALSE(core.Group.contains("pavucontrol"));

  // Groups come out in list order whatever the map says.
  Plan two = plan(text, "arch", {{"fonts", true}, {"audio", true}});
  EXPECT_EQ(two.Groups, (V{"audio", "fonts"}));

  // debian's value stands for ubuntu, never the other way round.
  Plan debian = plan(text, "debian", {{"audio", true}});
  // Only "mixer" contributes: "base" has an empty debian list and "both" has a value for ubuntu
  // but none for debian.
  EXPECT_EQ(debian.Packages, V{"pavucontrol"});
  Plan ubuntu = plan(text, "ubuntu", {{"audio", true}});
  EXPECT_EQ(ubuntu.Packages, (V{"only-on-ubuntu", "pavucontrol"}));
  // "both" lists audio before core and both are planned, yet the package is filed under core.
  EXPECT_EQ(ubuntu.Group.at("only-on-ubuntu"), "core");

  // No entry has a void value, so the plan is empty but still a success.
  Plan none = plan(text, "void", {});
  EXPECT_EQ(none.Packages, V{});
  EXPECT_TRUE(none.Group.empty());
}

TEST_F(Catalogue, PlanForADistributionTheCatalogueDoesNotKnow) {
  // A file with a schema and no entries loads, which leaves the distribution key as the only thing
  // that can fail here.
  auto t = load("schema = 1\n");
  ASSERT_TRUE(t);
  // Keys are matched exactly: the empty word is refused, and so is "Arch" with a capital letter.
  for (const char* key : {"opensuse", "", "Arch"}) {
    auto p = t->Plan(key, {});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), std::string("no distro \"") + key +
                             "\" in the table (arch, fedora, debian, ubuntu, void, aerynos)");
  }
}

TEST_F(Catalogue, ADistributionTableWithGroupAndGroupsTakesGroups) {
  // Both key orders are tried, so the result cannot depend on which one stands first.
  for (const char* order : {"group = \"fonts\", groups = [\"audio\"]", "groups = [\"audio\"], group = \"fonts\""}) {
    SCOPED_TRACE(order);
    // The three candidates are told apart by the answer: core would mean the table was ignored,
    // fonts that group won, and audio that groups won. Both optional groups are wanted, so the
    // package is planned in each case.
    Plan p = plan("schema = 1\n[[dep]]\nname = \"a\"\ngroup = \"core\"\narch = { pkg = \"x\", " + std::string(order) +
                      " }\n",
                  "arch", {{"audio", true}, {"fonts", true}});
    EXPECT_EQ(p.Group.at("x"), "audio");
  }
}

// A TOML basic string holding `s` (valid UTF-8) byte for byte.
std::string tomlString(const std::string& s) {
  std::string out = "\"";
  // The bytes are read as unsigned. Where char is signed, a byte of 0x80 or more would be
  // negative, compare below 0x20 and be escaped by mistake.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The messages that quote a name quote it as Go's %q does.
TEST_F(Catalogue, QuotedNamesAsGoQuotesThem) {
  // The sixth name is split into two literals because a hex escape takes as many hex digits as
  // follow, and the "ba" of "bad" would be swallowed.
  const std::vector<std::string> names = {
      "plain", "with \"quotes\" and \\", "tab\tnew\nline\x7f\x01", "caf\u00e9 \u6f22\u5b57 \U0001F600",
      "\u00a0nbsp\u200bzero\u2028sep\ufeff", "\xff\xfe" "bad", "\xe2\x82"};
  std::string input;
  // Names end with a NUL byte, since one of them contains a newline and lines could not separate
  // them.
  for (const auto& n : names) input += n + '\0';
  const auto want = testkit::split_lines(testkit::go_run("deps_messages.go", input));
  ASSERT_EQ(want.size(), 3 * names.size());
  // Go names the file deps.toml; here it has its whole path.
  auto inPath = [&](const std::string& line) { return path_.string() + line.substr(std::string("deps.toml").size()); };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    SCOPED_TRACE(i);
    // TOML holds only valid UTF-8: the last two reach only the plan.
    if (i + 2 < names.size()) {
      const std::string q = tomlString(n);
      const std::string twice =
          "schema = 1\n[[dep]]\nname = " + q + "\ngroup = \"core\"\n[[dep]]\nname = " + q + "\ngroup = \"core\"\n";
      auto repeated = load(twice);
      EXPECT_EQ(repeated ? "loaded" : repeated.error(), inPath(want[3 * i]));
      auto group = load("schema = 1\n[[dep]]\nname = \"a\"\ngroup = " + q + "\n");
      EXPECT_EQ(group ? "loaded" : group.error(), inPath(want[3 * i + 1]));
    }
    // An empty table is enough, because the key is refused whatever the entries are. The message
    // carries no path, so it is compared as printed.
    auto plan = Table{}.Plan(n, {});
    EXPECT_EQ(plan ? "planned" : plan.error(), want[3 * i + 2]);
  }
}

}  // namespace
}  // namespace nexil::deps
