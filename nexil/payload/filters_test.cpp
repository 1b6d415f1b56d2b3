/*
 * Checks the rsync arguments built by Filters and syncArgs, first against literal lists and then
 * against what rsync itself selects. The fixture writes a policy into a sandboxed checkout, a test
 * adds files or links, and open() turns the checkout into a Tree that is handed to the function
 * under test. Lists are compared element by element, order included, because rsync obeys the first
 * rule that matches. The syncArgs tests add an installed runtime directory beside the checkout and
 * fill it with links of different kinds.
 */
#include "nexil/payload/filters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Names with pattern characters in them, a perishable name and suffix,
// paths inside and outside modules/, and directory rules at and below it.
const char* kRules = R"({
  "excludedNames": [".git", "__pycache__", "a*b", "q?[x]"],
  "excludedNamePrefixes": [".#"],
  "excludedNameSuffixes": [".qmlc", ".bak", "\\~"],
  "excludedPaths": ["docs", "modules/x/cache", "assets/big"],
  "excludedDirectorySuffixes": {"scripts": [".log"], "modules/x": [".tmp"], "modules": [".old", ".pyc"]}
})";

// Overwrites the policy of an earlier call, so a test that wants other rules calls it again before
// open().
void writePolicy(const fs::path& dir, const std::string& rules, const std::string& dirs = "modules\nscripts\n") {
  fs::create_directories(dir / "sdata");
  testkit::write_file(dir / "sdata/runtime-exclusions.json", rules);
  testkit::write_file(dir / "sdata/runtime-root-files.txt", "shell.qml\n");
  testkit::write_file(dir / "sdata/runtime-payload-dirs.txt", dirs);
}

Tree open(const fs::path& dir) {
  auto t = Tree::Open(dir.string());
  EXPECT_TRUE(t) << t.error().text;
  return std::move(*t);
}

// `]` stays bare, since it means nothing to rsync once its `[` is escaped. The input `\*` must
// become `\\\*`: two backslashes for the literal one, then the escaped star.
TEST(EscapeFilter, EscapesWhatRsyncWouldMatch) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.qml", "plain.qml"}, {"a*b", "a\\*b"},      {"q?[x]", "q\\?\\[x]"},
      {"back\\slash", "back\\\\slash"}, {"\\*", "\\\\\\*"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escapeFilter(in), want) << in;
}

class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "checkout";
    writePolicy(dir, kRules);
    testkit::write_file(dir / "shell.qml", "");
  }
  testkit::Sandbox box;
  fs::path dir;
};

TEST_F(FiltersTest, Goldens) {
  Tree t = open(dir);
  // Rules for names, prefixes and suffixes carry no leading slash, so they match at any depth and
  // are the same for every subdirectory. The last one shows both layers of escaping: the policy's
  // suffix `\~` becomes the pattern `*\\~`.
  const V common = {
      "--exclude=.git",      "--filter=-p __pycache__", "--exclude=a\\*b", "--exclude=q\\?\\[x]",
      "--exclude=.#*",       "--filter=-p *.qmlc",      "--exclude=*.bak", "--exclude=*\\\\~",
  };
  // Rules with a path are anchored at the subdirectory and lose its prefix: for "modules/x",
  // modules/x/cache turns into /cache, and the suffixes bound to "modules" drop out because they
  // apply only directly in that directory. "mod" gets none, as prefixes count by whole path
  // elements. Directory suffixes come sorted by directory, although the policy lists scripts
  // first.
  struct Case {
    std::string subdir;
    V rest;
  } cases[] = {
      {"",
       {"--exclude=/docs", "--exclude=/modules/x/cache", "--exclude=/assets/big", "--exclude=/modules/*.old",
        "--exclude=/modules/*.pyc", "--exclude=/modules/x/*.tmp", "--exclude=/scripts/*.log"}},
      {"modules", {"--exclude=/x/cache", "--exclude=/*.old", "--exclude=/*.pyc", "--exclude=/x/*.tmp"}},
      {"modules/x", {"--exclude=/cache", "--exclude=/*.tmp"}},
      {"mod", {}},
  };
  for (const auto& c : cases) {
    auto got = Filters(t, c.subdir);
    ASSERT_TRUE(got) << got.error().text;
    V want = common;
    want.insert(want.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(*got, want) << "subdir " << c.subdir;
  }
  // Only a plain relative path names a subdirectory: absolute paths, a trailing slash, dot
  // elements and a colon are errors that quote the input.
  for (const char* bad : {"/abs", "modules/", "a/../b", ".", "c:d"}) {
    auto got = Filters(t, bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text, std::string("invalid runtime subdirectory: \"") + bad + "\"");
  }
}

// A directory key with an empty suffix list must not produce a rule either.
TEST_F(FiltersTest, NoRulesNoArguments) {
  writePolicy(dir, R"({"excludedNames":[],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                   R"("excludedPaths":[],"excludedDirectorySuffixes":{"modules":[]}})");
  Tree t = open(dir);
  auto got = Filters(t, "");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, V{});
}

// Every path below `root`, directories too, relative and without a slash
// at either end.
std::set<std::string> allPaths(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// What rsync would transfer from `from` into an empty directory with these
// rules, by its own account.
std::set<std::string> rsyncSelects(const testkit::Sandbox& box, const fs::path& from, const V& rules) {
  // With nothing at the destination, every selected path is reported as new. The dry run leaves it
  // empty, so a later call can use it again.
  fs::path empty = box.root / "empty-dest";
  fs::create_directories(empty);
  V args = {"--dry-run", "--itemize-changes", "-a", "--out-format=%i %n"};
  args.insert(args.end(), rules.begin(), rules.end());
  args.insert(args.end(), {"--", from.string() + "/", empty.string() + "/"});
  testkit::Result r = box.run("/usr/bin/rsync", args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> out;
  for (const std::string& line : testkit::split_lines(r.out)) {
    // A line such as ">f+++++++++ modules/a.qml" is cut at its first blank only, which keeps names
    // with blanks whole. Directories end in a slash that allPaths does not give, and the root,
    // "./", is dropped.
    std::string name = line.substr(line.find(' ') + 1);
    if (name.ends_with('/')) name.pop_back();
    if (!name.empty() && name != ".") out.insert(name);
  }
  return out;
}

// rsync, given the rules, picks exactly the paths the policy keeps, for
// the whole payload and for a subdirectory, names with pattern
// characters included.
TEST_F(FiltersTest, RsyncSelectsWhatThePolicyKeeps) {
  // Most excluded names have a near miss beside them that must stay: aXb would go if the star in
  // a*b were left unescaped, docsy is not docs, and modules/x/y/t.tmp lies one level below the
  // directory its suffix rule covers.
  const char* files[] = {
      "shell.qml",        "a*b",           "aXb",           "q?[x]",          "qZx",
      "docs/readme.md",   "docsy/keep",    "assets/big/y",  "assets/bigger", "notes.bak",
      "modules/a.qml",    "modules/a.qmlc", "modules/.#lock", "modules/e~",      "modules/e\\~",
      "modules/o.old",    "modules/o.old.qml", "modules/c.pyc", "modules/__pycache__/m.pyc",
      "modules/x/cache/c", "modules/x/cached", "modules/x/t.tmp", "modules/x/t.tmp.qml",
      "modules/x/y/t.tmp", "modules/x/d.tmp/inner", "modules/y/o.old", "modules/.git/config",
      "scripts/run.log",  "scripts/sub/run.log", "t.tmp",
  };
  for (const char* f : files) testkit::write_file(dir / f, "x");
  Tree t = open(dir);

  auto whole = Filters(t, "");
  ASSERT_TRUE(whole) << whole.error().text;
  std::set<std::string> kept;
  // rsync never descends into an excluded directory, so excludes() has to answer yes for
  // everything below one as well, or the two sets differ.
  for (const auto& p : allPaths(dir)) {
    if (!t.rules.excludes(p, false)) kept.insert(p);
  }
  EXPECT_EQ(rsyncSelects(box, dir, *whole), kept);

  auto sub = Filters(t, "modules");
  ASSERT_TRUE(sub) << sub.error().text;
  std::set<std::string> keptBelow;
  // The policy judges paths from the checkout's root, while rsync started in modules/ names them
  // from there, hence the prefix put back for the question.
  for (const auto& p : allPaths(dir / "modules")) {
    if (!t.rules.excludes("modules/" + p, false)) keptBelow.insert(p);
  }
  EXPECT_EQ(rsyncSelects(box, dir / "modules", *sub), keptBelow);
}

class SyncArgsTest : public FiltersTest {
 protected:
  void SetUp() override {
    FiltersTest::SetUp();
    fs::create_directories(dir / "modules/shipped");
    target = box.root / "runtime";
    fs::create_directories(target / "modules/deep");
    fs::create_directories(box.root / "plugins/foo");
  }
  // The link's target need not exist, so store paths can be used on a machine without a store.
  void link(const fs::path& to, const std::string& at) {
    fs::create_directories((target / at).parent_path());
    fs::create_symlink(to, target / at);
  }
  fs::path target;
};

TEST_F(SyncArgsTest, ProtectsStoreLinksAndTheHubsPluginLinks) {
  link(box.root / "plugins/foo", "modules/foo");         // the hub's: not shipped
  link(box.root / "plugins/foo", "modules/shipped");     // replaced by the payload's own
  link(box.root / "plugins/foo", "modules/deep/plugin"); // below modules/ too
  link("/nix/store/abc-theme/share", "modules/deep/store");
  link("/nix/store/abc-top", "top");
  link("/nix/store/abc-other", "other/store");           // a directory that is not copied
  link("/nix/store/abc-s", "scripts/a*b");
  link("../modules", "scripts/up");                      // an ordinary link
  link(box.root / "plugins/foo", "notmodules/foo");
  Tree t = open(dir);

  // Store links get an exclude, which shields them from both replacement and deletion. Plugin
  // links get a protect rule, which only stops deletion; that is enough, since the payload has
  // nothing of that name to put there. modules/shipped is in the payload and gets no rule, and
  // other/store is not searched.
  auto top = syncArgs(t, target.string(), true);
  ASSERT_TRUE(top) << top.error().text;
  EXPECT_EQ(*top, (V{"-a", "--chmod=u+w", "--filter=P /modules/deep/plugin", "--exclude=/modules/deep/store",
                     "--filter=P /modules/foo", "--exclude=/scripts/a\\*b", "--exclude=/top"}));

  // Without topOnly the search covers the whole target, so other/store appears, and the plugin
  // links lose their rules.
  auto all = syncArgs(t, target.string(), false);
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(*all, (V{"-a", "--chmod=u+w", "--exclude=/modules/deep/store", "--exclude=/other/store",
                     "--exclude=/scripts/a\\*b", "--exclude=/top"}));
}

// The link's own text names a path outside the store, and only following it through the second
// link shows where it ends.
TEST_F(SyncArgsTest, LinksThatResolveIntoTheStore) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test system root of a hooks build";
  fs::path sys = box.root / "sys";
  fs::create_directories(sys / "nix/store/abc-x");
  fs::create_symlink(sys / "nix/store/abc-x", box.root / "via");
  link(box.root / "via", "modules/resolved");
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_SYSTEM_ROOT", fs::canonical(sys).c_str());
  Tree t = open(dir);
  auto got = syncArgs(t, target.string(), true);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (V{"-a", "--chmod=u+w", "--exclude=/modules/resolved"}));
}

// A colon in the name is refused for both kinds of link, and the message tells which kind it was.
TEST_F(SyncArgsTest, RefusesLinksNoRuleCanName) {
  struct Case {
    std::string at, to, error;
  } cases[] = {
      {"modules/c:d", "/nix/store/abc", "invalid managed runtime link: modules/c:d"},
      {"modules/c:d", "/elsewhere", "invalid installed plugin link: modules/c:d"},
  };
  Tree t = open(dir);
  for (const auto& c : cases) {
    link(c.to, c.at);
    auto got = syncArgs(t, target.string(), true);
    ASSERT_FALSE(got) << c.at;
    EXPECT_EQ(got.error().text, c.error);
    // Both cases use the same name, and creating a link over an existing one would throw.
    fs::remove(target / c.at);
  }
}

// A first install has no target yet, which counts as having no links to protect and not as an
// error.
TEST_F(SyncArgsTest, MissingTargetHasOnlyTheBase) {
  Tree t = open(dir);
  auto got = syncArgs(t, (box.root / "nothing/here").string(), true);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (V{"-a", "--chmod=u+w"}));
}

}  // namespace
}  // namespace nexil::payload
