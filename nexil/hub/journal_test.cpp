/*
 * Checks the hub's transaction journal, from the bytes of one record up to settling an interrupted
 * change on real files. The early tests pin encoding, decoding and comparison, on which recovery
 * rests. The later ones follow a change along its path: a package staged in a private directory, a
 * description of the change, the journal, the file steps, the registry write and the clean-up.
 * They stop or spoil that path at chosen points, then check which side recovery settles on or what
 * it refuses to touch. The fixture holds the environment and the in-memory records map, and
 * several tables let one row's files carry over to the next, so row order matters.
 */
#include "nexil/hub/journal.h"
#include "nexil/hub/lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "nexil/hub/journal_testing.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using testing::JournalTest;

// Compares exact bytes, because sameness of records is decided on encodings and a change in key
// order or escaping would make equal records differ.
TEST_F(JournalTest, RecordIsWrittenCompactInItsKeyOrderWithEmptyMembersLeftOut) {
  transaction tx;
  tx.id = "alpha";
  tx.kind = "family";
  tx.target = "/p/alpha";
  tx.temp = "/p/.hub-alpha-1";
  tx.hadTarget = true;
  tx.after = record("family", "alpha", "1.0.0");
  tx.after->Path = "/p/alpha";
  tx.after->Name = "A<&>";
  EXPECT_EQ(tx.encode(),
            R"({"id":"alpha","kind":"family","target":"/p/alpha","temp":"/p/.hub-alpha-1","hadTarget":true,)"
            R"("hadLink":false,"before":null,"after":{"kind":"family","version":"1.0.0","sha256":")" +
                std::string(64, '0') +
                R"(","source":"file:///srv/hub/index.json","name":"A\u003c\u0026\u003e","path":"/p/alpha",)"
                R"("installed":"2026-12-01T10:00:00Z","provides":"modules/alpha"}})");

  // Fills the members left out above, so that each optional key has to appear in its place.
  tx.link = "/s/modules/alpha";
  tx.relinkOnly = true;
  tx.retain = true;
  tx.base = "2.1.0";
  tx.before = tx.after;
  // The ordered JSON type iterates in insertion order, so the collected keys show the order in
  // which toJSON adds them; plain nlohmann::json would sort them by name.
  auto json = tx.toJSON();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "target", "temp", "link", "hadTarget", "hadLink",
                                            "relinkOnly", "retain", "base", "before", "after"}));

  // What is written reads back as the same record, member for member.
  auto back = transaction::fromJSON(nlohmann::json::parse(tx.encode()));
  ASSERT_TRUE(back);
  // The record has no equality operator, so the two are compared by encoding. Parsing into plain
  // nlohmann::json sorted the keys, hence equal bytes also show that the written order does not
  // depend on the order read.
  EXPECT_EQ(back->encode(), tx.encode());
}

TEST_F(JournalTest, DecodingFollowsTheGoDecoder) {
  struct Case {
    const char* text;
    bool ok;
    const char* id;
  };
  // A null leaves the member at its empty value, and a top-level null gives an empty record, yet
  // an array in its place fails. One member of the wrong type fails the whole record at any depth:
  // 1.5 is no integer epoch, and "x" is no list.
  const Case cases[] = {
      {R"({"id":"alpha","extra":[1,2]})", true, "alpha"},  // unknown keys ignored
      {R"({"ID":"alpha"})", true, "alpha"},                // keys matched without regard to case
      {R"({"id":null,"before":null})", true, ""},
      {"null", true, ""},
      {R"({"id":5})", false, ""},
      {R"({"hadTarget":"yes"})", false, ""},
      {R"({"after":{"versionEpoch":1.5}})", false, ""},
      {R"({"after":{"requires":"x"}})", false, ""},
      {R"({"after":{"reach":[]}})", false, ""},
      {"[]", false, ""},
  };
  for (const auto& c : cases) {
    auto tx = transaction::fromJSON(nlohmann::json::parse(c.text));
    EXPECT_EQ(tx.has_value(), c.ok) << c.text;
    // The id is read only from a decoded record, since dereferencing an empty optional is
    // undefined.
    if (tx && c.ok) {
      EXPECT_EQ(tx->id, c.id) << c.text;
    }
  }
  // The counterpart of the failing nested rows: the same members with the right types must reach
  // the Record and its Reach.
  auto tx = transaction::fromJSON(nlohmann::json::parse(
      R"({"after":{"kind":"widget","versionEpoch":1,"requires":["a"],"reach":{"hosts":["h"],"url":"u"}}})"));
  ASSERT_TRUE(tx && tx->after);
  EXPECT_EQ(tx->after->VersionEpoch, 1);
  EXPECT_EQ(tx->after->Requires, std::vector<std::string>{"a"});
  ASSERT_TRUE(tx->after->Reach);
  EXPECT_EQ(tx->after->Reach->hosts, std::vector<std::string>{"h"});
  EXPECT_EQ(tx->after->Reach->url, "u");
}

TEST_F(JournalTest, RecordsAreTheSameWhenTheirEncodingsAre) {
  Record a = record("widget", "clock", "1.0.0");
  Record b = a;
  EXPECT_TRUE(sameRecord(std::nullopt, std::nullopt));
  EXPECT_FALSE(sameRecord(a, std::nullopt));
  EXPECT_FALSE(sameRecord(std::nullopt, a));
  EXPECT_TRUE(sameRecord(a, b));
  // Both texts name the same instant to within half a second, but the comparison is on bytes and
  // not on parsed times, so any difference in the text counts.
  b.Installed = "2026-12-01T10:00:00.5Z";
  EXPECT_FALSE(sameRecord(a, b));
  b = a;
  // A Reach that is present but empty must still show in the encoding, otherwise it could not be
  // told from a missing one.
  b.Reach = Reach{};
  EXPECT_FALSE(sameRecord(a, b));
}

// The path follows from temp and kind alone; the directory here is only a string and need not
// exist.
TEST_F(JournalTest, StagingIsTheThemeFileForThemeKinds) {
  transaction tx;
  tx.temp = "/c/themes/.hub-dusk-9";
  for (const char* kind : {"theme", "nexil-theme"}) {
    tx.kind = kind;
    EXPECT_EQ(tx.staging(), "/c/themes/.hub-dusk-9/item/theme.json");
  }
  for (const char* kind : {"widget", "webapp", "family", "component", "design"}) {
    tx.kind = kind;
    EXPECT_EQ(tx.staging(), "/c/themes/.hub-dusk-9/item");
  }
}

TEST_F(JournalTest, DescribingAChangeSeesTheLinkAndTheTarget) {
  install("family", "alpha", "1.0.0");
  std::string temp = privateDir("family", "alpha", "1.1.0");
  // Describing fills the record from what is on disk and in the map: before comes from the
  // registered alpha 1.0.0, and the two had flags from the package and link that install put
  // there.
  auto tx = env.describeTransaction("alpha", temp, records, record("family", "alpha", "1.1.0"), findKind("family"));
  ASSERT_TRUE(tx) << tx.error().Msg;
  EXPECT_EQ(tx->target, env.Plugins + "/alpha");
  EXPECT_EQ(tx->link, link("alpha"));
  EXPECT_TRUE(tx->hadTarget);
  EXPECT_TRUE(tx->hadLink);
  EXPECT_FALSE(tx->retain);
  EXPECT_TRUE(tx->base.empty());
  EXPECT_TRUE(sameRecord(tx->before, records["alpha"]));

  // A removal of a plugin whose link is the user's own carries no link.
  fs::remove(link("alpha"));
  // A real directory now stands where the hub's symlink was, so the removal must not claim it: the
  // link is empty and hadLink false.
  fs::create_directory(link("alpha"));
  tx = env.describeTransaction("alpha", temp, records, std::nullopt, findKind("family"));
  ASSERT_TRUE(tx) << tx.error().Msg;
  EXPECT_EQ(tx->link, "");
  EXPECT_FALSE(tx->hadLink);

  // Without a shell there is no link to handle.
  env.Shell.clear();
  tx = env.describeTransaction("alpha", temp, records, record("family", "alpha", "1.1.0"), findKind("family"));
  ASSERT_TRUE(tx) << tx.error().Msg;
  EXPECT_EQ(tx->link, "");
  // Three descriptions were made and still no journal exists; writing it is left to
  // beginTransaction.
  EXPECT_TRUE(pending() == false);
}

// Each refusal must come before the journal is written, or the next recovery would have to deal
// with a change that was never allowed.
TEST_F(JournalTest, DescribingRefusesWhatTheHubDoesNotOwn) {
  install("family", "alpha", "1.0.0");
  install("widget", "clock", "1.0.0");
  fs::create_directories(env.Plugins);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string id, kind;
    bool removal;
    // In this table 3 marks files or links that are not the hub's to touch, and 6 marks records
    // that describe no change.
    int code;
    std::string msg;
  };
  const std::string stray = env.target("widget", "stray");
  const std::string clock = env.target("widget", "clock");
  const Case cases[] = {
      {"local link of a new plugin", [&] { fs::create_directory(link("beta")); }, "beta", "family", false, 3,
       "beta has a local link or directory; nexil leaves it alone"},
      {"unrecorded files at the target", [&] { fs::create_directories(stray); }, "stray", "widget", false, 3,
       stray + " already exists; nexil leaves it alone"},
      {"link at a recorded target",
       [&] {
         // The record of clock stays valid and its files stay reachable through the link, so the
         // only thing wrong is that the target is a symlink and no longer the package itself.
         fs::rename(clock, clock + ".real");
         fs::create_directory_symlink(clock + ".real", clock);
       },
       "clock", "widget", false, 3, clock + " is not a managed package path; nexil leaves it alone"},
      {"identical records", [] {}, "alpha", "family", false, 6, "alpha: identical transaction records"},
      {"removal of nothing", [] {}, "gamma", "family", true, 6, "gamma: identical transaction records"},
  };
  for (const auto& c : cases) {
    c.arrange();
    std::optional<Record> after;
    // Alpha gets its registered record again, so before and after encode alike. Gamma is a removal
    // of something unregistered, so both sides are missing, which counts as identical too.
    if (!c.removal) after = c.id == "alpha" ? records["alpha"] : record(c.kind, c.id, "1.0.0");
    auto tx = env.beginTransaction(c.id, privateDir(c.kind, c.id), records, after, findKind(c.kind));
    ASSERT_FALSE(tx) << c.name;
    EXPECT_EQ(tx.error().Code, c.code) << c.name;
    EXPECT_EQ(tx.error().Msg, c.msg) << c.name;
    EXPECT_FALSE(pending()) << c.name;
  }
}

// A journal record valid as it stands; each case breaks one thing.
TEST_F(JournalTest, ValidationNamesTheFirstFaultOfAJournalRecord) {
  install("family", "alpha", "1.0.0");
  // The valid starting point: an update of alpha from 1.0.0 to 1.1.0 with its private directory on
  // disk.
  transaction good = update("family", "alpha", "1.1.0");
  ASSERT_TRUE(env.validateTransaction(good));

  const std::string kPath = "Hub pending transaction has an invalid path; preserved for recovery";
  const std::string kRuntime = "Hub pending transaction refers to another runtime; preserved for recovery";
  const std::string kRecords = "Hub pending transaction has invalid records; preserved for recovery";
  const std::string kIdentity = "Hub pending transaction has invalid identity; preserved for recovery";
  // A relink must keep the same record on both sides, have its target and lack its link. The three
  // relink rows break these one at a time; equal records without relinkOnly fall under the records
  // message instead.
  const std::string kRelink = "invalid Hub relink journal";
  // These directories exist so that a refused temp cannot be put down to a missing directory. The
  // name .hub-alphabet-1 starts with .hub-alpha but has no dash after the id, so a looser prefix
  // check would accept it.
  fs::create_directories(box.root / "elsewhere/.hub-alpha-1");
  fs::create_directories(env.Plugins + "/.hub-alphabet-1");
  fs::create_directories(env.Plugins + "/hub-alpha-1");
  struct Case {
    std::string name;
    std::function<void(transaction&)> edit;
    std::string msg;
  };
  const Case cases[] = {
      {"unknown kind", [](transaction& t) { t.kind = "gadget"; }, kPath},
      {"bad id", [](transaction& t) { t.id = "Alpha"; }, kPath},
      {"other target", [&](transaction& t) { t.target = env.Plugins + "/beta"; }, kPath},
      {"temp elsewhere", [&](transaction& t) { t.temp = (box.root / "elsewhere/.hub-alpha-1").string(); }, kPath},
      {"temp without the prefix", [&](transaction& t) { t.temp = env.Plugins + "/hub-alpha-1"; }, kPath},
      {"temp of another id", [&](transaction& t) { t.temp = env.Plugins + "/.hub-alphabet-1"; }, kPath},
      {"temp climbing out", [&](transaction& t) { t.temp = env.Plugins + "/../../elsewhere/.hub-alpha-1"; }, kPath},
      {"link of another shell", [&](transaction& t) { t.link = box.root.string() + "/old/modules/alpha"; },
       kRuntime},
      {"link without a shell", [&](transaction& t) { env.Shell.clear(), (void)t; }, kRuntime},
      {"link of a widget",
       [&](transaction& t) {
         // Id, target and private directory are made right for a widget, so the path check passes
         // and the link left over from the family is the first fault met. The records are still of
         // kind family, which shows that the link is checked before identity.
         t.kind = "widget";
         t.id = "alpha";
         t.target = env.target("widget", "alpha");
         fs::create_directories(fs::path(t.target).parent_path() / ".hub-alpha-2");
         t.temp = (fs::path(t.target).parent_path() / ".hub-alpha-2").string();
       },
       kRuntime},
      {"relink that changes the record", [](transaction& t) { t.relinkOnly = true, t.hadLink = false; }, kRelink},
      {"relink with the link in place",
       [](transaction& t) {
         t.relinkOnly = true;
         t.after = t.before;
       },
       kRelink},
      {"relink of nothing",
       [](transaction& t) {
         t.relinkOnly = true, t.hadLink = false, t.hadTarget = false;
         t.after = t.before;
       },
       kRelink},
      {"same records", [](transaction& t) { t.after = t.before; }, kRecords},
      {"target without a record", [](transaction& t) { t.before.reset(); }, kRecords},
      {"record of another kind", [](transaction& t) { t.after->Kind = "component"; }, kIdentity},
      {"two-part version", [](transaction& t) { t.before->Version = "1.0"; }, kIdentity},
      {"version with a tail", [](transaction& t) { t.after->Version = "1.1.0\n"; }, kIdentity},
      {"epoch outside its rule", [](transaction& t) { t.after->VersionEpoch = 1; }, kIdentity},
      {"staging directory gone", [](transaction& t) { fs::remove_all(t.temp); },
       "Hub pending transaction staging directory is missing: " + good.temp},
      {"staging directory a link",
       [&](transaction& t) {
         // A symlink to an existing directory must count as missing, so the check may not follow
         // links. The two staging rows stand last because they destroy the directory on disk,
         // which copying the good record does not bring back.
         fs::remove_all(t.temp);
         fs::create_directory_symlink(box.root / "elsewhere", t.temp);
       },
       "Hub pending transaction staging directory is missing: " + good.temp},
  };
  for (const auto& c : cases) {
    transaction tx = good;
    // One row clears the shell in the shared environment. It is put back before the assertions, so
    // that later rows do not fail as belonging to another runtime.
    const std::string shell = env.Shell;
    c.edit(tx);
    auto v = env.validateTransaction(tx);
    env.Shell = shell;
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().Code, 6) << c.name;
    EXPECT_EQ(v.error().Msg, c.msg) << c.name;
  }
}

TEST_F(JournalTest, RemovalTakesFilesLinkAndRecordAway) {
  install("family", "alpha", "1.0.0");
  install("widget", "clock", "1.0.0");
  // Removal updates the caller's map as well as the registry on disk; both are checked below, and
  // the second removal goes on with the same map.
  ASSERT_TRUE(env.removeItem("alpha", records, records["alpha"]));
  EXPECT_EQ(content("family", "alpha"), "");
  // symlink_status looks at the link itself. A plain exists would follow it and report false for a
  // dangling link, hiding one left behind after its package was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link("alpha"))));
  EXPECT_FALSE(records.contains("alpha"));
  EXPECT_EQ(env.loadRecords()->size(), 1u);
  EXPECT_FALSE(pending());
  EXPECT_TRUE(privateNames(env.Plugins).empty());

  // A widget's link-free removal, and its folder's parent kept.
  ASSERT_TRUE(env.removeItem("clock", records, records["clock"]));
  EXPECT_EQ(content("widget", "clock"), "");
  EXPECT_TRUE(env.loadRecords()->empty());
  EXPECT_TRUE(privateNames(fs::path(env.target("widget", "clock")).parent_path()).empty());
}

TEST_F(JournalTest, RemovalLeavesAUserLinkAlone) {
  install("family", "alpha", "1.0.0");
  fs::remove(link("alpha"));
  // The link now points at a place of the user's choosing. The removal must still succeed, taking
  // the package and record but not this link.
  fs::create_directory_symlink(box.root, link("alpha"));
  ASSERT_TRUE(env.removeItem("alpha", records, records["alpha"]));
  EXPECT_EQ(fs::read_symlink(link("alpha")), box.root);
  EXPECT_EQ(content("family", "alpha"), "");
}

// The crash table of one removal: the process is killed at each step,
// then the next lock's recovery settles it all-before or all-after and
// takes away the private directory, also one no journal names (killed
// before it was written or once it was removed).
TEST_F(JournalTest, KilledRemovalSettlesToOneSide) {
  // The number after the colon picks which pass of that step to die at; this removal has two file
  // steps, one for the package and one for the link. The registry write is the turning point: a
  // kill at hub_files:2 settles back to the installed state, one at hub_registry:1 settles forward
  // to the removal.
  struct Case {
    std::string point;
    bool after;
    bool journalled = true;
  };
  const Case cases[] = {
      {"hub_staged:1", false, false}, {"hub_journal:1", false}, {"hub_files:1", false},
      {"hub_files:2", false},         {"hub_registry:1", true}, {"hub_recovery:1", true},
      {"hub_settled:1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    // The removal ran in the process that was killed, so this map can still name alpha after a
    // round that ended with it removed.
    records.clear();
    install("family", "alpha", "1.0.0");
    const std::string before = registry();
    ASSERT_TRUE(killedAt(c.point, [&] { (void)env.removeItem("alpha", records, records["alpha"]); }));
    EXPECT_EQ(pending(), c.journalled);
    // The private directory is there at every kill point, even where no journal names it, so the
    // check after the lock has something to prove.
    EXPECT_EQ(privateNames(env.Plugins).size(), 1u);
    // Taking the lock is what runs the recovery and the sweep; nothing else is called between the
    // kill and the checks.
    auto lock = env.lock();
    ASSERT_TRUE(lock) << lock.error().Msg;
    lock->release();
    EXPECT_FALSE(pending());
    EXPECT_TRUE(privateNames(env.Plugins).empty());
    if (c.after) {
      EXPECT_EQ(content("family", "alpha"), "");
      EXPECT_FALSE(fs::exists(fs::symlink_status(link("alpha"))));
      EXPECT_TRUE(env.loadRecords()->empty());
    } else {
      EXPECT_EQ(content("family", "alpha"), "1.0.0");
      EXPECT_EQ(fs::read_symlink(link("alpha")).string(), env.target("family", "alpha"));
      EXPECT_EQ(registry(), before);
      // A round settled back leaves alpha installed, so link and package are cleared by hand to
      // give the next install an empty place.
      fs::remove(link("alpha"));
      fs::remove_all(env.target("family", "alpha"));
    }
  }
}

TEST_F(JournalTest, FailedCommitPutsAnInstallBack) {
  auto tx = env.beginTransaction("clock", privateDir("widget", "clock", "1.0.0"), records,
                                 record("widget", "clock", "1.0.0"), findKind("widget"));
  ASSERT_TRUE(tx) << tx.error().Msg;
  // Stands in for the registry write and fails after the files have moved, which makes
  // applyTransaction undo the install itself, without a later recovery.
  SaveRecords refuse = [](const std::map<std::string, Record>&) -> Result<> {
    return std::unexpected(Error{"disk full", 1});
  };
  auto r = env.applyTransaction(records, refuse, *tx);
  ASSERT_FALSE(r);
  // The caller sees the error of the failed write, not a message from the undoing.
  EXPECT_EQ(r.error().Msg, "disk full");
  EXPECT_EQ(content("widget", "clock"), "");
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(tx->temp));
}

// An install stopped after its files moved: the new package goes aside to
// <temp>/failed and the private directory with it.
TEST_F(JournalTest, KilledInstallRollsBack) {
  // The private directory is made outside the killed call so that its path is still known for the
  // check at the end.
  std::string temp = privateDir("widget", "clock", "1.0.0");
  ASSERT_TRUE(killedAt("hub_files:1", [&] {
    auto tx = env.beginTransaction("clock", temp, records, record("widget", "clock", "1.0.0"), findKind("widget"));
    if (tx) (void)env.applyTransaction(records, save(), *tx);
  }));
  // The package did reach its target before the kill, while the registry still lacks clock. That
  // matches the journal's missing before, so recovery must go back.
  EXPECT_EQ(content("widget", "clock"), "1.0.0");
  ASSERT_TRUE(env.recoverTransaction());
  EXPECT_EQ(content("widget", "clock"), "");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(pending());
}

TEST_F(JournalTest, RegistryMatchingNeitherSideTouchesNothing) {
  install("family", "alpha", "1.0.0");
  ASSERT_TRUE(killedAt("hub_files:1", [&] { (void)env.removeItem("alpha", records, records["alpha"]); }));
  auto other = records;
  // The journal knows alpha as 1.0.0 before and as gone after. A registry at 3.0.0 fits neither,
  // so no side can be chosen.
  other["alpha"].Version = "3.0.0";
  ASSERT_TRUE(env.saveRecords(other));
  const std::string journal = testkit::read_file(env.transactionPath());
  auto names = privateNames(env.Plugins);
  ASSERT_EQ(names.size(), 1u);
  // A second try must give the same answer, which shows that the first refusal used nothing up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = env.recoverTransaction();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, 6);
    EXPECT_EQ(r.error().Msg, "alpha: Hub record changed during a pending transaction; preserved for recovery");
  }
  EXPECT_EQ(testkit::read_file(env.transactionPath()), journal);
  EXPECT_EQ(privateNames(env.Plugins), names);
  EXPECT_EQ(content("family", "alpha"), "");
  // The only copy of the package is now in the private directory, so removing that directory on
  // refusal would lose it.
  EXPECT_EQ(testkit::read_file(fs::path(env.Plugins) / names[0] / "old/files/content.txt"), "1.0.0");
}

// A journal naming a private directory that is not beside its target, or
// not named for its id, is refused before anything moves.
TEST_F(JournalTest, ForeignStagingDirectoryIsRefused) {
  install("family", "alpha", "1.0.0");
  // The decoy has a proper name but the wrong parent; the other directory has the right parent but
  // the wrong name. Each breaks one half of the rule.
  const fs::path decoy = box.root / "elsewhere/.hub-alpha-1";
  const fs::path unnamed = fs::path(env.Plugins) / "keep-me";
  for (const fs::path& temp : {decoy, unnamed}) {
    SCOPED_TRACE(temp.string());
    // Both places that recovery moves packages from are filled, so acting on this path would
    // visibly change the files.
    testkit::write_file(temp / "old/files/content.txt", "precious");
    testkit::write_file(temp / "item/files/content.txt", "2.0.0");
    transaction tx;
    tx.id = "alpha";
    tx.kind = "family";
    tx.target = env.target("family", "alpha");
    tx.temp = temp.string();
    tx.link = link("alpha");
    tx.hadTarget = true;
    tx.hadLink = true;
    tx.before = records["alpha"];
    // The journal is written directly, as beginTransaction would not produce such a path. With no
    // after it reads as a removal, and the registry still holds before, the state that otherwise
    // leads to a roll back. It is a single record and not an array, which recovery reads as well.
    testkit::write_file(env.transactionPath(), tx.encode());
    auto r = env.recoverTransaction();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, 6);
    EXPECT_EQ(r.error().Msg, "Hub pending transaction has an invalid path; preserved for recovery");
    EXPECT_TRUE(pending());
    EXPECT_EQ(testkit::read_file(temp / "old/files/content.txt"), "precious");
    EXPECT_EQ(content("family", "alpha"), "1.0.0");
    EXPECT_TRUE(fs::is_symlink(link("alpha")));
  }
}

TEST_F(JournalTest, UnreadableJournalIsKept) {
  // One text is no JSON, one is JSON of the wrong type and one has a member of the wrong type. All
  // end in the same message and leave the journal's bytes as they were.
  for (const char* text : {"{", "\"x\"", R"({"id":7})"}) {
    testkit::write_file(env.transactionPath(), text);
    auto r = env.recoverTransaction();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Code, 6);
    EXPECT_EQ(r.error().Msg, "Hub pending transaction is unreadable; preserved for recovery");
    EXPECT_EQ(testkit::read_file(env.transactionPath()), text);
  }
}

TEST_F(JournalTest, RollBackRefusesFilesThatAreNotItsOwn) {
  // An install interrupted before its staged package moved, with something
  // else put at the target meanwhile.
  std::string temp = privateDir("widget", "clock", "1.0.0");
  // Beginning writes the journal but moves nothing, so the new package is still staged when the
  // foreign one appears at the target.
  auto tx = env.beginTransaction("clock", temp, records, record("widget", "clock", "1.0.0"), findKind("widget"));
  ASSERT_TRUE(tx);
  writePackage(env.target("widget", "clock"), "widget", "mine");
  // Clock is not registered, so recovery goes back. As the staged package never left its place,
  // whatever is at the target cannot be the hub's and must stay.
  auto r = env.recoverTransaction();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 3);
  EXPECT_EQ(r.error().Msg, "clock: unexpected file at package path; pending transaction retained");
  EXPECT_EQ(content("widget", "clock"), "mine");
  EXPECT_TRUE(pending());
}

// What settling one change refuses, leaving the files as they are.
TEST_F(JournalTest, SettlingRefusesFilesThatDisagree) {
  install("family", "alpha", "1.0.0");
  transaction tx = update("family", "alpha", "1.1.0");
  const std::string old = tx.temp + "/old";
  struct Case {
    std::string name;
    bool forward;
    std::function<void()> arrange;
    int code;
    std::string msg;
  };
  // Each row starts from the files the last one left. The first moves 1.0.0 into old, so the
  // target is empty although the registry side says forward; the second deletes old, so neither
  // place holds a package to restore.
  const Case cases[] = {
      {"forward without the new package", true, [&] { fs::rename(tx.target, old); }, 6,
       "alpha: Hub package and record disagree; previous files retained in " + tx.temp},
      {"backward without any package", false, [&] { fs::remove_all(old); }, 6,
       "alpha: previous Hub package could not be recovered"},
      {"backward over a package not moved in", false,
       [&] {
         // Old and target are both filled while the staged 1.1.0 is still in its place, so the
         // package at the target is not the one this change brought.
         writePackage(old, "family", "1.0.0");
         writePackage(tx.target, "family", "mine");
       },
       3,
       "alpha: unexpected file at package path; previous files retained in " + tx.temp},
      {"backward with the link taken over", false,
       [&] {
         // With target and staging empty and old filled again, the files can be put back, and only
         // the replaced link is left to refuse.
         fs::remove_all(tx.target);
         fs::remove_all(tx.staging());
         writePackage(old, "family", "1.0.0");
         fs::remove(link("alpha"));
         fs::create_directory_symlink(box.root, link("alpha"));
       },
       3, "alpha: managed link was replaced during recovery"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Called directly with the side given, so neither the journal nor the registry decides the
    // direction here.
    auto r = env.recoverFiles(c.forward, tx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Code, c.code) << c.name;
    EXPECT_EQ(r.error().Msg, c.msg) << c.name;
  }
  // The last case did move the old package back before it met the link.
  EXPECT_EQ(content("family", "alpha"), "1.0.0");
  EXPECT_EQ(fs::read_symlink(link("alpha")), box.root);
}

}  // namespace
}  // namespace nexil::hub
