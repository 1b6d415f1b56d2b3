/*
 * Checks the merged catalogue, the flags set against installed records, and the JSON encoding of
 * items. The fixture points an Env at sandbox folders; helpers write cache files for the built-in
 * sources and index folders for user sources, and the tests then call Catalogue or Annotate and
 * compare the outcome. The maximum age passed to Catalogue matters throughout, because it decides
 * whether a prepared cache is read or a folder is synced. Loops over cases share one Env, so they
 * reset whatever state an earlier case could leak: caches, pulled lists, plugin folders or the
 * registry.
 */
#include "nexil/hub/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/hooks.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Young enough for every cache a test writes: fetch only what has none.
constexpr std::int64_t kCachedFirst = std::numeric_limits<std::int64_t>::max();
// In nanoseconds, the unit Catalogue takes: 21600 s times 10^9.
constexpr std::int64_t kSixHours = std::int64_t{21600} * 1'000'000'000;

// Relative packages and previews in a cached index resolve against the folder part of this
// address, so its path shows up in the expected results.
const std::string kMainURL = "https://hub.example.org/nexil-linux/index.json";
const std::string kPreURL = "https://hub.example.org/nexil-linux/prerelease/index.json";

// The defaults pass Catalogue's drop tests for a suitable id, so a case needs to spoil just the
// one member it is about. Plugin kinds also get the provides path, which has to match the id.
json entry(const std::string& id, const std::string& kind = "component", const std::string& version = "1.0.0") {
  json e = {{"id", id},
            {"kind", kind},
            {"version", version},
            {"package", "packages/" + id + "-" + version + ".tar.gz"},
            {"sha256", std::string(64, 'a')},
            {"permissions", json::array()}};
  if (findKind(kind).Plugin) e["provides"] = "modules/" + id;
  return e;
}

// Lays extra over an entry. A null removes the key instead of storing a null, which is how the
// tables below describe an absent member.
json with(json e, const json& extra) {
  for (const auto& [k, v] : extra.items()) {
    if (v.is_null()) {
      e.erase(k);
    } else {
      e[k] = v;
    }
  }
  return e;
}

// Members of extra go over the defaults, so a test can replace home or add base and blocked lists.
json index(const std::string& name, const std::vector<json>& items, const json& extra = json::object()) {
  json doc = {{"schema", 1}, {"name", name}, {"home", "https://hub.example.org/" + name}, {"items", items}};
  for (const auto& [k, v] : extra.items()) doc[k] = v;
  return doc;
}

// Gives an empty text for an absent key or another type, so a failed expectation prints a
// difference where a plain get would throw.
std::string str(const Item& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vars.set("NEXIL_REPO_ROOT", nullptr);
    vars.set("NEXIL_HUB_CANDIDATE_BASE", nullptr);
    // The folders set from here on lie in the sandbox, which keeps the registry, caches and
    // plugins of a real installation out of the results.
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    env.Version = "3.9.9";
    main = std::string(mainSource());
    pre = std::string(prereleaseSource());
    user = (box.root / "user").string();
    other = (box.root / "other").string();
  }

  // A cache file for `source` as a sync would have left it.
  void cache(const std::string& source, const std::string& url, const json& doc, std::int64_t fetched = -1,
             const std::string& error = "") {
    // A negative time means now, which makes the cache young. Tests about age pass their own time,
    // and those about failed syncs pass an error, which is left out of the file when empty.
    json file = {{"fetched", fetched < 0 ? std::int64_t(std::time(nullptr)) : fetched}, {"url", url}, {"index", doc}};
    if (!error.empty()) file["error"] = error;
    fs::create_directories(env.Cache);
    testkit::write_file(env.cachePath(source), file.dump());
  }

  // A source that is a local folder, read through a sync.
  static void folder(const std::string& dir, const json& doc) {
    fs::create_directories(dir);
    // A folder used as a source is read through its index.json, so changing this file between
    // calls changes what the next sync finds.
    testkit::write_file(fs::path(dir) / "index.json", doc.dump());
  }

  // The roles of the sources, for short expectations.
  std::string role(const std::string& source) const {
    if (source == main) return "main";
    if (source == pre) return "pre";
    if (source == user) return "user";
    if (source == other) return "other";
    // An unknown source comes back as it is, so a wrong result shows the actual name in the
    // failure message.
    return source;
  }

  // "id role version" per offered item, in order.
  std::vector<std::string> offered(const std::vector<Item>& items) const {
    std::vector<std::string> out;
    // One text per item lets a single comparison check the order, the owning source and the
    // version together.
    for (const auto& i : items) out.push_back(str(i, "id") + " " + role(str(i, "source")) + " " + str(i, "version"));
    return out;
  }

  // Describes an item as installed at the target the Env would choose for it. The digest differs
  // from the one entry() writes, and provides is filled for plugin kinds alone.
  Record record(const std::string& kind, const std::string& version, const std::string& source,
                const std::string& id) const {
    Record r;
    r.Kind = kind;
    r.Version = version;
    r.SHA256 = std::string(64, 'b');
    r.Source = source;
    r.Name = id;
    r.Path = env.target(kind, id);
    r.Installed = "2026-01-02T03:04:05Z";
    if (findKind(kind).Plugin) r.Provides = "modules/" + id;
    return r;
  }

  // Records the items as installed; `present` ones get a folder at their
  // install target.
  void install(const std::map<std::string, Record>& records, bool present = true) {
    auto saved = env.saveRecords(records);
    // A failed ASSERT in a helper leaves the helper, not the calling test, which then runs on.
    ASSERT_TRUE(saved) << saved.error().Msg;
    if (!present) return;
    // An empty folder is enough for the item to count as present. Passing false for `present`
    // gives a record with nothing behind it.
    for (const auto& [id, r] : records) fs::create_directories(env.target(r.Kind, id));
  }

  testkit::ScopedEnv vars;
  testkit::Sandbox box;
  Env env;
  std::string main, pre, user, other;
};

// One scenario of sources and installed records, and what is offered.
struct MergeCase {
  const char* name;
  std::vector<json> main, pre, user;
  std::map<std::string, std::pair<std::string, std::string>> installed;  // id -> kind, source role
  // Texts in the form offered() builds, in the order of the list.
  std::vector<std::string> expect;
  // Lists the user's source ahead of the built-in ones, so that it takes a shared id first.
  bool userFirst = false;
};

// Runs whole merges, where order, role, kind, version and installed records act together. In the
// first case xeno 2.1.0 from prerelease replaces main's 2.0.0 in second place, before beta, and
// gamma, which main lacks, goes to the end.
TEST_F(CatalogueTest, MergesTheSourcesAsTheirRolesDecide) {
  const std::vector<MergeCase> cases = {
      {"a newer prerelease copy takes the main copy's place",
       {entry("alpha"), entry("xeno", "component", "2.0.0"), entry("beta")},
       {entry("xeno", "component", "2.1.0"), entry("gamma")},
       {},
       {},
       {"alpha main 1.0.0", "xeno pre 2.1.0", "beta main 1.0.0", "gamma pre 1.0.0"}},
      {"an older or equal prerelease copy leaves the main one",
       {entry("xeno", "component", "2.0.0"), entry("yolk", "component", "2.0.0")},
       {entry("xeno", "component", "1.9.0"), entry("yolk", "component", "2.0.0")},
       {},
       {},
       {"xeno main 2.0.0", "yolk main 2.0.0"}},
      {"a prerelease copy of another kind does not replace",
       {entry("xeno", "component", "1.0.0")},
       {entry("xeno", "design", "3.0.0")},
       {},
       {},
       {"xeno main 1.0.0"}},
      {"the prerelease index's own repeat is dropped even when newer",
       {},
       {entry("xeno", "component", "1.0.0"), entry("xeno", "component", "1.1.0")},
       {},
       {},
       {"xeno pre 1.0.0"}},
      {"a repeat inside one index keeps the first",
       {entry("xeno", "component", "1.0.0"), entry("xeno", "component", "5.0.0")},
       {},
       {},
       {},
       {"xeno main 1.0.0"}},
      {"a user's source after the main source does not replace it",
       {entry("xeno", "component", "1.0.0")},
       {},
       {entry("xeno", "component", "9.0.0"), entry("mine")},
       {},
       {"xeno main 1.0.0", "mine user 1.0.0"}},
      {"a user's source listed first keeps the id from the prerelease one",
       {entry("xeno", "component", "1.0.0")},
       {entry("xeno", "component", "9.0.0")},
       {entry("xeno", "component", "1.0.0")},
       {},
       {"xeno user 1.0.0"},
       true},
      {"an item installed from a user's source is offered only by it",
       {entry("xeno", "component", "2.0.0")},
       {entry("xeno", "component", "3.0.0")},
       {entry("xeno", "component", "1.0.0")},
       {{"xeno", {"component", "user"}}},
       {"xeno user 1.0.0"}},
      {"an item installed with no source is offered by any",
       {entry("xeno", "component", "2.0.0")},
       {},
       {},
       {{"xeno", {"component", ""}}},
       {"xeno main 2.0.0"}},
      {"main and prerelease are one lineage for an installed item",
       {entry("xeno", "component", "2.0.0"), entry("yolk", "widget", "1.0.0")},
       {entry("xeno", "component", "2.1.0")},
       {},
       {{"xeno", {"component", "main"}}, {"yolk", {"widget", "pre"}}},
       {"xeno pre 2.1.0", "yolk main 1.0.0"}},
      {"an id installed with another kind is offered nowhere",
       {entry("xeno", "component")},
       {},
       {entry("xeno", "component")},
       {{"xeno", {"design", "user"}}},
       {}},
      {"the tovan epoch restarts from the built-in sources only",
       {with(entry("tovan", "family", "9.9.9"), {})},
       {with(entry("tovan", "family", "1.5.0"), {{"versionEpoch", 1}, {"minNexil", "3.2.1"}})},
       {},
       {},
       {"tovan pre 1.5.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sandbox per case, because records, caches and pulled lists left by the one before would
    // take part in the merge.
    testkit::Sandbox fresh;
    env.Cache = (fresh.cache / "nexil/hub").string();
    env.State = (fresh.state / "nexil/hub").string();
    env.Plugins = (fresh.data / "nexil/plugins").string();
    env.ConfigHome = fresh.config.string();
    env.pulled.clear();
    user = (fresh.root / "user").string();
    cache(main, kMainURL, index("main", c.main));
    cache(pre, kPreURL, index("prerelease", c.pre));
    folder(user, index("mine", c.user));
    env.Sources = c.userFirst ? std::vector{user, main, pre} : std::vector{main, pre, user};
    std::map<std::string, Record> records;
    for (const auto& [id, ks] : c.installed) {
      // The empty role stands for a record without a source, which any source may offer. at()
      // throws on a misspelt role instead of quietly making an empty source.
      const std::map<std::string, std::string> roles = {{"main", main}, {"pre", pre}, {"user", user}, {"", ""}};
      const std::string source = roles.at(ks.second);
      // Recorded at 0.1.0, below the versions offered, which shows that the record's kind and
      // source decide here and not its version.
      records[id] = record(ks.first, "0.1.0", source, id);
    }
    if (!records.empty()) install(records);
    // The two built-in sources have caches and are read from them; the user's folder has none in
    // the new sandbox and is synced.
    auto [items, rows] = env.Catalogue(kCachedFirst);
    EXPECT_EQ(offered(items), c.expect);
    // Three rows even in cases where a source offers nothing or has its entries dropped.
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) EXPECT_EQ(r.error, "") << r.source;
  }
}

// Epoch 1 needs a built-in source, a minNexil of at least 3.2.1 and, as the 2.0.0 case shows, a
// version that is not too high. The 3.10.0 case passes because 10 is compared with 2 as a number;
// as texts, 3.10.0 would sort below 3.2.1.
TEST_F(CatalogueTest, EpochOneIsTakenOnlyFromBuiltInSourcesWithANewEnoughShell) {
  struct Case {
    const char* name;
    json extra;
    bool fromMain, fromUser;
  };
  const std::vector<Case> cases = {
      {"no epoch key", json::object(), true, true},
      {"an explicit epoch 0 reads as -1", {{"versionEpoch", 0}}, false, false},
      {"epoch 1 with minNexil 3.2.1", {{"versionEpoch", 1}, {"minNexil", "3.2.1"}}, true, false},
      {"epoch 1 with minNexil 3.10.0", {{"versionEpoch", 1}, {"minNexil", "3.10.0"}}, true, false},
      {"epoch 1 with minNexil 3.2.0", {{"versionEpoch", 1}, {"minNexil", "3.2.0"}}, false, false},
      {"epoch 1 without minNexil", {{"versionEpoch", 1}}, false, false},
      {"epoch 1 at 2.0.0", {{"versionEpoch", 1}, {"minNexil", "3.2.1"}, {"version", "2.0.0"}}, false, false},
      {"epoch 2", {{"versionEpoch", 2}, {"minNexil", "3.2.1"}}, false, false},
      {"epoch as a text", {{"versionEpoch", "1"}, {"minNexil", "3.2.1"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.pulled.clear();
    const json tovan = with(entry("tovan", "family", "1.5.0"), c.extra);
    // Both sources carry the same entry, so a difference between the two results can come from
    // nothing but the source.
    cache(main, kMainURL, index("main", {tovan}));
    folder(user, index("mine", {tovan}));
    env.Sources = {main};
    EXPECT_EQ(env.Catalogue(kCachedFirst).first.size(), c.fromMain ? 1u : 0u) << "main";
    env.Sources = {user};
    // Zero forces a sync. The user's folder was cached by the case before, and a cache-first call
    // would read that older entry again.
    EXPECT_EQ(env.Catalogue(0).first.size(), c.fromUser ? 1u : 0u) << "user";
  }
}

// Each drop test on its own: the bad entry of the main source is left out
// and takes no id, so the user's good entry of the same id is offered.
TEST_F(CatalogueTest, EachDropTestLeavesTheIdFree) {
  struct Case {
    const char* name;
    json bad;
    std::map<std::string, Record> installed;
  };
  // Each entry differs from a good one in a single respect, so a failure points at one drop test.
  // The version given as a number reads as an empty text and fails the version pattern; the null
  // values take kind and provides away.
  const std::vector<Case> cases = {
      {"unknown kind", with(entry("xeno"), {{"kind", "gadget"}}), {}},
      {"kind with different case", with(entry("xeno"), {{"kind", "Component"}}), {}},
      {"no kind", with(entry("xeno"), {{"kind", nullptr}}), {}},
      {"id not valid for the kind", with(entry("xeno"), {{"id", "Xeno"}}), {}},
      {"two-letter id of a widget", with(entry("xe", "widget"), {}), {}},
      {"two numbers in the version", with(entry("xeno"), {{"version", "1.0"}}), {}},
      {"a suffix on the version", with(entry("xeno"), {{"version", "1.0.0-rc1"}}), {}},
      {"a number as the version", with(entry("xeno"), {{"version", 1}}), {}},
      {"explicit epoch 0", with(entry("xeno"), {{"versionEpoch", 0}}), {}},
      {"reserved plugin id", with(entry("common"), {}), {}},
      {"provides of another id", with(entry("xeno"), {{"provides", "modules/other"}}), {}},
      {"provides missing", with(entry("xeno"), {{"provides", nullptr}}), {}},
      {"provides below the id", with(entry("xeno"), {{"provides", "modules/xeno/sub"}}), {}},
      {"a local package from a remote index", with(entry("xeno"), {{"package", "file:///tmp/xeno.tar.gz"}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.pulled.clear();
    // Without this the user's source would be served from the index cached by the previous case,
    // with that case's id.
    fs::remove_all(env.Cache);
    // In this case the id itself is at fault, so the good copy carries the lower-case form. The
    // other cases share the bad entry's id exactly, which proves that a dropped entry did not take
    // it.
    const std::string id = str(c.bad, "id") == "Xeno" ? "xeno" : str(c.bad, "id");
    // A kind under which the id is good (no plugin may be called "common").
    const json good = with(entry(id, id == "common" ? "widget" : "component"), {{"name", "good"}});
    cache(main, kMainURL, index("main", {c.bad}));
    folder(user, index("mine", {good}));
    // Main goes first, so the bad entry would hold the id if it were let through.
    env.Sources = {main, user};
    auto [items, rows] = env.Catalogue(kCachedFirst);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(str(items[0], "source"), user);
    EXPECT_EQ(str(items[0], "name"), "good");
    // The index still counts as fetched, with every entry.
    EXPECT_EQ(rows[0].count, 1);
    EXPECT_EQ(rows[0].error, "");
  }
}

// Main is listed first and has the higher version, yet the record names another source. Main's
// 5.0.0 has to be dropped before ids are taken, or the installed lineage's 1.0.0 would find its id
// held.
TEST_F(CatalogueTest, AnEntryInstalledFromAnotherSourceIsDroppedBeforeItTakesTheId) {
  install({{"xeno", record("component", "1.0.0", other, "xeno")}});
  folder(other, index("other", {entry("xeno", "component", "1.0.0")}));
  cache(main, kMainURL, index("main", {entry("xeno", "component", "5.0.0")}));
  env.Sources = {main, other};
  auto items = env.Catalogue(kCachedFirst).first;
  EXPECT_EQ(offered(items), std::vector<std::string>{"xeno other 1.0.0"});

  // An unreadable registry counts as nothing installed.
  testkit::write_file(fs::path(env.State) / "installed.json", "{");
  items = env.Catalogue(kCachedFirst).first;
  EXPECT_EQ(offered(items), std::vector<std::string>{"xeno main 5.0.0"});
}

// A file address for a package is accepted from an index that is itself local and dropped from a
// remote one. Relative packages work in both, since they resolve to the same kind of address as
// their index.
TEST_F(CatalogueTest, LocalPackagesOnlyFromLocalIndexes) {
  cache(main, kMainURL,
        index("main", {with(entry("remote-file"), {{"package", "file:///srv/remote-file.tar.gz"}}),
                       with(entry("remote-rel"), {{"package", "../pkg/remote-rel.tar.gz"}})}));
  folder(user, index("mine", {with(entry("local-file"), {{"package", "file:///srv/local-file.tar.gz"}}),
                             with(entry("local-rel"), {{"package", "pkg/local-rel.tar.gz"}})}));
  env.Sources = {main, user};
  auto items = env.Catalogue(kCachedFirst).first;
  ASSERT_EQ(offered(items), (std::vector<std::string>{"remote-rel main 1.0.0", "local-file user 1.0.0",
                                                      "local-rel user 1.0.0"}));
  // The two dots climb out of nexil-linux, the folder of the index, so pkg lands directly below
  // the host.
  EXPECT_EQ(str(items[0], "packageUrl"), "https://hub.example.org/pkg/remote-rel.tar.gz");
  EXPECT_EQ(str(items[1], "packageUrl"), "file:///srv/local-file.tar.gz");
  // The last 10 characters of the source's address are index.json; cutting them leaves the folder
  // that relative packages resolve against.
  EXPECT_EQ(str(items[2], "packageUrl"), toURL(user).substr(0, toURL(user).size() - 10) + "pkg/local-rel.tar.gz");
}

// Covers the keys Catalogue adds to an entry: what it overwrites, what it leaves out and what it
// keeps. The entries are widgets, so the plugin tests do not interfere.
TEST_F(CatalogueTest, DerivedKeysOfAnOfferedItem) {
  // A home on GitHub is what makes page() add a branch and a path; the user's index below has a
  // home elsewhere for contrast.
  const json home = {{"home", "https://github.com/maker/nexil-hub"}};
  cache(main, kMainURL,
        index("main",
              {with(entry("alpha", "widget"), {{"path", "widgets/alpha"},
                                                {"preview", "previews/alpha.png"},
                                                {"download", "https://dl.example.org/alpha.tar.gz"},
                                                {"summary", "Kept as it is"},
                                                {"tags", {"a", "b"}},
                                                {"source", "overwritten"}}),
               with(entry("beta", "widget"), {{"download", "http://dl.example.org/beta.tar.gz"}}),
               with(entry("gamma", "widget"), {{"download", "https:/"}, {"preview", ""}})},
              home));
  cache(pre, kPreURL, index("prerelease", {with(entry("delta", "widget"), {{"path", "widgets/delta"}})}, home));
  folder(user, index("mine", {with(entry("omega", "widget"), {{"path", "widgets/omega"}})},
                     {{"home", "https://gitlab.example/maker/hub"}}));
  env.Sources = {main, pre, user};
  auto items = env.Catalogue(kCachedFirst).first;
  ASSERT_EQ(items.size(), 5u);

  const Item& alpha = items[0];
  // The entry arrived with a source of its own, and the derived value has replaced it.
  EXPECT_EQ(alpha["source"], main);
  EXPECT_EQ(alpha["sourceName"], "main");
  EXPECT_EQ(alpha["sourceOffline"], false);
  EXPECT_EQ(alpha["blocked"], "");
  EXPECT_EQ(alpha["packageUrl"], "https://hub.example.org/nexil-linux/packages/alpha-1.0.0.tar.gz");
  EXPECT_EQ(alpha["downloadUrl"], "https://dl.example.org/alpha.tar.gz");
  EXPECT_EQ(alpha["previewUrl"], "https://hub.example.org/nexil-linux/previews/alpha.png");
  EXPECT_EQ(alpha["page"], "https://github.com/maker/nexil-hub/tree/main/widgets/alpha");
  // Members without a derived counterpart pass through as the index wrote them.
  EXPECT_EQ(alpha["summary"], "Kept as it is");
  EXPECT_EQ(alpha["tags"], json({"a", "b"}));

  // beta's download is plain http and gamma's stops one slash short of the https prefix. Neither
  // gets a downloadUrl key, as opposed to an empty one.
  EXPECT_FALSE(items[1].contains("downloadUrl"));
  // Without a preview the key is still there, holding an empty text, unlike downloadUrl.
  EXPECT_EQ(items[1]["previewUrl"], "");
  // beta has no path, so its page is the bare home even though that is on GitHub.
  EXPECT_EQ(items[1]["page"], "https://github.com/maker/nexil-hub");
  EXPECT_FALSE(items[2].contains("downloadUrl"));
  EXPECT_EQ(items[2]["previewUrl"], "");
  // Same home as main's items, but the folder is looked up on the prerelease branch.
  EXPECT_EQ(items[3]["page"], "https://github.com/maker/nexil-hub/tree/prerelease/widgets/delta");
  EXPECT_EQ(items[3]["sourceName"], "prerelease");
  // omega has a path, yet the home is not on GitHub, so the path is not added.
  EXPECT_EQ(items[4]["page"], "https://gitlab.example/maker/hub");
  EXPECT_EQ(items[4]["sourceName"], "mine");
}

// Follows the pulled lists from the indexes into env.pulled and on into each item's blocked text.
// The list of the third source checks that a source without an index keeps what an earlier call
// stored.
TEST_F(CatalogueTest, PulledListsAndTheBlockedReason) {
  cache(main, kMainURL,
        index("main", {entry("alpha", "component", "1.0.0"), entry("beta", "component", "2.0.0")},
              {{"blocked",
                {{{"id", "alpha"}, {"reason", "main pulled alpha"}},
                 {{"id", "beta"}, {"versions", {"1.0.0"}}, {"reason", "only the old beta"}}}}}));
  cache(pre, kPreURL,
        index("prerelease", {entry("alpha", "component", "1.1.0"), entry("gamma")},
              {{"blocked",
                {{{"id", "gamma"}, {"versions", {"1.0.0"}}, {"reason", "pre pulled gamma"}},
                 {{"id", "alpha"}, {"versions", {"0.9.0"}}, {"reason", "an older alpha"}}}}}));
  env.Sources = {main, pre, "never-fetched"};
  env.pulled["never-fetched"] = {Pull{"kept", {}, "from an earlier call"}};
  // Cache only: the third source has no cache and must not be fetched, so it yields a row with an
  // error and no items.
  auto [items, rows] = env.Catalogue(-1);

  auto ids = [](const std::vector<Pull>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id + ": " + p.reason);
    return out;
  };
  EXPECT_EQ(ids(env.pulled[main]), (std::vector<std::string>{"alpha: main pulled alpha", "beta: only the old beta"}));
  // Own pulls first, main's appended. The lists are joined without removing repeats, so alpha
  // stands in it twice with different versions.
  EXPECT_EQ(ids(env.pulled[pre]), (std::vector<std::string>{"gamma: pre pulled gamma", "alpha: an older alpha",
                                                            "alpha: main pulled alpha", "beta: only the old beta"}));
  EXPECT_EQ(ids(env.pulled["never-fetched"]), std::vector<std::string>{"kept: from an earlier call"});
  ASSERT_EQ(offered(items), (std::vector<std::string>{"alpha pre 1.1.0", "beta main 2.0.0", "gamma pre 1.0.0"}));
  // The prerelease copy falls under main's pull, which names no versions.
  EXPECT_EQ(items[0]["blocked"], "main pulled alpha");
  // Main's pull of beta names 1.0.0 alone, and the offered copy is 2.0.0.
  EXPECT_EQ(items[1]["blocked"], "");
  EXPECT_EQ(items[2]["blocked"], "pre pulled gamma");
  EXPECT_EQ(rows[2].error, "not fetched yet");
  EXPECT_EQ(rows[2].count, 0);
  EXPECT_EQ(rows[2].fetched, 0);
}

// A kept error marks a source's items offline even though its cache is young enough to be used
// without a fetch. The state passes from main to prerelease, whose own cache has no error, but not
// to the user's source.
TEST_F(CatalogueTest, OfflineSourcesMarkTheirItems) {
  cache(main, kMainURL, index("main", {entry("alpha")}), -1, "https://hub.example.org: HTTP 503");
  cache(pre, kPreURL, index("prerelease", {entry("beta")}));
  folder(user, index("mine", {entry("gamma")}));
  env.Sources = {main, pre, user};
  auto [items, rows] = env.Catalogue(kCachedFirst);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(rows[0].error, "https://hub.example.org: HTTP 503");
  EXPECT_EQ(rows[0].count, 1);
  EXPECT_EQ(rows[0].name, "main");
  EXPECT_EQ(items[0]["sourceOffline"], true);
  EXPECT_EQ(items[1]["sourceOffline"], true);  // prerelease follows main
  EXPECT_EQ(items[2]["sourceOffline"], false);

  // With the main source healthy the prerelease items are online.
  cache(main, kMainURL, index("main", {entry("alpha")}));
  // The second call reads main's rewritten cache. beta's own source has not changed, so its flag
  // turns with main's alone.
  items = env.Catalogue(kCachedFirst).first;
  EXPECT_EQ(items[1]["sourceOffline"], false);
}

// An index can name a commit as its base. Plugins are offered when the shell checkout holds that
// commit; the theme gets through in every case, which shows that the rest of the index is still
// used.
TEST_F(CatalogueTest, PluginsWithheldWhenTheShellLacksTheIndexBase) {
  auto gitEnv = testkit::GitRepos::env();
  for (const auto& [k, v] : gitEnv) vars.set(k.c_str(), v ? v->c_str() : nullptr);
  testkit::GitRepos repos(box);
  repos.push({"first"});
  // Read before the clone is made, so the shell has this commit. The later one is added upstream
  // after cloning and never reaches the shell.
  const std::string inShell = repos.git(repos.upstream, {"rev-parse", "HEAD"});
  const fs::path shell = repos.clone("shell");
  const std::string later = repos.commit(repos.upstream, "not in the shell");
  env.Shell = shell.string();

  struct Case {
    const char* name;
    std::string base;
    bool plugins;
  };
  const std::vector<Case> cases = {
      {"no base", "", true},
      {"a commit the shell holds", inShell, true},
      {"its short form", inShell.substr(0, 7), true},
      {"a commit the shell lacks", later, false},
      {"not a commit", "HEAD", false},
  };
  // Caches are rewritten per case, and a case with an empty base leaves the key out of the index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json extra = json::object();
    if (!c.base.empty()) extra["base"] = c.base;
    cache(main, kMainURL, index("main", {entry("plug", "family"), entry("skin", "theme")}, extra));
    env.Sources = {main};
    auto items = env.Catalogue(kCachedFirst).first;
    EXPECT_EQ(offered(items), c.plugins ? (std::vector<std::string>{"plug main 1.0.0", "skin main 1.0.0"})
                                        : (std::vector<std::string>{"skin main 1.0.0"}));
  }

  // Without a shell checkout no base is held.
  env.Shell.clear();
  cache(main, kMainURL, index("main", {entry("plug", "family")}, {{"base", inShell}}));
  // The index names a commit that was held a moment ago, but with no checkout to look in, the
  // plugin is withheld.
  EXPECT_TRUE(env.Catalogue(kCachedFirst).first.empty());
}

// The cache and the folder hold different items, stale and fresh, so the id in the result tells
// which path Catalogue took.
TEST_F(CatalogueTest, MaximumAgeDecidesBetweenCacheAndFetch) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the clock cannot be held";
  const std::int64_t now = 1'800'000'000;
  // The clock is held, because the boundary cases differ by a second or less and would otherwise
  // depend on how fast the test runs.
  vars.set("NEXIL_TEST_CLOCK", std::to_string(now).c_str());
  folder(user, index("fresh", {entry("fresh")}));
  env.Sources = {user};

  struct Case {
    const char* name;
    std::int64_t maxAge, age;
    bool cached;
  };
  // At 21600 s the age is 21600 times 10^9 ns, equal to the limit, and the cache is used. One
  // second more exceeds it, and so does the same age against a limit one nanosecond lower.
  const std::vector<Case> cases = {
      {"six hours to the second", kSixHours, 21600, true},
      {"one second more", kSixHours, 21601, false},
      {"a nanosecond short of the age", kSixHours - 1, 21600, false},
      {"cache only, however old", -1, 1'000'000, true},
      {"always fetch", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since a sync in the case before replaces it. The stored error
    // tells a cached row from a fetched one as well.
    cache(user, toURL(user), index("stale", {entry("stale")}), now - c.age, "earlier failure");
    auto [items, rows] = env.Catalogue(c.maxAge);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(items.size(), 1u);
    if (c.cached) {
      EXPECT_EQ(items[0]["id"], "stale");
      EXPECT_EQ(rows[0].fetched, now - c.age);
      // Reading a cache carries its old error along, whereas a successful fetch clears it.
      EXPECT_EQ(rows[0].error, "earlier failure");
      EXPECT_EQ(rows[0].name, "stale");
    } else {
      EXPECT_EQ(items[0]["id"], "fresh");
      EXPECT_EQ(rows[0].fetched, now);
      EXPECT_EQ(rows[0].error, "");
      EXPECT_EQ(rows[0].name, "fresh");
    }
    EXPECT_EQ(rows[0].url, toURL(user));
    EXPECT_EQ(rows[0].count, 1);
  }
}

// The first call with age zero syncs the folder and leaves a good cache. The second finds an index
// that is refused, reports the error in the row and still offers both items from that cache,
// marked offline.
TEST_F(CatalogueTest, AFailedSyncFallsBackToTheLastGoodIndex) {
  folder(user, index("mine", {entry("alpha"), entry("beta")}));
  env.Sources = {user};
  ASSERT_EQ(env.Catalogue(0).first.size(), 2u);
  testkit::write_file(fs::path(user) / "index.json", R"({"schema":2})");
  auto [items, rows] = env.Catalogue(0);
  EXPECT_EQ(items.size(), 2u);
  EXPECT_NE(rows[0].error, "");
  // Counted from the kept index, not from the refused one.
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(items[0]["sourceOffline"], true);
}

// Annotate over hand-made items: what is installed decides the flags.
class AnnotateTest : public CatalogueTest {
 protected:
  Item offer(const std::string& id, const std::string& kind, const std::string& version, const std::string& source,
             const json& extra = json::object()) const {
    // The source is set last, because Annotate compares it with the record's and entry() does not
    // supply one.
    Item i = with(entry(id, kind, version), extra);
    i["source"] = source;
    return i;
  }

  Item one(const Item& item) const {
    // Orphans may follow the item when other records are installed, hence at least one result; the
    // item asked about stays first.
    auto out = env.Annotate({item});
    EXPECT_GE(out.size(), 1u);
    return out.empty() ? Item() : out[0];
  }
};

// Epoch and version decide together whether an update is due, and news lists the changes the
// installed version does not have yet. Without an update, news is empty whatever the changes say.
TEST_F(AnnotateTest, UpdateAndNewsFollowTheEpochsAndVersions) {
  // The text among the objects checks that a malformed change is passed over without upsetting the
  // others.
  const json changes = {{{"version", "1.3.0"}, {"note", "new"}}, {{"version", "1.2.0"}}, "not an object",
                        {{"version", "1.1.0"}}};
  struct Case {
    const char* name;
    std::string offered;
    json extra;
    std::int64_t recordEpoch;
    bool update;
    std::vector<std::string> news;
  };
  // The record is at 1.2.0 unless its epoch is 1. Offering 1.10.0 is an update because 10 exceeds
  // 2 as a number, and its news is the 1.3.0 change. With a greater item epoch, the older-looking
  // 1.2.0 and 1.1.0 changes count as news too.
  const std::vector<Case> cases = {
      {"newer", "1.3.0", json::object(), 0, true, {"1.3.0"}},
      {"the same", "1.2.0", json::object(), 0, false, {}},
      {"older", "1.1.0", json::object(), 0, false, {}},
      {"numbers compare as numbers", "1.10.0", json::object(), 0, true, {"1.3.0"}},
      {"a greater item epoch", "1.4.0", {{"versionEpoch", 1}, {"id", "tovan"}}, 0, true, {"1.3.0", "1.2.0", "1.1.0"}},
      {"a smaller item epoch", "9.0.0", {{"id", "tovan"}}, 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Item item = offer("tools", "family", c.offered, main, with(c.extra, {{"changes", changes}}));
    // Read back from the item, since extra may have replaced the id given to offer().
    const std::string id = str(item, "id");
    Record r = record("family", "1.2.0", main, id);
    r.VersionEpoch = c.recordEpoch;
    // Offered is 9.0.0 at epoch 0 against 1.5.0 at epoch 1: the higher number loses to the lower
    // epoch.
    if (c.recordEpoch == 1) r.Version = "1.5.0";
    // Folders of the case before are removed, so the id under test is the one put in place by this
    // case.
    fs::remove_all(env.Plugins);
    install({{id, r}});
    Item out = one(item);
    EXPECT_EQ(out["installed"], r.Version);
    EXPECT_EQ(out["update"], c.update);
    std::vector<std::string> news;
    for (const auto& n : out["news"]) news.push_back(n["version"]);
    EXPECT_EQ(news, c.news);
    fs::remove(fs::path(env.State) / "installed.json");
  }
}

// Puts records and folders out of step on purpose. Five records are saved, two of them without a
// folder, and two items are offered; the list must end with exactly the two installed items that
// no offer names.
TEST_F(AnnotateTest, EdgeCasesOfInstalledItems) {
  // Installed, then its folder deleted by hand: not installed here, no
  // update, reviewed against the record, and not an orphan.
  Record gone = record("component", "1.0.0", main, "gone");
  gone.Reach = Reach{{"network"}, {"example.org"}, ""};
  // Installed from the prerelease source, now absent from the sources.
  Record back = record("component", "2.1.0", pre, "back");
  Record zulu = record("widget", "1.0.0", user, "zulu");
  // An empty name makes the orphan fall back to its id.
  zulu.Name = "";
  zulu.Authors = {"Ann <ann@example.org>"};
  zulu.Page = "https://example.org/zulu";
  Record bravo = record("component", "1.0.0", main, "bravo");
  // Cleared so that the orphan has to derive modules/bravo from its id, as Annotate does for
  // plugin kinds.
  bravo.Provides = "";
  install({{"back", back}, {"zulu", zulu}, {"bravo", bravo}});
  auto all = env.loadRecords();
  ASSERT_TRUE(all) << all.error().Msg;
  // gone and lost are added straight to the registry, bypassing install(), so they get no folder
  // at their targets.
  all->emplace("gone", gone);
  all->emplace("lost", record("widget", "1.0.0", user, "lost"));
  ASSERT_TRUE(env.saveRecords(*all));
  // Set by hand, as Annotate reads the lists but no Catalogue call fills them here. It covers the
  // installed 1.0.0 of zulu.
  env.pulled[user] = {Pull{"zulu", {"1.0.0"}, "withdrawn zulu"}};

  env.Sources = {main, user};
  std::vector<Item> items = {
      offer("gone", "component", "1.0.0", main,
            {{"permissions", {"network", "process"}}, {"hosts", {"api.example.org", "other.example"}}}),
      offer("back", "component", "2.0.0", main),
  };
  auto out = env.Annotate(items);
  // The two offers plus bravo and zulu. gone and back were offered, so they are no orphans, and
  // lost is not present.
  ASSERT_EQ(out.size(), 4u);

  EXPECT_EQ(out[0]["installed"], "");
  EXPECT_EQ(out[0]["update"], false);
  ASSERT_TRUE(out[0].contains("reachReview"));
  // The record allowed network and example.org. The offer adds process and other.example, and only
  // those two are reported; api.example.org lies below an allowed host.
  EXPECT_EQ(out[0]["reachReview"]["reason"], "expanded");
  EXPECT_EQ(out[0]["reachReview"]["permissions"], json({"process"}));
  EXPECT_EQ(out[0]["reachReview"]["hosts"], json({"other.example"}));
  EXPECT_EQ(out[0]["reachReview"]["token"].get<std::string>().size(), 64u);

  EXPECT_EQ(out[1]["installed"], "2.1.0");
  EXPECT_EQ(out[1]["update"], true);  // the way back to the main catalogue
  EXPECT_EQ(out[1]["news"], json::array());
  env.Sources = {main, pre, user};
  // With the prerelease source listed again, the ordinary rule applies, and 2.0.0 is not newer
  // than 2.1.0.
  EXPECT_EQ(one(items[1])["update"], false);
  env.Sources = {main, user};

  // The orphans close the list, sorted by id; "lost" has no folder.
  EXPECT_EQ(out[2]["id"], "bravo");
  EXPECT_EQ(out[3]["id"], "zulu");
  // The whole text is compared, which pins down the set of keys, their order and the empty forms.
  // No authors gives null, while the lists without a recorded value give empty arrays.
  EXPECT_EQ(gofmt::Marshal(encodeItem(out[2])),
            R"({"authors":null,"blocked":"","compatible":true,"conflict":false,"description":"","families":[],)"
            R"("id":"bravo","installed":"1.0.0","installedBlocked":"","kind":"component","name":"bravo","news":[],)"
            R"("orphan":true,"page":"","permissions":[],"previewUrl":"","provides":"modules/bravo","source":")" +
                main +
                R"(","summary":"","surfaces":[],"tags":[],"update":false,"version":"1.0.0"})");
  // The angle brackets of the author are written as escapes, as Go's encoder does by default. The
  // widget is no plugin, so its provides stays empty.
  EXPECT_EQ(gofmt::Marshal(encodeItem(out[3])),
            R"({"authors":["Ann \u003cann@example.org\u003e"],"blocked":"","compatible":true,"conflict":false,)"
            R"("description":"","families":[],"id":"zulu","installed":"1.0.0","installedBlocked":"withdrawn zulu",)"
            R"("kind":"widget","name":"zulu","news":[],"orphan":true,"page":"https://example.org/zulu",)"
            R"("permissions":[],"previewUrl":"","provides":"","source":")" +
                user + R"(","summary":"","surfaces":[],"tags":[],"update":false,"version":"1.0.0"})");
}

// The shell has to be at least minNexil. 3.9.9 falls short of 3.10.0 because 9 is below 10,
// although a comparison of texts would say otherwise; an empty or absent minNexil suits any shell.
TEST_F(AnnotateTest, CompatibleComparesVersionsAsNumbers) {
  struct Case {
    const char* shell;
    json minNexil;
    bool compatible;
  };
  const std::vector<Case> cases = {
      {"3.9.9", "3.10.0", false}, {"3.10.0", "3.10.0", true}, {"3.10.1", "3.10.0", true},
      {"0.0.0", "", true},        {"0.0.0", nullptr, true},   {"0.0.0", "0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + " " + c.minNexil.dump());
    env.Version = c.shell;
    // A null minNexil goes through with() and so leaves the item without the key.
    EXPECT_EQ(one(offer("alpha", "widget", "1.0.0", main, {{"minNexil", c.minNexil}}))["compatible"], c.compatible);
  }
}

// Separates the three sources of a conflict: a record of another kind or lineage, something
// unrecorded at the install target, and a foreign entry at the plugin's place in the shell.
TEST_F(AnnotateTest, ConflictWhereSomethingElseStands) {
  const fs::path shell = box.root / "shell";
  fs::create_directories(shell / "modules");
  env.Shell = shell.string();
  install({{"mine", record("component", "1.0.0", "", "mine")},
           {"ours", record("component", "1.0.0", main, "ours")},
           {"theirs", record("component", "1.0.0", user, "theirs")},
           {"kinded", record("design", "1.0.0", main, "kinded")}});
  // A folder without a record: the hub did not put it there as far as the registry knows, so
  // offering loose must report a conflict.
  fs::create_directories(env.target("widget", "loose"));
  fs::create_directories(shell / "modules/taken");
  // This link leads to where the hub would install the plugin itself, and so the place is not
  // taken. The next one leads elsewhere and is.
  fs::create_symlink(env.target("component", "linked"), shell / "modules/linked");
  fs::create_symlink("/elsewhere", shell / "modules/astray");

  struct Case {
    const char* name;
    Item item;
    bool conflict;
  };
  // ours is recorded from main and offered by prerelease without conflict, since both are built
  // in. theirs is recorded from a user's source, so main's offer of the same id and kind
  // conflicts.
  const std::vector<Case> cases = {
      {"installed with no source", offer("mine", "component", "1.0.0", user), false},
      {"installed from the prerelease lineage", offer("ours", "component", "1.1.0", pre), false},
      {"installed from the same source", offer("theirs", "component", "1.1.0", user), false},
      {"installed from another source", offer("theirs", "component", "1.1.0", main), true},
      {"installed as another kind", offer("kinded", "component", "1.1.0", main), true},
      {"something else at the target", offer("loose", "widget", "1.0.0", main), true},
      {"a folder at the shell link", offer("taken", "component", "1.0.0", main), true},
      {"a link to the hub's own target", offer("linked", "component", "1.0.0", main), false},
      {"a link to elsewhere", offer("astray", "component", "1.0.0", main), true},
      {"nothing anywhere", offer("fresh", "component", "1.0.0", main), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one(c.item)["conflict"], c.conflict);
  }
}

TEST_F(AnnotateTest, ReviewOnlyWhenDueAndRenewedEachPass) {
  Record held = record("component", "1.0.0", main, "held");
  // A known but empty reach: the installed version asked for nothing, so the process permission in
  // the offers below counts as an expansion.
  held.Reach = Reach{{}, {}, ""};
  install({{"held", held}, {"vl", record("family", "1.0.0", main, "vl")}});
  const json wide = {{"permissions", {"process"}}};
  // No update: nothing to review, and an earlier pass's review goes.
  Item same = offer("held", "component", "1.0.0", main, wide);
  // Plants the leavings of an earlier pass on an item that has no update due, to show that
  // Annotate removes them and sets nothing new.
  same["reachReview"] = {{"reason", "expanded"}};
  same["retainedDigest"] = std::string(64, 'c');
  Item out = one(same);
  EXPECT_FALSE(out.contains("reachReview"));
  EXPECT_FALSE(out.contains("retainedDigest"));
  // An update asking for more is reviewed; a malformed declaration has no token.
  out = one(offer("held", "component", "1.1.0", main, wide));
  ASSERT_TRUE(out.contains("reachReview"));
  EXPECT_EQ(out["reachReview"]["reason"], "expanded");
  // The null takes permissions out of the item altogether, so its reach cannot be determined and
  // the reason differs from expanded.
  out = one(offer("held", "component", "1.1.0", main, {{"permissions", nullptr}}));
  ASSERT_TRUE(out.contains("reachReview"));
  EXPECT_EQ(out["reachReview"]["reason"], "unknown-candidate");
  EXPECT_FALSE(out["reachReview"].contains("token"));
  // A product family of the main source is never held; nor is an item
  // that is not installed at all.
  EXPECT_FALSE(one(offer("vl", "family", "2.0.0", main, wide)).contains("reachReview"));
  EXPECT_FALSE(one(offer("newcomer", "component", "1.0.0", main, wide)).contains("reachReview"));
  // The installed version's own pull shows beside the item.
  env.pulled[main] = {Pull{"held", {"1.0.0"}, "the installed one"}, Pull{"held", {}, "every one"}};
  EXPECT_EQ(one(offer("held", "component", "1.1.0", main))["installedBlocked"], "the installed one");
}

// Compares the encoder with what a Go program prints for the same documents. The numbers are
// chosen around the limits: integers beyond 64 bits, the switch to exponents, negative zero and
// the largest unsigned value. Keys with other letters and line separators check sorting and
// escaping.
TEST(EncodeItem, WritesTheItemAsGoWritesItsMap) {
  const std::vector<std::string> docs = {
      R"({"id":"a","n":[1,1.5,-0.0,100000000000000000000,1e21,0.000001,1e-7,12345678.9,18446744073709551615],)"
      R"("z":{"b":1,"a":{"y":[],"x":{}}},"é":"<&>","A":null,"t":true,"\u2028":"\u2029"})",
      R"({"changes":[{"version":"1.0.0","n":3}],"version":"1.0.0"})",
  };
  std::string input;
  // Sent as hex, one document per line, so that no character of a document can break the line
  // format.
  for (const auto& d : docs) input += base::hex(d.data(), d.size()) + "\n";
  const auto lines = testkit::split_lines(testkit::go_run("unmarshal.go", input));
  // The program answers with two lines per document; the first of each pair, marked V, is the one
  // compared here.
  ASSERT_EQ(lines.size(), docs.size() * 2);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ("V " + gofmt::Marshal(encodeItem(Item::parse(docs[i]))), lines[i * 2]) << docs[i];
  }

  // A review keeps its record's order inside the sorted item.
  Item item = {{"id", "a"}, {"zeta", 1}};
  ReachReview review{"expanded", {"process"}, {"example.org"}, "https://example.org", std::string(64, 'f')};
  item["reachReview"] = Item(review.toJSON());
  EXPECT_EQ(gofmt::Marshal(encodeItem(item)),
            R"({"id":"a","reachReview":{"reason":"expanded","permissions":["process"],"hosts":["example.org"],)"
            R"("url":"https://example.org","token":")" +
                std::string(64, 'f') + R"("},"zeta":1})");
}

}  // namespace
}  // namespace nexil::hub
