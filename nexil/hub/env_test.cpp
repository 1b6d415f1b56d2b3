/*
 * Checks what the hub derives from its surroundings (directories, installed shell, version,
 * sources, checkout, base commits) and the rules for kinds, ids, paths, change entries and failure
 * texts. EnvTest gives its tests a sandbox and a scoped set of variables; they lay out files,
 * links or Git repositories there, then question either Default, which reads the environment, or a
 * small Env filled by hand. Many tests are tables whose rows hold an input and the wanted answer,
 * with state cleared between rows where files are involved. The texts made by fail are compared
 * with what a Go program prints for the same formats and arguments.
 */
#include "nexil/hub/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/xdg.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Every variable Default and the methods read, pointed into the sandbox
// (or unset), so that nothing of the machine's own shell or hub leaks in.
class EnvTest : public ::testing::Test {
 protected:
  // A null value unsets a variable, while the two system runtime variables get paths that the
  // fixture does not create. The two Git settings keep the user's and the machine's Git
  // configuration out of the tests that run real Git.
  void SetUp() override {
    vars.set("HOME", box.home.c_str());
    vars.set("XDG_CONFIG_HOME", box.config.c_str());
    vars.set("XDG_STATE_HOME", box.state.c_str());
    vars.set("XDG_CACHE_HOME", box.cache.c_str());
    vars.set("XDG_DATA_HOME", box.data.c_str());
    vars.set("NEXIL_RUNTIME_DIR", nullptr);
    vars.set("NEXIL_SYSTEM_RUNTIME_DIR", (box.root / "no-system").c_str());
    vars.set("NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", (box.root / "no-fallback").c_str());
    vars.set("NEXIL_HUB_SOURCES", nullptr);
    vars.set("NEXIL_REPO_ROOT", nullptr);
    vars.set("NEXIL_HUB_CANDIDATE_BASE", nullptr);
    vars.set("GIT_CONFIG_GLOBAL", "/dev/null");
    vars.set("GIT_CONFIG_NOSYSTEM", "1");
  }

  // A shell payload at `dir`.
  fs::path shellAt(const fs::path& dir) {
    // An empty shell.qml is enough, because the presence of that file is what makes a directory
    // count as a shell.
    testkit::write_file(dir / "shell.qml", "");
    return dir;
  }

  // Fills just the two directories the method tests need and skips Default's search for a shell.
  // State, Cache and Shell stay empty, so a test that needs a shell has to set e.Shell itself.
  Env env() const {
    Env e;
    e.ConfigHome = box.config.string();
    e.Plugins = (box.data / "nexil/plugins").string();
    return e;
  }

  // Declared before vars, so it is built first and destroyed last: the variables holding its paths
  // go before the sandbox does.
  testkit::Sandbox box;
  testkit::ScopedEnv vars;
};

// Runs through the ways a base directory can be set, from usable paths down to no home at all,
// changing the variables between calls to Default.
TEST_F(EnvTest, DefaultTakesOnlyAbsoluteXdgDirectories) {
  Env e = Default();
  EXPECT_EQ(e.ConfigHome, box.config.string());
  EXPECT_EQ(e.State, (box.state / "nexil/hub").string());
  EXPECT_EQ(e.Cache, (box.cache / "nexil/hub").string());
  EXPECT_EQ(e.Plugins, (box.data / "nexil/plugins").string());
  // No candidate directory holds a shell.qml yet, so the shell is empty and the version keeps its
  // initial value.
  EXPECT_EQ(e.Shell, "");
  EXPECT_EQ(e.Version, "0.0.0");
  EXPECT_FALSE(e.CandidateBase);
  // The main catalogue stands alone here: there is no config.json to add sources and no checkout
  // whose branch could.
  EXPECT_EQ(e.Sources, Strings{std::string(mainSource())});

  // Four values that are not absolute paths: empty, relative, starting with a tilde, and unset.
  // Each one falls back to its usual place below HOME; "~/cache" is not expanded, it is discarded,
  // which gives <home>/.cache.
  vars.set("XDG_CONFIG_HOME", "");
  vars.set("XDG_STATE_HOME", "relative/dir");
  vars.set("XDG_CACHE_HOME", "~/cache");
  vars.set("XDG_DATA_HOME", nullptr);
  vars.set("NEXIL_HUB_CANDIDATE_BASE", "1");
  // The variables are read during the call, so the earlier Env keeps its old values and a new one
  // has to be made.
  e = Default();
  EXPECT_EQ(e.ConfigHome, (box.home / ".config").string());
  EXPECT_EQ(e.State, (box.home / ".local/state/nexil/hub").string());
  EXPECT_EQ(e.Cache, (box.home / ".cache/nexil/hub").string());
  EXPECT_EQ(e.Plugins, (box.home / ".local/share/nexil/plugins").string());
  EXPECT_TRUE(e.CandidateBase);

  // Only exactly "1" stands the checkout's HEAD in for the base.
  vars.set("NEXIL_HUB_CANDIDATE_BASE", "true");
  EXPECT_FALSE(Default().CandidateBase);

  // An empty HOME is no home: the fallbacks lie below the password
  // database's, and without one there is none to fall back below.
  vars.set("HOME", "");
  // Takes the place of the password database's home, so the result does not depend on the account
  // running the test. Set to the empty text further down, it means that there is no such home, and
  // Default throws.
  vars.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  e = Default();
  EXPECT_EQ(e.ConfigHome, "/pw/.config");
  EXPECT_EQ(e.State, "/pw/.local/state/nexil/hub");
  EXPECT_EQ(e.Plugins, "/pw/.local/share/nexil/plugins");
  vars.set("NEXIL_TEST_PASSWORD_HOME", "");
  EXPECT_THROW(Default(), base::NoHome);
}

TEST_F(EnvTest, DefaultFindsTheShellAndItsVersion) {
  // A runtime directory without shell.qml is passed over for the next
  // candidate, which is reached through a link and comes back resolved.
  fs::create_directories(box.root / "empty");
  // The first candidate exists but has no shell.qml, which proves that existing as a directory is
  // not enough to be chosen.
  vars.set("NEXIL_RUNTIME_DIR", (box.root / "empty").c_str());
  const fs::path real = shellAt(box.root / "payload");
  fs::create_directories(box.config / "quickshell");
  fs::create_directory_symlink(real, box.config / "quickshell/nexil");
  // The expected path is made canonical as well, since the sandbox's own root may lie behind a
  // link.
  const std::string resolved = fs::canonical(real).string();

  struct Case {
    const char* name;
    // A missing file and an empty one differ: without VERSION the version is "0.0.0", while an
    // empty or blank VERSION gives the empty text.
    std::optional<std::string> file;  // nullopt: no VERSION
    std::string version;
  } cases[] = {
      {"missing", std::nullopt, "0.0.0"},
      {"padded", " 1.2.3\n", "1.2.3"},
      {"empty", "", ""},
      {"blank", " \t\r\n", ""},
      {"prerelease", "\t2.0.0-rc.1 \r\n", "2.0.0-rc.1"},
      {"unicode spaces", "\u00a04.5.6\u3000", "4.5.6"},
  };
  // VERSION is removed before each row, so the row with no file does not see the text of the row
  // before. Trimming covers Unicode spaces too: U+00A0 before and U+3000 after "4.5.6" both go.
  for (const auto& c : cases) {
    fs::remove(real / "VERSION");
    if (c.file) testkit::write_file(real / "VERSION", *c.file);
    Env e = Default();
    EXPECT_EQ(e.Shell, resolved) << c.name;
    EXPECT_EQ(e.Version, c.version) << c.name;
  }

  // A VERSION that cannot be read as a file keeps the unknown version.
  fs::remove(real / "VERSION");
  // A directory in VERSION's place exists but cannot be read as text, so it is treated like a
  // missing file and not like an empty one.
  fs::create_directories(real / "VERSION");
  EXPECT_EQ(Default().Version, "0.0.0");
}

TEST(BuiltInSources, MainAndPrereleaseCatalogues) {
  const std::string main(mainSource()), pre(prereleaseSource());
  EXPECT_TRUE(main.starts_with("https://")) << main;
  EXPECT_TRUE(main.ends_with("/nexil-linux/index.json")) << main;
  // Cuts "index.json" off the main URL and appends "prerelease/index.json", so
  // ".../nexil-linux/index.json" must pair with ".../nexil-linux/prerelease/index.json". The two
  // sources have to stay in that relation.
  EXPECT_EQ(pre, main.substr(0, main.size() - std::string_view("index.json").size()) + "prerelease/index.json");
  EXPECT_TRUE(builtInSource(main));
  EXPECT_TRUE(builtInSource(pre));
  // The comparison is exact: one added slash makes the URL an ordinary source.
  EXPECT_FALSE(builtInSource(main + "/"));
  EXPECT_FALSE(builtInSource(""));
}

// The config.json written first makes the difference visible: its entry appears just when the
// variable yields no source.
TEST_F(EnvTest, EnvironmentSourcesReplaceEverythingElse) {
  testkit::write_file(box.config / "nexil/config.json", R"({"hub": {"sources": ["from-config"]}})");
  struct Case {
    const char* value;
    // Commas and white space, Unicode spaces included, both separate entries, and empty pieces are
    // dropped: "a,b  c" gives three sources. A value made of separators alone, such as " , ",
    // counts as if the variable were not set.
    Strings want;  // empty: the built-in list and config.json
  } cases[] = {
      {"a,b  c", {"a", "b", "c"}},
      {",,x,", {"x"}},
      {"\tone\ntwo\u00a0three\u3000four", {"one", "two", "three", "four"}},
      {" , ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    vars.set("NEXIL_HUB_SOURCES", c.value);
    Strings want = c.want.empty() ? Strings{std::string(mainSource()), "from-config"} : c.want;
    EXPECT_EQ(env().sources(), want) << c.value;
  }
}

// Entries are trimmed before they are compared, so "  ~/hub " and "~/hub" count as one, and the
// tilde is kept as written. Entries that are not texts, or are blank, are skipped without spoiling
// the rest. Case matters: "b" and "B" both stay. A file of the wrong shape, or one that does not
// decode, adds nothing and leaves the main source in place.
TEST_F(EnvTest, ConfigSourcesAreAppendedTrimmedAndOnce) {
  const std::string main(mainSource());
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file
    Strings added;
  } cases[] = {
      {"trimmed once", R"({"hub": {"sources": ["  ~/hub ", 5, "", "~/hub"]}})", {"~/hub"}},
      {"built-in not repeated", R"({"hub": {"sources": [")" + main + R"(", "b", " b", null, ["c"], "B"]}})",
       {"b", "B"}},
      {"blank entries", R"({"hub": {"sources": [" ", "\t\n"]}})", {}},
      {"sources not a list", R"({"hub": {"sources": "x"}})", {}},
      {"hub not an object", R"({"hub": ["x"]})", {}},
      {"not an object", R"(["x"])", {}},
      {"undecodable", R"({"hub": {"sources": ["x"]})", {}},
      {"missing", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The file of the row before must go, or the "missing" row would read it.
    fs::remove(box.config / "nexil/config.json");
    if (c.config) testkit::write_file(box.config / "nexil/config.json", *c.config);
    Strings want{main};
    want.insert(want.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(env().sources(), want) << c.name;
  }

  // The file is read from the configuration directory in use.
  fs::remove(box.config / "nexil/config.json");
  // Removing config.json left the "nexil" directory behind, so both directories are real now and
  // the older name wins, as the "both real" row of the next test has it.
  testkit::write_file(box.config / "vivid-lattice/config.json", R"({"hub": {"sources": ["legacy"]}})");
  EXPECT_EQ(env().sources(), (Strings{main, "legacy"}));
}

// The older directory is used when it is a directory, directly or through a link, and does not
// resolve to the new one. If it is absent, dangling, a plain file or a link to the new directory,
// the new path is the answer, even when nothing exists there.
TEST_F(EnvTest, UserConfigKeepsARealLegacyDirectory) {
  const fs::path fresh = box.config / "nexil", legacy = box.config / "vivid-lattice", other = box.root / "other";
  struct Case {
    const char* name;
    // Plain function pointers hold lambdas without captures, which is why the three paths are
    // passed in as arguments.
    void (*make)(const fs::path& fresh, const fs::path& legacy, const fs::path& other);
    fs::path want;
  } cases[] = {
      {"neither", [](const fs::path&, const fs::path&, const fs::path&) {}, fresh},
      {"legacy only", [](const fs::path&, const fs::path& l, const fs::path&) { fs::create_directories(l); }, legacy},
      {"both real",
       [](const fs::path& f, const fs::path& l, const fs::path&) {
         fs::create_directories(f);
         fs::create_directories(l);
       },
       legacy},
      {"legacy links to new",
       [](const fs::path& f, const fs::path& l, const fs::path&) {
         fs::create_directories(f);
         fs::create_directory_symlink(f, l);
       },
       fresh},
      {"legacy links elsewhere, no new",
       [](const fs::path&, const fs::path& l, const fs::path& o) {
         fs::create_directories(o);
         fs::create_directory_symlink(o, l);
       },
       legacy},
      {"legacy dangles",
       [](const fs::path&, const fs::path& l, const fs::path& o) { fs::create_directory_symlink(o / "gone", l); },
       fresh},
      {"legacy is a file",
       [](const fs::path&, const fs::path& l, const fs::path&) { testkit::write_file(l, ""); }, fresh},
  };
  for (const auto& c : cases) {
    // All three places are cleared for each row. remove_all deletes a link itself and not what it
    // points to, so the order of these calls does not matter.
    fs::remove_all(fresh);
    fs::remove_all(legacy);
    fs::remove_all(other);
    // The links are made directly below this directory, so it has to exist before make runs.
    fs::create_directories(box.config);
    c.make(fresh, legacy, other);
    EXPECT_EQ(env().userConfig(), c.want.string()) << c.name;
  }
}

// The order is part of the contract, because the rows are searched in it. Names match whole and
// with case, so a prefix, a plural or a capital finds nothing and yields the empty row instead of
// an error.
TEST(KindTable, SevenRowsSearchedExactly) {
  ASSERT_EQ(Kinds().size(), 7u);
  Strings names;
  for (const auto& k : Kinds()) names.emplace_back(k.Name);
  EXPECT_EQ(names, (Strings{"widget", "theme", "nexil-theme", "webapp", "family", "component", "design"}));
  EXPECT_EQ(findKind("nexil-theme").Dir, "nexil-themes");
  EXPECT_EQ(findKind("nexil-theme").Native, "theme.json");
  EXPECT_EQ(findKind("theme").Label, "Colour theme");
  EXPECT_TRUE(findKind("design").Plugin);
  EXPECT_FALSE(findKind("webapp").Plugin);
  for (const char* unknown : {"Family", "famil", "", "widgets"}) {
    EXPECT_FALSE(knownKind(unknown)) << unknown;
    EXPECT_EQ(findKind(unknown).Name, "") << unknown;
    EXPECT_FALSE(findKind(unknown).Plugin) << unknown;
  }
}

// Family, component and design ids need at least two characters, the other kinds three; 48 is the
// limit for both. An unknown kind gets the empty row, whose Plugin is false, so it falls under the
// three-character rule: "ab" fails and "abc" passes. Hyphens may stand inside an id, even doubled,
// but not at either end. A final newline is refused too, so the match must reach the very end of
// the text.
TEST(ValidID, PluginKindsAllowTwoCharacters) {
  const std::string longest(48, 'a'), tooLong(49, 'a');
  struct Case {
    const char* kind;
    std::string id;
    bool ok;
  } cases[] = {
      {"family", "ab", true},      {"family", "a", false},     {"family", "-ab", false},
      {"family", "ab-", false},    {"family", "Ab", false},    {"family", "a-b", true},
      {"component", "a1", true},   {"design", "a_b", false},   {"family", longest, true},
      {"family", tooLong, false},  {"widget", "ab", false},    {"widget", "abc", true},
      {"widget", "a--c", true},    {"theme", longest, true},   {"theme", tooLong, false},
      {"no-such-kind", "ab", false}, {"no-such-kind", "abc", true}, {"webapp", "abc\n", false},
      {"webapp", "ab c", false},   {"webapp", "äbc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validID(findKind(c.kind), c.id), c.ok) << c.kind << " " << c.id;
}

TEST(ValidProvides, ModulesAndSegments) {
  // The limit applies to one segment, not to the whole value: "modules/" with 48 letters after it
  // is 56 characters long and still valid.
  const std::string segment48(48, 'a'), segment49(49, 'a');
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"modules/clock", true},      {"modules/bar/clock", true}, {"modules/0-x", true},
      {"modules/" + segment48, true}, {"modules/" + segment49, false}, {"modules", false},
      {"modules/", false},          {"modules//x", false},       {"modules/x/", false},
      {"Modules/x", false},         {"modules/-x", false},       {"widgets/x", false},
      {"/modules/x", false},        {"modules/X", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validProvides(c.value), c.ok) << c.value;
}

// An empty version list means every version, so a pull without versions withdraws the whole item.
// Otherwise the texts are compared whole: "1.2" does not stand for "1.2.0".
TEST(Pull, CoversListedVersionsOrAll) {
  Pull all{"x", {}, "gone"};
  Pull some{"x", {"1.0.0", "1.2.0"}, "bad"};
  EXPECT_TRUE(all.covers("9.9.9"));
  EXPECT_TRUE(some.covers("1.2.0"));
  EXPECT_FALSE(some.covers("1.1.0"));
  EXPECT_FALSE(some.covers("1.2"));
}

TEST_F(EnvTest, TargetByKind) {
  Env e = env();
  const std::string config = (box.config / "nexil").string();
  struct Case {
    const char* kind;
    const char* id;
    std::string want;
  } cases[] = {
      {"webapp", "mail", config + "/plugins/mail"},
      {"widget", "clock", (box.config / "nexil/widgets/clock").string()},
      {"nexil-theme", "dusk", config + "/nexil/themes/dusk.json"},
      {"theme", "dusk", config + "/themes/dusk.json"},
      {"family", "tovan", e.Plugins + "/tovan"},
      {"component", "dock", e.Plugins + "/dock"},
      {"design", "island", e.Plugins + "/island"},
      {"what", "x", e.Plugins + "/x"},
  };
  // Neither configuration directory exists yet, so the one in use is "nexil". The last row shows
  // that an unknown kind is placed under Plugins and raises no error.
  for (const auto& c : cases) EXPECT_EQ(e.target(c.kind, c.id), c.want) << c.kind;

  // Webapps and themes follow the configuration directory in use; widgets
  // stay under the configuration home.
  fs::create_directories(box.config / "vivid-lattice");
  // The same Env answers differently now: target looks for the configuration directory on each
  // call, so a directory that appears later moves the targets of themes but not those of widgets.
  EXPECT_EQ(e.target("theme", "dusk"), (box.config / "vivid-lattice/themes/dusk.json").string());
  EXPECT_EQ(e.target("widget", "clock"), (box.config / "nexil/widgets/clock").string());

  EXPECT_FALSE(e.present("family", "tovan"));
  fs::create_directories(e.Plugins);
  fs::create_symlink(box.root / "nowhere", fs::path(e.Plugins) / "tovan");
  EXPECT_TRUE(e.present("family", "tovan"));  // a dangling link is in the way too
}

TEST(ChangesAfter, NewsByVersionAndEpoch) {
  auto item = [](std::optional<Item> epoch) {
    Item i = Item::parse(R"({"id": "x", "changes": [
        {"version": "1.3.0", "notes": ["new"]}, "not an entry", {"version": "1.2.0"}, {"version": 5}, {"version": "1.1.0"}]})");
    // Left out when not given, because absence and an explicit 0 differ: a missing epoch counts as
    // 0, an explicit 0 as -1.
    if (epoch) i["versionEpoch"] = *epoch;
    return i;
  };
  // An entry whose version is not a text shows up as "?". It passes when a higher epoch keeps
  // everything, but not when versions are compared; the bare string in the list is dropped in both
  // cases.
  auto versions = [](const std::vector<Item>& entries) {
    Strings out;
    for (const auto& e : entries) out.push_back(e["version"].is_string() ? e["version"].get<std::string>() : "?");
    return out;
  };
  auto record = [](std::string version, std::int64_t epoch) {
    Record r;
    r.Version = std::move(version);
    r.VersionEpoch = epoch;
    return r;
  };
  struct Case {
    const char* name;
    Item item;
    Record record;
    Strings want;
  } cases[] = {
      {"same epoch keeps the newer", item(std::nullopt), record("1.2.0", 0), {"1.3.0"}},
      {"item epoch 1 keeps all", item(Item(1.0)), record("1.2.0", 0), {"1.3.0", "1.2.0", "?", "1.1.0"}},
      {"record epoch 1, item epoch 0, none", item(std::nullopt), record("1.2.0", 1), {}},
      {"both epoch 1", item(Item(1.0)), record("1.2.0", 1), {"1.3.0"}},
      {"epoch 2 reads as -1", item(Item(2.0)), record("0.0.1", 0), {}},
      {"explicit 0 reads as -1", item(Item(0.0)), record("0.0.1", -1), {"1.3.0", "1.2.0", "1.1.0"}},
      {"nothing installed yet", item(std::nullopt), record("", 0), {"1.3.0", "1.2.0", "1.1.0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(versions(changesAfter(c.item, c.record)), c.want) << c.name;

  // Changes given as an object instead of a list, or not given at all, yield no news and no
  // failure.
  EXPECT_TRUE(changesAfter(Item::parse(R"({"changes": {"version": "9.0.0"}})"), record("1.0.0", 0)).empty());
  EXPECT_TRUE(changesAfter(Item::parse(R"({"id": "x"})"), record("1.0.0", 0)).empty());
  // Entries come back whole.
  auto kept = changesAfter(item(std::nullopt), record("1.2.0", 0));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], Item::parse(R"({"version": "1.3.0", "notes": ["new"]})"));
}

// A source without "://" is made absolute, its links are resolved, and its special characters are
// escaped: "my hub%" becomes "my%20hub%25". A directory gets "/index.json" appended, while a path
// that already names a .json file stays as it is, even if nothing exists there.
TEST_F(EnvTest, ToURLForms) {
  const fs::path root = fs::canonical(box.root);
  fs::create_directories(box.home / "hub");
  fs::create_directories(box.root / "my hub%");
  fs::create_directories(box.root / "real");
  fs::create_directory_symlink(box.root / "real", box.root / "linked");
  testkit::write_file(box.root / "real/list.json", "{}");

  // The working directory belongs to the whole process, so it is put back however the test ends.
  // As a local object this is destroyed before the fixture, and the process has left the sandbox
  // by the time that is torn down.
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } cwd;
  fs::current_path(box.root);

  const std::string home = fs::canonical(box.home).string();
  struct Case {
    std::string source;
    std::string want;
  } cases[] = {
      {"https://example.org/hub/index.json", "https://example.org/hub/index.json"},
      {"file:///srv/hub", "file:///srv/hub"},
      {"odd://x y", "odd://x y"},
      {"~/hub", "file://" + home + "/hub/index.json"},
      {"hub-missing/index.json", "file://" + root.string() + "/hub-missing/index.json"},
      {"./real/../linked", "file://" + root.string() + "/real/index.json"},
      {"linked/list.json", "file://" + root.string() + "/real/list.json"},
      {"my hub%", "file://" + root.string() + "/my%20hub%25/index.json"},
      {(box.root / "real").string() + "/", "file://" + root.string() + "/real/index.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(toURL(c.source), c.want) << c.source;
}

// The two differ on a dangling link: isDir follows it and finds nothing, while exists sees the
// link itself.
TEST_F(EnvTest, IsDirFollowsLinksExistsDoesNot) {
  fs::create_directories(box.root / "d");
  fs::create_directory_symlink(box.root / "d", box.root / "to-d");
  fs::create_symlink(box.root / "gone", box.root / "dangling");
  testkit::write_file(box.root / "f", "");
  EXPECT_TRUE(isDir((box.root / "to-d").string()));
  EXPECT_FALSE(isDir((box.root / "f").string()));
  EXPECT_FALSE(isDir((box.root / "dangling").string()));
  EXPECT_TRUE(exists((box.root / "dangling").string()));
  EXPECT_FALSE(exists((box.root / "gone").string()));
  EXPECT_FALSE(exists(""));
}

// A candidate counts only if it holds a .git entry. NEXIL_REPO_ROOT goes before the shell, and the
// repository recorded in version.json serves when neither of them qualifies.
TEST_F(EnvTest, CheckoutCandidatesInOrder) {
  const fs::path root = box.root / "root", shell = box.root / "shell", recorded = box.root / "recorded";
  for (const auto& d : {root, shell, recorded}) fs::create_directories(d);
  Env e = env();
  e.Shell = shell.string();
  auto version = [&](const std::string& json) { testkit::write_file(box.config / "nexil/version.json", json); };

  EXPECT_EQ(e.checkout(), "");  // no .git anywhere

  version(R"({"repo_path": ")" + recorded.string() + R"("})");
  fs::create_directories(recorded / ".git");
  EXPECT_EQ(e.checkout(), recorded.string());
  // A repo_path that is not a text is passed over for the camel-case spelling.
  version(R"({"repo_path": 7, "repoPath": ")" + recorded.string() + R"("})");
  EXPECT_EQ(e.checkout(), recorded.string());
  version("{not json");
  EXPECT_EQ(e.checkout(), "");

  // A .git link counts as it is, even one that leads nowhere.
  fs::create_symlink(box.root / "gone", shell / ".git");
  EXPECT_EQ(e.checkout(), shell.string());

  vars.set("NEXIL_REPO_ROOT", root.string().c_str());
  EXPECT_EQ(e.checkout(), shell.string());  // the root has no .git yet
  // A .git file, as Git's linked worktrees have, is accepted like a directory, and what it points
  // to is not checked here.
  testkit::write_file(root / ".git", "gitdir: elsewhere\n");
  EXPECT_EQ(e.checkout(), root.string());

  // With no installed shell the root and version.json still count.
  e.Shell.clear();
  vars.set("NEXIL_REPO_ROOT", nullptr);
  version(R"({"repo_path": ")" + recorded.string() + R"("})");
  EXPECT_EQ(e.checkout(), recorded.string());
}

// The history is first, second, third on main, with side branching off after second. HEAD on main
// therefore contains the first three commits but not side.
TEST_F(EnvTest, BranchAndBaseFromRealGit) {
  testkit::GitRepos repos(box);
  const fs::path repo = repos.clone("checkout");
  const std::string first = repos.git(repo, {"rev-parse", "HEAD"});
  const std::string second = repos.commit(repo, "second");
  repos.git(repo, {"checkout", "-q", "-b", "side"});
  const std::string side = repos.commit(repo, "side");
  // Going back to main before the next commit is what keeps side out of third's ancestry.
  repos.git(repo, {"checkout", "-q", "main"});
  const std::string third = repos.commit(repo, "third");

  Env e = env();
  EXPECT_EQ(e.branch(), "");  // no checkout yet
  EXPECT_FALSE(e.hasBase(first));

  vars.set("NEXIL_REPO_ROOT", repo.c_str());
  EXPECT_EQ(e.branch(), "main");
  EXPECT_EQ(e.sources(), Strings{std::string(mainSource())});

  // A base must look like a commit id of at least seven hexadecimal digits. "HEAD", "main" and a
  // six-digit prefix are refused although Git could resolve them; forty times "f" has the right
  // form but names no commit.
  struct Case {
    std::string base;
    bool want;
  } onHead[] = {
      {first, true}, {first.substr(0, 7), true}, {second, true}, {third, true},
      {side, false}, {"HEAD", false},             {"main", false}, {first.substr(0, 6), false},
      {std::string(40, 'f'), false},
  };
  for (const auto& c : onHead) EXPECT_EQ(e.hasBase(c.base), c.want) << c.base;

  // A copy install is described by the commit version.json names.
  auto version = [&](const std::string& json) { testkit::write_file(box.config / "nexil/version.json", json); };
  struct CopyCase {
    const char* name;
    std::string json;
    std::string base;
    // For a copy, the recorded commit is what must contain the base: with second recorded, third
    // is refused although the checkout's HEAD has it. A copy that records no usable commit gives
    // false and does not fall back to HEAD. With no mode given, a recorded repository other than
    // the checkout also means a copy. A mode that is not a text, or a null document, leaves HEAD
    // in charge, while a document that does not decode or is no object gives false.
    bool want;
  } copies[] = {
      {"copy contains its commit", R"({"install_mode": "repo-copy", "commit": ")" + second + R"("})", second, true},
      {"copy lacks a later commit", R"({"install_mode": "repo-copy", "commit": ")" + second + R"("})", third, false},
      {"camel-case mode", R"({"install_mode": "", "installMode": "repo-copy", "commit": ")" + first + R"("})", second,
       false},
      {"copy without a commit", R"({"install_mode": "repo-copy"})", first, false},
      {"copy naming HEAD", R"({"install_mode": "repo-copy", "commit": "HEAD"})", first, false},
      {"no mode, repository elsewhere",
       R"({"repo_path": "/srv/src", "commit": ")" + second.substr(0, 12) + R"("})", third, false},
      {"no mode, repository elsewhere, contained",
       R"({"repoPath": "/srv/src", "commit": ")" + second.substr(0, 12) + R"("})", first, true},
      {"linked install uses HEAD", R"({"install_mode": "repo-link", "commit": ")" + first + R"("})", third, true},
      {"mode not a text", R"({"install_mode": 1, "commit": ")" + first + R"("})", third, true},
      {"null document", "null", third, true},
      {"invalid JSON", "{", first, false},
      {"not an object", R"(["repo-copy"])", first, false},
  };
  for (const auto& c : copies) {
    version(c.json);
    EXPECT_EQ(e.hasBase(c.base), c.want) << c.name;
  }

  // The candidate's HEAD stands in for the installed base whatever
  // version.json says.
  version("{");
  // version.json is broken at this point, so the true answer below can come only from the
  // checkout's HEAD.
  e.CandidateBase = true;
  EXPECT_TRUE(e.hasBase(third));
  EXPECT_FALSE(e.hasBase(side));
  // Reset because the steps below go on using the same Env and depend on version.json again.
  e.CandidateBase = false;

  // A version.json that cannot be read as a file gives false; one that is
  // missing leaves HEAD.
  fs::remove(box.config / "nexil/version.json");
  fs::create_directories(box.config / "nexil/version.json");
  EXPECT_FALSE(e.hasBase(first));
  fs::remove(box.config / "nexil/version.json");
  EXPECT_TRUE(e.hasBase(first));

  // The shell's own checkout equal to the recorded repository is no copy.
  e.Shell = repo.string();
  vars.set("NEXIL_REPO_ROOT", nullptr);
  version(R"({"repo_path": ")" + repo.string() + R"(", "commit": ")" + first + R"("})");
  // The recorded commit is first, which does not contain third, so a true answer shows that HEAD
  // was used.
  EXPECT_TRUE(e.hasBase(third));

  // The prerelease branch brings the prerelease catalogue after the main
  // one; a detached HEAD has no branch.
  repos.git(repo, {"checkout", "-q", "-b", "prerelease"});
  EXPECT_EQ(e.branch(), "prerelease");
  testkit::write_file(box.config / "nexil/config.json", R"({"hub": {"sources": ["mine"]}})");
  EXPECT_EQ(e.sources(), (Strings{std::string(mainSource()), std::string(prereleaseSource()), "mine"}));
  // This commit exists on the prerelease branch alone, so hasBase must change its answer when the
  // checkout switches branch, with no change to the Env.
  const std::string early = repos.commit(repo, "prerelease only");
  EXPECT_TRUE(e.hasBase(early));
  repos.git(repo, {"checkout", "-q", "main"});
  EXPECT_FALSE(e.hasBase(early));
  EXPECT_EQ(e.sources(), (Strings{std::string(mainSource()), "mine"}));
  repos.git(repo, {"checkout", "-q", "prerelease"});
  EXPECT_TRUE(builtInSource(prereleaseSource()));
  EXPECT_FALSE(builtInSource("mine"));
  // HEAD still points at the prerelease commit, so the empty name comes from the detached state
  // and not from a different commit.
  repos.git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(e.branch(), "");
}

// The fake git hangs and PATH holds nothing but the sandbox's programs, so branch has to give up
// by itself. The test takes at least nine seconds for that reason.
TEST_F(EnvTest, GitThatNeverAnswersCountsAsFailing) {
  box.fake("git").answer({.hang = true});
  vars.set("PATH", box.bin.c_str());
  fs::create_directories(box.root / "repo/.git");
  vars.set("NEXIL_REPO_ROOT", (box.root / "repo").c_str());
  Env e = env();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e.branch(), "");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the command really was waited for and did not fail at once; the
  // upper one leaves room for a slow machine. The single recorded call below means that a timeout
  // is not tried again.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(box.fake("git").calls().size(), 1u);
}

// Go itself supplies the expected texts, so the rows include misuse as well: a missing argument,
// surplus arguments, a wrong type, a lone percent sign. Go writes such mistakes into the text, as
// in "%!d(string=word)", and fail has to do the same.
TEST(Fail, FormatsAsGoDoes) {
  const Error wrapped{"open /x: permission denied", 1};
  struct Case {
    // Each row states its call twice, once as the finished Error and once as format and arguments
    // for Go; the two must be changed together. Character literals take the integral formatArg, so
    // 'a' arrives as 97 and is given to Go as "d:97".
    Error got;
    std::string format;
    Strings goArgs;  // s:<hex>, d:<n>, e:<hex>
  } cases[] = {
      {fail(6, "unsupported file in managed package: %s", "/a b/c"), "unsupported file in managed package: %s",
       {"s:" + testkit::hex("/a b/c")}},
      {fail(7, "no item %q in the hub; try: nexil hub search", "x\"y\\z\n\x01\xff\u00e9\u200b"),
       "no item %q in the hub; try: nexil hub search", {"s:" + testkit::hex("x\"y\\z\n\x01\xff\u00e9\u200b")}},
      {fail(6, "%s: larger than %d KB", "src", 2048), "%s: larger than %d KB",
       {"s:" + testkit::hex("src"), "d:2048"}},
      {fail(1, "%v and %v", "text", -12), "%v and %v", {"s:" + testkit::hex("text"), "d:-12"}},
      {fail(6, "read %s: %w", "/f", wrapped), "read %s: %w", {"s:" + testkit::hex("/f"), "e:" + testkit::hex(wrapped.Msg)}},
      {fail(1, "100%% of %s", "it"), "100%% of %s", {"s:" + testkit::hex("it")}},
      {fail(1, "%d then %s", "word", 3), "%d then %s", {"s:" + testkit::hex("word"), "d:3"}},
      {fail(1, "%s %s", "one"), "%s %s", {"s:" + testkit::hex("one")}},
      {fail(1, "only %s", "one", "two", 3), "only %s",
       {"s:" + testkit::hex("one"), "s:" + testkit::hex("two"), "d:3"}},
      {fail(1, "trailing %", "x"), "trailing %", {"s:" + testkit::hex("x")}},
      {fail(1, "%x of %s", "a", "b"), "%x of %s", {"s:" + testkit::hex("a"), "s:" + testkit::hex("b")}},
      {fail(1, "[%-6s|%4s|%-4d|%03d]", "ab", "é", 7, 5), "[%-6s|%4s|%-4d|%03d]",
       {"s:" + testkit::hex("ab"), "s:" + testkit::hex("é"), "d:7", "d:5"}},
      {fail(1, "%-*s|", 5, "ab"), "%-*s|", {"d:5", "s:" + testkit::hex("ab")}},
      {fail(1, "%*d|%*s|", -4, 7, "x", "y"), "%*d|%*s|",
       {"d:-4", "d:7", "s:" + testkit::hex("x"), "s:" + testkit::hex("y")}},
      {fail(1, "[%05s|%06q|%-05d|%05d|%5x|%x|%06x]", "ab", "a", 3, -42, "hi", -255, -255),
       "[%05s|%06q|%-05d|%05d|%5x|%x|%06x]",
       {"s:" + testkit::hex("ab"), "s:" + testkit::hex("a"), "d:3", "d:-42", "s:" + testkit::hex("hi"), "d:-255",
        "d:-255"}},
      {fail(1, "%q %q %q %q", 'a', '\'', '"', 0x1F600), "%q %q %q %q", {"d:97", "d:39", "d:34", "d:128512"}},
      {fail(1, "%q", 0x110000), "%q", {"d:1114112"}},
      {fail(1, "%q", "\u00a0\u2028\U000e0001"), "%q", {"s:" + testkit::hex("\u00a0\u2028\U000e0001")}},
  };
  // One line per row: the format in hexadecimal, then the arguments, separated by spaces. The
  // encoding lets newlines, quotes and bytes that are not valid UTF-8 pass through a protocol made
  // of lines and spaces.
  std::string input;
  for (const auto& c : cases) {
    input += testkit::hex(c.format);
    for (const auto& a : c.goArgs) input += " " + a;
    input += "\n";
  }
  Strings want = testkit::split_lines(testkit::go_run("hub_fail.go", input));
  // The output's last newline can leave an empty element at the end, which would upset the count
  // below.
  if (!want.empty() && want.back().empty()) want.pop_back();
  // Fatal on purpose, because the loop indexes cases by the number of lines that Go returned.
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Compared in hexadecimal, so a difference in a single invalid or invisible byte still shows.
    EXPECT_EQ(testkit::hex(cases[i].got.Msg), want[i]) << cases[i].format << " gave " << cases[i].got.Msg;
  }
  EXPECT_EQ(fail(9, "x").Code, 9);
}

// The rows with 63 digits plus "A" or "g" have the right length, so they fail on the last
// character alone: capitals are refused just like letters outside the hexadecimal range.
TEST(InstallerRegistry, AbsentOrSixtyFourLowerHexDigits) {
  const std::string hex64(64, 'a');
  for (const auto& [token, valid] : std::vector<std::pair<std::string, bool>>{
           {"absent", true},
           {hex64, true},
           {std::string(63, 'a'), false},
           {std::string(65, 'a'), false},
           {std::string(63, 'a') + "A", false},
           {std::string(63, 'a') + "g", false},
           {"", false},
           {"Absent", false},
       }) {
    EXPECT_EQ(validInstallerRegistry(token), valid) << token;
  }
}

}  // namespace
}  // namespace nexil::hub
