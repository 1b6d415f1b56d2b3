/*
 * Tests for the record of the last update and the copies it points to, checked through real
 * folders and files on disk. A change is staged in its temp folder; once it is applied, the
 * replaced tree sits in "old" under that folder, and the record names the folder and the digest of
 * that tree. The tests therefore compare three things after a step: the text of the record, the
 * folders still present, and whether a journal is pending. Error codes and messages are matched
 * exactly, with 1 for no record and 6 for a damaged or inconsistent one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "nexil/hub/digest.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/journal_testing.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using testing::JournalTest;

class PreviousTest : public JournalTest {
 protected:
  // Updates the installed items to `version` as one batch.
  std::vector<transaction> updateAll(const std::vector<std::pair<std::string, std::string>>& items,
                                     const std::string& version) {
    // The changes are returned because their temp paths are how a test later finds the copies;
    // their order is also the order of the record's entries.
    std::vector<transaction> batch;
    for (const auto& [kind, id] : items) batch.push_back(update(kind, id, version));
    auto r = env.applyBatch(batch, records, save());
    EXPECT_TRUE(r) << r.error().Msg;
    return batch;
  }
};

TEST_F(PreviousTest, RecordReadsBackOrIsRefused) {
  auto missing = env.previous();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code, 1);
  EXPECT_EQ(missing.error().Msg,
            "nothing to restore: no update has kept previous packages (" + env.previousPath() + " does not exist)");

  // An entry of {} decodes, so schema 2 is refused for its number alone. A missing schema stays 0
  // and fails the final test, 1.0 is a float and not an integer, and a digest of 5 is not a
  // string.
  for (const char* text : {"{", "[]", R"({"schema":2,"base":"1.0.0","entries":[{}]})",
                           R"({"schema":1,"base":"1.0.0","entries":[]})", R"({"base":"1.0.0","entries":[{}]})",
                           R"({"schema":1.0,"entries":[{}]})", R"({"schema":1,"entries":[{"digest":5}]})"}) {
    testkit::write_file(env.previousPath(), text);
    auto r = env.previous();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Code, 6) << text;
    EXPECT_EQ(r.error().Msg, "invalid previous Hub update; files preserved") << text;
  }
}

TEST_F(PreviousTest, NewerUpdateReplacesTheRecordAndItsCopies) {
  install("family", "alpha", "1.0.0");
  install("widget", "clock", "1.0.0");
  auto first = updateAll({{"family", "alpha"}, {"widget", "clock"}}, "1.1.0");
  const std::string saved = testkit::read_file(env.previousPath());
  auto prev = env.previous();
  ASSERT_TRUE(prev);
  ASSERT_EQ(prev->entries.size(), 2u);
  EXPECT_EQ(prev->entries[1].change.id, "clock");
  // The digest covers the replaced tree in "old", not the whole temp folder.
  EXPECT_EQ(prev->entries[0].digest, *treeDigest(first[0].temp + "/old"));
  EXPECT_TRUE(saved.starts_with(R"({"schema":1,"base":"2.1.0","entries":[{"transaction":{"id":"alpha",)"));
  EXPECT_EQ(saved.back(), '}');

  // An install-only batch keeps the record and the copies.
  auto fresh = env.describeTransaction("beta", privateDir("component", "beta", "1.0.0"), records,
                                       record("component", "beta", "1.0.0"), findKind("component"));
  ASSERT_TRUE(fresh);
  // Even with retain set, a first install has no earlier copy, so retainPrevious skips it, ends
  // with no entries and returns before it writes or removes anything.
  fresh->retain = true;
  fresh->base = env.Version;
  ASSERT_TRUE(env.applyBatch({*fresh}, records, save()));
  EXPECT_EQ(testkit::read_file(env.previousPath()), saved);
  EXPECT_TRUE(fs::exists(first[0].temp + "/old"));
  EXPECT_TRUE(fs::exists(first[1].temp + "/old"));
  EXPECT_FALSE(fs::exists(fresh->temp));

  // Settling the same batch again changes nothing.
  ASSERT_TRUE(env.retainPrevious(first));
  EXPECT_EQ(testkit::read_file(env.previousPath()), saved);

  // The next update with copies replaces both.
  auto second = updateAll({{"widget", "clock"}}, "1.2.0");
  prev = env.previous();
  ASSERT_TRUE(prev);
  ASSERT_EQ(prev->entries.size(), 1u);
  EXPECT_EQ(prev->entries[0].change.temp, second[0].temp);
  // The family's copy goes too, although the second batch updated just the widget: the record is
  // replaced whole, not merged by item.
  EXPECT_FALSE(fs::exists(first[0].temp));
  EXPECT_FALSE(fs::exists(first[1].temp));
  // The copy holds what the last update replaced, 1.1.0, and not the 1.0.0 first installed.
  EXPECT_EQ(testkit::read_file(second[0].temp + "/old/files/content.txt"), "1.1.0");
}

TEST_F(PreviousTest, OnlyUpdatesOfInstalledItemsAreRetained) {
  install("family", "alpha", "1.0.0");
  auto plain = update("family", "alpha", "1.1.0");
  plain.retain = false;
  ASSERT_TRUE(env.applyBatch({plain}, records, save()));
  EXPECT_FALSE(fs::exists(env.previousPath()));
  EXPECT_FALSE(fs::exists(plain.temp));
}

TEST_F(PreviousTest, RetainedChangesMustShareOneBase) {
  install("family", "alpha", "1.0.0");
  install("widget", "clock", "1.0.0");
  struct Case {
    std::string first, second;
  };
  // In the first case the base is taken from the first change and the second differs from it. In
  // the second case both agree, but an empty base is refused at the first change.
  for (const Case& c : {Case{"2.1.0", "2.0.0"}, Case{"", ""}}) {
    auto a = update("family", "alpha", "1.1.0");
    auto b = update("widget", "clock", "1.1.0");
    a.base = c.first;
    b.base = c.second;
    ASSERT_TRUE(killedAt("hub_registry:1", [&] { (void)env.applyBatch({a, b}, records, save()); }));
    auto r = env.recoverTransaction();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, 6);
    EXPECT_EQ(r.error().Msg, "previous Hub batch has inconsistent base identity");
    EXPECT_TRUE(pending());
    EXPECT_TRUE(fs::exists(a.temp + "/old"));
    EXPECT_FALSE(fs::exists(env.previousPath()));
    // Undo the commit by hand so the next case starts from 1.0.0.
    fs::remove(env.transactionPath());
    // The new tree must leave the target before "old" can be renamed onto it, and temp goes last
    // because "old" lies inside it.
    for (const auto* tx : {&a, &b}) {
      fs::remove_all(tx->target);
      fs::rename(tx->temp + "/old", tx->target);
      fs::remove_all(tx->temp);
    }
    ASSERT_TRUE(env.saveRecords(records));
  }
}

TEST_F(PreviousTest, DamagedEarlierRecordStopsTheRecovery) {
  install("widget", "clock", "1.0.0");
  // retainPrevious reads the earlier record before it writes the new one, so text it cannot decode
  // is left as it was and the update stays pending with its copy.
  testkit::write_file(env.previousPath(), "{broken");
  auto tx = update("widget", "clock", "1.1.0");
  auto r = env.applyBatch({tx}, records, save());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 6);
  EXPECT_EQ(r.error().Msg, "invalid previous Hub update; files preserved");
  EXPECT_TRUE(pending());
  EXPECT_EQ(testkit::read_file(env.previousPath()), "{broken");
  EXPECT_TRUE(fs::exists(tx.temp + "/old"));
}

TEST_F(PreviousTest, ShapeTestGuardsEveryRemoval) {
  install("family", "alpha", "1.0.0");
  // Staged but not applied: validRetained needs temp to be a real directory on disk, which it
  // already is at this point.
  transaction good = update("family", "alpha", "1.1.0");
  EXPECT_TRUE(env.validRetained(good));
  // These folders exist so that the cases using them are not refused merely because lstat finds
  // nothing.
  fs::create_directories(box.root / "elsewhere/.hub-alpha-1");
  fs::create_directories(env.Plugins + "/.hub-common-1");
  struct Case {
    std::string name;
    std::function<void(transaction&)> edit;
  };
  const Case cases[] = {
      {"unknown kind", [](transaction& t) { t.kind = "gadget"; }},
      {"bad id", [](transaction& t) { t.id = "a"; }},
      {"reserved plugin id",
       [&](transaction& t) {
         // Id, target and temp change together, so that a mismatch between them is not what gets
         // the change refused.
         t.id = "common";
         t.target = env.target("family", "common");
         t.temp = env.Plugins + "/.hub-common-1";
       }},
      {"other target", [&](transaction& t) { t.target = env.Plugins + "/beta"; }},
      {"temp elsewhere", [&](transaction& t) { t.temp = (box.root / "elsewhere/.hub-alpha-1").string(); }},
      {"temp without the prefix", [&](transaction& t) { t.temp = env.Plugins; }},
      {"temp a link",
       [&](transaction& t) {
         // The link leads to a real directory, but lstat looks at the link itself, so it does not
         // count as one.
         t.temp = env.Plugins + "/.hub-alpha-link";
         fs::create_directory_symlink(box.root / "elsewhere", t.temp);
       }},
      {"temp missing", [&](transaction& t) { t.temp = env.Plugins + "/.hub-alpha-gone"; }},
  };
  for (const auto& c : cases) {
    transaction tx = good;
    c.edit(tx);
    EXPECT_FALSE(env.validRetained(tx)) << c.name;
  }
  // Such changes are passed over by the clean-up, their folders kept.
  transaction elsewhere = good;
  elsewhere.temp = (box.root / "elsewhere/.hub-alpha-1").string();
  // No record names this folder, so validRetained alone keeps it from being removed.
  env.cleanupStaged({elsewhere});
  EXPECT_TRUE(fs::exists(elsewhere.temp));
}

TEST_F(PreviousTest, CleanupSparesJournalledAndRetainedFolders) {
  install("family", "alpha", "1.0.0");
  auto first = updateAll({{"family", "alpha"}}, "1.1.0");
  auto spare = update("family", "alpha", "1.2.0");

  // An unsettled journal keeps every folder.
  testkit::write_file(env.transactionPath(), "[]");
  env.cleanupStaged({first[0], spare});
  EXPECT_TRUE(fs::exists(spare.temp));
  EXPECT_TRUE(fs::exists(first[0].temp));
  fs::remove(env.transactionPath());

  // A damaged record of the previous update keeps them too.
  const std::string saved = testkit::read_file(env.previousPath());
  // This is valid JSON but has neither schema nor entries, so it is refused as a record;
  // cleanupStaged then cannot tell which folders are retained and removes none.
  testkit::write_file(env.previousPath(), "{}");
  env.cleanupStaged({first[0], spare});
  EXPECT_TRUE(fs::exists(spare.temp));
  testkit::write_file(env.previousPath(), saved);

  // Settled: the staging goes, the retained copy stays.
  env.cleanupStaged({first[0], spare});
  EXPECT_FALSE(fs::exists(spare.temp));
  EXPECT_TRUE(fs::exists(first[0].temp + "/old/files/content.txt"));
}

}  // namespace
}  // namespace nexil::hub
