/*
 * Checks the prepared token, the scratch check of fetched packages, and the retention of a held
 * component. The token tests compare the document with a literal text, change one member at a time
 * to see whether the token follows, and compare awkward texts with what a Go program encodes. The
 * file tests work in a sandbox with a real cache and shell directory. RetainTest adds an installed
 * clock component linked into the shell, and its refusal table rebuilds that state before each
 * row.
 */
#include "nexil/hub/prepared.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/package_testing.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

// A planned item with every member the token reads.
Item planned() {
  // The requires are out of order on purpose, and name and update are there although the token
  // ignores them. The change table edits this item, so a member missing here could not be shown to
  // count.
  return Item{{"id", "clock"},
              {"kind", "component"},
              {"version", "1.2.0"},
              {"sha256", std::string(64, 'a')},
              {"source", "https://hub.example/index.json"},
              {"provides", "modules/clock"},
              {"minNexil", "1.0.0"},
              {"retainedDigest", std::string(64, 'b')},
              {"versionEpoch", 1},
              {"requires", {"zeta", "alpha"}},
              {"permissions", {"network"}},
              {"hosts", {"api.example.org"}},
              {"name", "Clock"},
              {"update", true}};
}

// One version behind planned(), like an item about to be updated. Its installed time has
// nanoseconds, so the table can show that cutting them off gives another token.
Record installedRecord() {
  Record r;
  r.Kind = "component";
  r.Version = "1.1.0";
  r.SHA256 = std::string(64, 'c');
  r.Source = "https://hub.example/index.json";
  r.Name = "Clock";
  r.Path = "/home/u/.local/share/nexil/plugins/clock";
  r.Installed = "2026-01-02T03:04:05.123456789+01:00";
  r.Provides = "modules/clock";
  r.Requires = {"alpha"};
  // Members by position: permissions, hosts, and no URL.
  r.Reach = Reach{{"network"}, {"api.example.org"}, {}};
  return r;
}

TEST(PreparedTokenTest, DocumentHasTheDeclaredShape) {
  // The 1 is no text and is dropped, and the rest is sorted with its duplicate kept, giving
  // "a","b","b" in the document.
  Item item = {{"id", "dock"}, {"kind", "widget"}, {"version", "2.0.0"}, {"requires", {1, "b", "a", "b"}}};
  Record r;
  r.Kind = "widget";
  r.Version = "1.0.0";
  // An entry writes every member even when empty, with null for a missing reach. The record leaves
  // out its unset epoch, provides, requires and reach, yet still writes empty texts such as
  // sha256.
  EXPECT_EQ(preparedDocument("3.1.0", {item}, {{"dock", r}}),
            R"({"Version":"3.1.0","Entries":[{"ID":"dock","Kind":"widget","Version":"2.0.0","Hash":"","Source":"",)"
            R"("Provides":"","Minimum":"","Retained":"","VersionEpoch":0,"Requires":["a","b","b"],"Reach":null}],)"
            R"("Records":{"dock":{"kind":"widget","version":"1.0.0","sha256":"","source":"","name":"","path":"",)"
            R"("installed":""}}})");
  // No entries is an empty list and no records an empty object, neither of them null.
  EXPECT_EQ(preparedDocument("3.1.0", {}, {}), R"({"Version":"3.1.0","Entries":[],"Records":{}})");

  const std::string token = preparedToken("3.1.0", {item}, {{"dock", r}});
  // Hashing the document again ties the token to exactly that text, without any prefix or line
  // end.
  const auto digest = base::sha256(preparedDocument("3.1.0", {item}, {{"dock", r}}));
  EXPECT_EQ(token, base::hex(digest.data(), digest.size()));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PreparedTokenTest, EveryMemberCountsAndNothingElse) {
  const std::map<std::string, Record> records = {{"clock", installedRecord()}};
  const std::string base = preparedToken("1.4.0", {planned()}, records);
  // Two equal calls must agree first; otherwise every "differs" row below would pass for the wrong
  // reason.
  ASSERT_EQ(base, preparedToken("1.4.0", {planned()}, records));

  using Change = std::function<void(std::string&, std::vector<Item>&, std::map<std::string, Record>&)>;
  // These two helpers let a row name only the item or record it edits and fit it to the common
  // signature of Change.
  auto item = [](std::function<void(Item&)> f) -> Change {
    return [f](std::string&, std::vector<Item>& items, std::map<std::string, Record>&) { f(items[0]); };
  };
  auto record = [](std::function<void(Record&)> f) -> Change {
    // at() throws if the clock record is gone, where operator[] would quietly add an empty one.
    return [f](std::string&, std::vector<Item>&, std::map<std::string, Record>& rs) { f(rs.at("clock")); };
  };
  struct Case {
    const char* name;
    Change change;
    // Whether the token must stay as it was after the change.
    bool same;
  };
  // Rows marked false change something the document writes. An epoch going from 1 to 2 counts
  // because it is written as -1. Dropping the permissions leaves no declared reach at all,
  // although the hosts are still listed. The rows marked true, from the reordered requirements on,
  // change the item but not its identity.
  const std::vector<Case> cases = {
      {"id", item([](Item& i) { i["id"] = "clock2"; }), false},
      {"kind", item([](Item& i) { i["kind"] = "design"; }), false},
      {"version", item([](Item& i) { i["version"] = "1.2.1"; }), false},
      {"digest", item([](Item& i) { i["sha256"] = std::string(64, 'd'); }), false},
      {"source", item([](Item& i) { i["source"] = "https://other.example/index.json"; }), false},
      {"provides", item([](Item& i) { i["provides"] = "modules/clock/x"; }), false},
      {"minimum", item([](Item& i) { i["minNexil"] = "1.0.1"; }), false},
      {"retained digest", item([](Item& i) { i.erase("retainedDigest"); }), false},
      {"epoch 1 to absent", item([](Item& i) { i.erase("versionEpoch"); }), false},
      {"epoch 1 to 2", item([](Item& i) { i["versionEpoch"] = 2; }), false},
      {"a requirement more", item([](Item& i) { i["requires"].push_back("beta"); }), false},
      {"a duplicate requirement", item([](Item& i) { i["requires"].push_back("alpha"); }), false},
      {"no requirements", item([](Item& i) { i.erase("requires"); }), false},
      {"a permission", item([](Item& i) { i["permissions"].push_back("files"); }), false},
      {"a host", item([](Item& i) { i["hosts"] = {"example.org"}; }), false},
      {"no declared reach", item([](Item& i) { i.erase("permissions"); }), false},
      {"base version", [](std::string& v, auto&, auto&) { v = "1.4.1"; }, false},
      {"a second entry",
       [](std::string&, std::vector<Item>& items, auto&) {
         // Has nothing but an id; the entry's other members are written empty, which still
         // lengthens the list.
         items.push_back(Item{{"id", "x"}});
       },
       false},
      {"no entries", [](std::string&, std::vector<Item>& items, auto&) { items.clear(); }, false},
      {"no records", [](std::string&, auto&, std::map<std::string, Record>& rs) { rs.clear(); }, false},
      {"another record", [](std::string&, auto&, std::map<std::string, Record>& rs) { rs["dock"] = Record{}; }, false},
      {"record digest", record([](Record& r) { r.SHA256 = std::string(64, 'e'); }), false},
      {"record installed time", record([](Record& r) { r.Installed = "2026-01-02T03:04:05+01:00"; }), false},
      {"record epoch", record([](Record& r) { r.VersionEpoch = 1; }), false},
      {"record requires", record([](Record& r) { r.Requires.clear(); }), false},
      {"record reach", record([](Record& r) { r.Reach.reset(); }), false},
      {"record authors", record([](Record& r) { r.Authors = {"someone"}; }), false},

      {"requirements in another order", item([](Item& i) {
         // planned() has zeta before alpha; sorting makes both orders the same.
         i["requires"] = {"alpha", "zeta"};
       }),
       true},
      {"a requirement that is no text", item([](Item& i) { i["requires"].push_back(7); }), true},
      {"members the token does not read", item([](Item& i) {
         // A review or an update flag may come and go between planning and installing without
         // spoiling the token.
         i["name"] = "Another";
         i["update"] = false;
         i["reachReview"] = {{"reason", "expanded"}};
       }),
       true},
      {"epoch 1 as a float", item([](Item& i) { i["versionEpoch"] = 1.0; }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string version = "1.4.0";
    // Item, version and records are copied afresh for each row, so no change reaches the next one.
    std::vector<Item> items = {planned()};
    auto rs = records;
    c.change(version, items, rs);
    if (c.same) {
      EXPECT_EQ(preparedToken(version, items, rs), base);
    } else {
      EXPECT_NE(preparedToken(version, items, rs), base);
    }
  }

  // Texts that are no texts read as empty; any epoch but 1 reads as -1, so
  // an explicit 0 differs from none at all.
  Item odd = {{"id", "clock"}, {"version", 3}, {"versionEpoch", 0}};
  Item even = {{"id", "clock"}, {"version", ""}, {"versionEpoch", "2"}};
  EXPECT_EQ(preparedToken("1.4.0", {odd}, {}), preparedToken("1.4.0", {even}, {}));
  // The epoch is now absent and reads as 0, while even still has -1.
  odd.erase("versionEpoch");
  EXPECT_NE(preparedToken("1.4.0", {odd}, {}), preparedToken("1.4.0", {even}, {}));

  // Entries keep the plan's order.
  std::vector<Item> two = {planned(), Item{{"id", "x"}}};
  // The same two entries the other way round. They are not sorted like the records, so the order
  // of installation is covered by the token as well.
  std::vector<Item> swapped = {Item{{"id", "x"}}, planned()};
  EXPECT_NE(preparedToken("1.4.0", two, records), preparedToken("1.4.0", swapped, records));
}

// The document as the Go fixture reads it: every text in hexadecimal.
nlohmann::json hexed(const std::string& s) { return base::hex(s.data(), s.size()); }

// Keeps apart the two forms an empty list can take in the document: null for requires and authors,
// [] for the lists inside a reach.
nlohmann::json hexed(const std::vector<std::string>& list, bool nullWhenEmpty) {
  if (list.empty() && nullWhenEmpty) return nullptr;
  auto out = nlohmann::json::array();
  for (const auto& s : list) out.push_back(hexed(s));
  return out;
}

nlohmann::json hexed(const std::optional<Reach>& reach) {
  // A reach that was never declared becomes null, while one declared with nothing in it becomes an
  // object with two empty lists.
  if (!reach) return nullptr;
  nlohmann::json out = {{"permissions", hexed(reach->permissions, false)}, {"hosts", hexed(reach->hosts, false)}};
  out["url"] = hexed(reach->url);
  return out;
}

// Passes on the identity that identityOf has already sorted and filtered. The Go side therefore
// checks how the document is written, not how an item is read.
std::string goInput(const std::string& version, const std::vector<Item>& items,
                    const std::map<std::string, Record>& records) {
  nlohmann::json doc = {
      {"Version", hexed(version)}, {"Entries", nlohmann::json::array()}, {"Records", nlohmann::json::array()}};
  for (const auto& item : items) {
    const identity e = identityOf(item);
    doc["Entries"].push_back({{"ID", hexed(e.ID)},
                              {"Kind", hexed(e.Kind)},
                              {"Version", hexed(e.Version)},
                              {"Hash", hexed(e.Hash)},
                              {"Source", hexed(e.Source)},
                              {"Provides", hexed(e.Provides)},
                              {"Minimum", hexed(e.Minimum)},
                              {"Retained", hexed(e.Retained)},
                              {"VersionEpoch", e.VersionEpoch},
                              {"Requires", hexed(e.Requires, true)},
                              {"Reach", hexed(e.Reach)}});
  }
  // Records travel as a list of id and record pairs, so that an id with ill-formed UTF-8 can be
  // sent in hexadecimal too.
  for (const auto& [id, r] : records) {
    doc["Records"].push_back({{"ID", hexed(id)},
                              {"Record",
                               {{"kind", hexed(r.Kind)},
                                {"version", hexed(r.Version)},
                                {"versionEpoch", r.VersionEpoch},
                                {"sha256", hexed(r.SHA256)},
                                {"source", hexed(r.Source)},
                                {"name", hexed(r.Name)},
                                {"path", hexed(r.Path)},
                                {"installed", hexed(r.Installed)},
                                {"provides", hexed(r.Provides)},
                                {"requires", hexed(r.Requires, true)},
                                {"authors", hexed(r.Authors, true)},
                                {"page", hexed(r.Page)},
                                {"reach", hexed(r.Reach)}}}});
  }
  // dump() throws on ill-formed UTF-8 by default. Hexadecimal texts avoid that and bring the exact
  // bytes to the other side.
  return doc.dump();
}

TEST(PreparedTokenTest, EncodingMatchesGo) {
  // Texts that Go's encoder escapes or repairs: markup, the two line
  // separators, controls, quotes, ill-formed and cut UTF-8. (Backspace and
  // form feed are left out: the Go on this machine predates writing them
  // as \b and \f, as gofmt does.)
  const std::string awkward =
      "<b>&amp;</b> \u2028\u2029 \x01\x1f\x7f\t\n\r \"\\ \xff\xfe \xc3 \xe2\x82 caf\xc3\xa9 \xf0\x9f\x8e\xb5";
  Item rich = planned();
  rich["id"] = "odd" + awkward;
  rich["version"] = awkward;
  rich["source"] = "file:///srv/hub?a=1&b=<2>";
  // The text "1" is not the number 1, so this epoch is written as -1.
  rich["versionEpoch"] = "1";
  // Sorted by unsigned bytes these become awkward (it starts with <), "a<", "b", "\xc3\xa9",
  // "\xff". A comparison with signed characters would put the last two first.
  rich["requires"] = {"\xff", "b", "\xc3\xa9", "a<", awkward};
  // The host begins with the bytes of U+2028, so a reach is escaped like the other texts.
  rich["hosts"] = {"\xe2\x80\xa8.example"};
  Item webapp = {{"id", "site"}, {"kind", "webapp"}, {"url", "https://x.example/?q=<&>"}, {"permissions", {}}};
  // Everything but the id is missing, which puts the empty form of each member into the
  // comparison.
  Item bare = {{"id", "bare"}};

  Record full = installedRecord();
  full.Name = awkward;
  full.Page = "https://x.example/<page>";
  full.Authors = {"A & B", "\xff"};
  full.VersionEpoch = 1;
  full.Reach = Reach{{"files"}, {}, "https://x.example/&"};
  // Only the kind is set, to compare which members a record leaves out when they are empty.
  Record sparse;
  sparse.Kind = "theme";

  // The record ids test key order and key escaping together: by bytes they come as a&b, café,
  // clock, and last the one starting with \xff. The second document has neither items nor records,
  // leaving the version as its only text.
  const std::vector<std::tuple<std::string, std::vector<Item>, std::map<std::string, Record>>> docs = {
      {"1.4.0", {rich, webapp, bare}, {{"clock", full}, {"caf\xc3\xa9", sparse}, {"\xffz", sparse}, {"a&b", full}}},
      {"9.9.9<", {}, {}},
      {awkward, {bare}, {{"bare", sparse}}},
  };
  std::string input;
  // Each document ends in a NUL, which cannot occur inside the JSON text, so one run of the Go
  // program answers all of them.
  for (const auto& [version, items, records] : docs) input += goInput(version, items, records) + '\0';
  const auto answers = testkit::split_nul(testkit::go_run("prepared_token.go", input));
  // Must hold before answers is indexed by the document's number.
  ASSERT_EQ(answers.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [version, items, records] = docs[i];
    EXPECT_EQ(preparedDocument(version, items, records), answers[i]);
    // Hashes Go's answer and not the text built here, so the token itself is compared with the
    // other encoder.
    const auto digest = base::sha256(answers[i]);
    EXPECT_EQ(preparedToken(version, items, records), base::hex(digest.data(), digest.size()));
  }
}

std::string package(const std::map<std::string, std::string>& files) { return testTarGz(files); }

// Directories and Env for the tests that touch files, used directly for verifyFetched and as the
// base of RetainTest.
class PreparedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    env.Shell = (box.root / "shell").string();
    // Lies between the minimums used below: a manifest asking for 3.0.0 is accepted and one asking
    // for 9.0.0 refused.
    env.Version = "3.2.0";
    // Creating a symlink does not create its parent directory, so modules must exist before a
    // component is linked.
    fs::create_directories(fs::path(env.Shell) / "modules");
  }

  // What is left of verifyFetched's scratch directories.
  std::vector<std::string> scratch() const {
    std::vector<std::string> out;
    const fs::path dir = fs::path(env.Cache) / "packages";
    // No packages directory means nothing is left. Iterating over a missing one would throw.
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".verify-")) out.push_back(name);
    }
    return out;
  }

  testkit::Sandbox box;
  Env env;
};

TEST_F(PreparedFilesTest, VerifyFetchedChecksInScratchAndAlwaysRemovesIt) {
  const Kind& component = findKind("component");
  const std::string good =
      package({{"plugin.json", R"({"id":"clock","kind":"component","version":"1.2.0"})"}, {"Clock.qml", "Item {}"}});
  // Holds no more than the id, kind and version, and the good package is accepted on these.
  const Item item = {{"id", "clock"}, {"kind", "component"}, {"version", "1.2.0"}};

  struct Case {
    const char* name;
    std::string bytes;
    Item item;
    int code;  // 0: accepted
    std::string message;
  };
  // The same package is offered against this item, so its 1.2.0 manifest meets a catalogue that
  // says 1.3.0.
  Item later = item;
  later["version"] = "1.3.0";
  // A row with code 6 and no message checks the code alone, as the text comes from the unpacking
  // step.
  const std::vector<Case> cases = {
      {"a good package", good, item, 0, ""},
      {"a manifest of another version", good, later, 6, "clock: package version differs from the catalogue"},
      {"bytes that are no gzip", "not a package", item, 6, ""},
      {"a package without its manifest", package({{"Clock.qml", "Item {}"}}), item, 6,
       "clock: package has no readable plugin.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = env.verifyFetched(c.item, c.bytes, component);
    if (c.code == 0) {
      EXPECT_TRUE(r) << r.error().Msg;
    } else if (r) {
      ADD_FAILURE() << "accepted";
    } else {
      EXPECT_EQ(r.error().Code, c.code) << r.error().Msg;
      if (!c.message.empty()) {
        EXPECT_EQ(r.error().Msg, c.message);
      }
    }
    // Runs after accepted and refused rows alike. The row without gzip bytes fails in unpack, the
    // one without a manifest after it, so both ways out are covered.
    EXPECT_TRUE(scratch().empty()) << testing::PrintToString(scratch());
  }
  // The check writes nothing into the package cache itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(env.Cache) / "packages"), fs::directory_iterator()), 0);

  // Where the scratch directory cannot be made, that is the failure.
  fs::remove_all(env.Cache);
  // With a plain file where the cache directory belongs, the packages directory below it cannot be
  // created. The package itself was accepted above, so the refusal can only come from the path.
  testkit::write_file(env.Cache, "a file");
  auto blocked = env.verifyFetched(item, good, component);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Code, 1);
}

// Starts from a clock component that can be retained: installed at 1.1.0, linked into the shell,
// recorded, and offered at 2.0.0 with a wider reach under review.
class RetainTest : public PreparedFilesTest {
 protected:
  void SetUp() override {
    // Must come first, because env.target needs the paths set there.
    PreparedFilesTest::SetUp();
    dir = env.target("component", "clock");
    // The number 5 and the second alpha have to vanish from the retained item's requires.
    install(R"({"id":"clock","kind":"component","version":"1.1.0","minNexil":"3.0.0",)"
            R"("requires":["zeta","alpha",5,"alpha"]})");
    record = installedRecord();
    // Overlaps with the manifest in alpha and adds beta, so the merged list shows that both
    // sources are read.
    record.Requires = {"beta", "alpha"};
    offered = planned();
    offered["version"] = "2.0.0";
    offered["installed"] = "1.1.0";
    offered["reachReview"] = {{"reason", "expanded"}, {"permissions", {"files"}}};
  }

  // The installed copy with `manifest`, linked into the shell.
  void install(const std::string& manifest) {
    const fs::path link = fs::path(env.Shell) / "modules/clock";
    // Removes a link without touching what it points to, and also a real folder, which some rows
    // of the refusal table leave in this place.
    fs::remove_all(link);
    // Clears the whole copy, so a stray file or link added by an earlier row does not reach the
    // next digest.
    fs::remove_all(dir);
    writeManifest(manifest);
    testkit::write_file(fs::path(dir) / "Clock.qml", "Item {}");
    fs::create_symlink(dir, link);
  }

  // Replaces the manifest alone; the link and the other files stay as install() left them.
  void writeManifest(const std::string& text) { testkit::write_file(fs::path(dir) / "plugin.json", text); }

  std::string dir;
  Record record;
  Item offered;
};

TEST_F(RetainTest, KeepsTheInstalledCopyWithItsRecordAndManifest) {
  auto kept = env.retainHeldComponent(offered, record);
  ASSERT_TRUE(kept) << kept.error().Msg;
  // Computed here independently, after the call, which also requires that retaining has not
  // changed the copy.
  auto digest = treeDigest(dir);
  ASSERT_TRUE(digest);
  const Item want = {{"id", "clock"},
                     {"kind", "component"},
                     {"version", "1.1.0"},
                     {"installed", "1.1.0"},
                     {"source", record.Source},
                     {"sha256", record.SHA256},
                     {"provides", "modules/clock"},
                     {"requires", {"alpha", "beta", "zeta"}},
                     {"minNexil", "3.0.0"},
                     {"retainedDigest", *digest},
                     {"compatible", true},
                     {"update", false}};
  // Compares the whole object, so a member carried over from the offer, such as reachReview or
  // name, would fail the test.
  EXPECT_EQ(*kept, want);

  // A record from the prerelease source while the main source offers the
  // update is the same component.
  record.Source = std::string(prereleaseSource());
  offered["source"] = std::string(mainSource());
  auto moved = env.retainHeldComponent(offered, record);
  ASSERT_TRUE(moved) << moved.error().Msg;
  // The kept item names the source it was installed from, not the one offering the update.
  EXPECT_EQ((*moved)["source"], std::string(prereleaseSource()));

  // An empty record source, no record provides, no manifest minimum.
  record.Source.clear();
  record.Provides.clear();
  // The minimum is a number, so it reads as empty and no version check takes place. The manifest
  // has no requires either, which leaves the record's beta and alpha, sorted.
  writeManifest(R"({"id":"clock","kind":"component","version":"1.1.0","minNexil":7})");
  auto plain = env.retainHeldComponent(offered, record);
  ASSERT_TRUE(plain) << plain.error().Msg;
  EXPECT_EQ((*plain)["minNexil"], "");
  EXPECT_EQ((*plain)["requires"], nlohmann::json({"alpha", "beta"}));
}

// Rows follow the order of the checks in retainHeldComponent, from eligibility through pulls, the
// shell link, the manifest and the minimum to the tree digest.
TEST_F(RetainTest, RefusesWhatCannotBeKeptSafely) {
  struct Case {
    const char* name;
    // Edits the fixture through a reference capture, so it has to run after the state is rebuilt
    // and before the call.
    std::function<void()> change;
    int code;
    std::string message;
  };
  const std::string notEligible = "clock cannot be retained safely during base update";
  const std::string mismatch = "clock installed manifest does not match its record";
  // In the row with id Clock the upper-case letter fails the id pattern, and the message repeats
  // the offered id. The built-in source row leaves the offer at its own source, so only one side
  // is built in and the two do not match.
  const std::vector<Case> cases = {
      {"a design", [&] { record.Kind = "design"; }, 9, notEligible},
      {"another source", [&] { offered["source"] = "https://elsewhere.example/index.json"; }, 9, notEligible},
      {"a built-in source against another", [&] { record.Source = std::string(mainSource()); }, 9, notEligible},
      {"an id no module may have", [&] { offered["id"] = "Clock"; }, 9,
       "Clock cannot be retained safely during base update"},
      {"a record providing another path", [&] { record.Provides = "modules/other"; }, 9, notEligible},
      {"withdrawn",
       [&] {
         // Covers the installed 1.1.0 by naming it. The next row covers it with an empty list
         // instead.
         env.pulled[record.Source] = {Pull{"clock", {"1.0.0", "1.1.0"}, "it eats batteries"}};
       },
       8, "clock installed version was withdrawn: it eats batteries"},
      {"withdrawn in every version",
       [&] {
         env.pulled[record.Source] = {Pull{"clock", {}, "gone"}};
       },
       8, "clock installed version was withdrawn: gone"},
      {"a folder in the module's place",
       [&] {
         fs::remove(fs::path(env.Shell) / "modules/clock");
         fs::create_directories(fs::path(env.Shell) / "modules/clock");
       },
       3, "clock has a local override"},
      {"a link elsewhere",
       [&] {
         fs::remove(fs::path(env.Shell) / "modules/clock");
         // Still a link, but one that does not lead to the installed copy, so it counts as an
         // override just like a folder.
         fs::create_symlink(box.root, fs::path(env.Shell) / "modules/clock");
       },
       3, "clock has a local override"},
      {"no manifest", [&] { fs::remove(fs::path(dir) / "plugin.json"); }, 6, mismatch},
      {"a manifest that is no object", [&] { writeManifest("[1]"); }, 6, mismatch},
      {"a manifest of another id", [&] { writeManifest(R"({"id":"clock2","kind":"component","version":"1.1.0"})"); }, 6,
       mismatch},
      {"a manifest of another kind", [&] { writeManifest(R"({"id":"clock","kind":"design","version":"1.1.0"})"); }, 6,
       mismatch},
      {"a version that is no text", [&] { writeManifest(R"({"id":"clock","kind":"component","version":110})"); }, 6,
       mismatch},
      {"a manifest providing another path",
       [&] { writeManifest(R"({"id":"clock","kind":"component","version":"1.1.0","provides":"modules/x"})"); }, 6,
       "clock has invalid installed module path"},
      {"a newer shell",
       [&] { writeManifest(R"({"id":"clock","kind":"component","version":"1.1.0","minNexil":"9.0.0"})"); }, 4,
       "clock retained version needs nexil 9.0.0"},
      {"a minimum that is no release",
       [&] { writeManifest(R"({"id":"clock","kind":"component","version":"1.1.0","minNexil":"3.x"})"); }, 4,
       "clock retained version needs nexil 3.x"},
      {"a link inside the copy", [&] { fs::create_symlink("/etc/passwd", fs::path(dir) / "passwd"); }, 6, ""},
  };
  // Taken once after SetUp; every row starts again from these copies.
  const Record pristineRecord = record;
  const Item pristineItem = offered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain manifest without minimum or requires, so that the row's own change is the one reason
    // to refuse.
    install(R"({"id":"clock","kind":"component","version":"1.1.0"})");
    record = pristineRecord;
    offered = pristineItem;
    // Pulls live in env, which is not copied per row, and one left over would turn every later row
    // into a code 8.
    env.pulled.clear();
    c.change();
    auto r = env.retainHeldComponent(offered, record);
    if (r) {
      ADD_FAILURE() << "retained";
      // Goes on to the next row, since a result that succeeded has no error to read.
      continue;
    }
    EXPECT_EQ(r.error().Code, c.code) << r.error().Msg;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().Msg, c.message);
    } else {
      // Used by the row with a link inside the copy. The rest of the message belongs to
      // treeDigest, so only the prefix added around it is compared, while the code 6 must come
      // through unchanged.
      EXPECT_TRUE(r.error().Msg.starts_with("retain clock: ")) << r.error().Msg;
    }
  }
}

}  // namespace
}  // namespace nexil::hub
