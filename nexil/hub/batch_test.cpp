/*
 * Applies batches to real files and checks that content, link and registry all end up on one side.
 * The fixture installs and stages the changes; a test then lets applyBatch finish, makes a move
 * fail, or kills it at a named crash point. After a kill, recoverTransaction() or the next lock
 * must settle the journal from what is on disk. Further tests damage the journal or the registry
 * by hand and expect a refusal that changes nothing. The helpers share the in-memory records map
 * and clear it before a fresh install.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "nexil/hub/journal.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/journal_testing.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using testing::JournalTest;

// The plugin is a folder with a shell link and the theme a single file checked without one, so one
// batch covers both shapes.
class BatchTest : public JournalTest {
 protected:
  // A plugin and a theme installed, and their update staged.
  std::vector<transaction> updates() {
    // The crash table calls this once per case, so records of an earlier pass must not leak into
    // the next.
    records.clear();
    install("family", "alpha", "1.0.0");
    install("theme", "dusk", "1.0.0");
    // Tests rely on this order: index 0 is the plugin, index 1 the theme. applyBatch moves them in
    // this order and recovery walks them backwards.
    return {update("family", "alpha", "1.1.0"), update("theme", "dusk", "1.1.0")};
  }

  // Private directories of a theme are looked for beside its target, hence the parent folder.
  fs::path themes() const { return fs::path(env.target("theme", "dusk")).parent_path(); }

  // Both items at `version`, as files, link and registry record.
  void expectBoth(const std::string& version) {
    EXPECT_EQ(content("family", "alpha"), version);
    EXPECT_EQ(content("theme", "dusk"), version);
    EXPECT_EQ(fs::read_symlink(link("alpha")).string(), env.target("family", "alpha"));
    // Reads the registry back from disk, not the records map, because the saved state is what a
    // later process would see.
    auto loaded = env.loadRecords();
    // A failed ASSERT leaves this helper only, so the at() calls are skipped but the calling test
    // carries on.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at("alpha").Version, version);
    EXPECT_EQ(loaded->at("dusk").Version, version);
  }

  // The relink of an installed plugin whose shell link went missing.
  transaction relink() {
    records.clear();
    // Link and target of an earlier call are cleared first, since one test calls this in a loop.
    fs::remove(link("alpha"));
    fs::remove_all(env.target("family", "alpha"));
    install("family", "alpha", "1.0.0");
    fs::remove(link("alpha"));
    transaction tx;
    tx.id = "alpha";
    tx.kind = "family";
    tx.target = env.target("family", "alpha");
    tx.temp = privateDir("family", "alpha");
    tx.link = link("alpha");
    tx.hadTarget = true;
    tx.relinkOnly = true;
    // With before equal to after, the registry matches both sides at once. recoverBatch then finds
    // allAfter true and goes forward, wherever the run was cut.
    tx.before = records["alpha"];
    tx.after = records["alpha"];
    return tx;
  }
};

TEST_F(BatchTest, EmptyBatchWritesNothing) {
  bool saved = false;
  // The spy catches a call to save even if that call would have left no trace on disk.
  SaveRecords spy = [&](const std::map<std::string, Record>&) -> Result<> {
    saved = true;
    return {};
  };
  ASSERT_TRUE(env.applyBatch({}, records, spy));
  EXPECT_FALSE(saved);
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(fs::path(env.State) / "installed.json"));
}

TEST_F(BatchTest, UpdateBatchCommitsAndRetainsTheReplacedCopies) {
  auto batch = updates();
  ASSERT_TRUE(env.applyBatch(batch, records, save()));
  expectBoth("1.1.0");
  EXPECT_FALSE(pending());
  auto prev = env.previous();
  ASSERT_TRUE(prev) << prev.error().Msg;
  ASSERT_EQ(prev->entries.size(), 2u);
  EXPECT_EQ(prev->base, "2.1.0");
  EXPECT_EQ(prev->entries[0].change.encode(), batch[0].encode());
  // The replaced theme is kept as a plain file named old, while the replaced plugin is a whole
  // folder under that name.
  EXPECT_EQ(testkit::read_file(fs::path(batch[1].temp) / "old"), "{\"v\":\"1.0.0\"}");
  EXPECT_EQ(testkit::read_file(fs::path(batch[0].temp) / "old/files/content.txt"), "1.0.0");
}

// The bad change is the second one. All changes are validated before the journal is written, so
// the good first change must not have been applied either.
TEST_F(BatchTest, InvalidChangeStopsTheBatchBeforeTheJournal) {
  auto batch = updates();
  batch[1].temp = (box.root / ".hub-dusk-x").string();
  auto r = env.applyBatch(batch, records, save());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Msg, "Hub pending transaction has an invalid path; preserved for recovery");
  EXPECT_FALSE(pending());
  EXPECT_EQ(content("family", "alpha"), "1.0.0");
}

TEST_F(BatchTest, FailedMoveRollsEveryChangeBack) {
  auto batch = updates();
  // The theme's staged file is gone, so its move fails after the plugin's.
  fs::remove(batch[1].staging());
  auto r = env.applyBatch(batch, records, save());
  // save is never reached here, so the registry still matches every before record and applyBatch's
  // own recovery goes back. As that succeeds, the caller gets the rename error alone.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 1);
  EXPECT_TRUE(r.error().Msg.starts_with("rename " + batch[1].staging() + " "));
  expectBoth("1.0.0");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(privateNames(env.Plugins).empty());
  EXPECT_TRUE(privateNames(themes()).empty());
  // Replaced copies are retained only when a batch settles forward.
  EXPECT_FALSE(fs::exists(env.previousPath()));
}

// The crash table of a batch of updates: killed at each step, settled by
// the next recovery to all-before (before the registry write) or
// all-after, with only the retained copies left of the private folders.
TEST_F(BatchTest, KilledUpdateBatchSettlesToOneSide) {
  struct Case {
    std::string point;
    bool after;
  };
  // The number picks which hit of the point kills the run. hub_registry comes after the registry
  // write, so from there on the expected side flips. hub_recovery is hit once per change, so 1 is
  // after the theme and 2 after the plugin.
  const Case cases[] = {
      {"hub_journal:1", false}, {"hub_files:1", false},    {"hub_files:2", false},
      {"hub_files:3", false},   {"hub_files:4", false},    {"hub_files:5", false},
      {"hub_registry:1", true}, {"hub_recovery:1", true},  {"hub_recovery:2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    // Leftovers of the previous case would upset the private folder counts below.
    fs::remove_all(env.Plugins);
    fs::remove_all(themes());
    fs::remove(link("alpha"));
    fs::remove(env.previousPath());
    auto batch = updates();
    ASSERT_TRUE(killedAt(c.point, [&] { (void)env.applyBatch(batch, records, save()); }));
    // Holds even for hub_recovery:2, because the journal is removed only after the last change is
    // settled.
    EXPECT_TRUE(pending());
    ASSERT_TRUE(env.recoverTransaction());
    EXPECT_FALSE(pending());
    if (c.after) {
      expectBoth("1.1.0");
      EXPECT_EQ(privateNames(env.Plugins), std::vector<std::string>{fs::path(batch[0].temp).filename().string()});
      EXPECT_EQ(privateNames(themes()), std::vector<std::string>{fs::path(batch[1].temp).filename().string()});
      auto prev = env.previous();
      ASSERT_TRUE(prev) << prev.error().Msg;
      EXPECT_EQ(prev->entries.size(), 2u);
    } else {
      expectBoth("1.0.0");
      EXPECT_TRUE(privateNames(env.Plugins).empty());
      EXPECT_TRUE(privateNames(themes()).empty());
      EXPECT_FALSE(fs::exists(env.previousPath()));
    }
  }
}

// Killed once previous-update.json names the new copies but before the
// earlier ones went: the next lock settles the batch and takes the earlier
// copies away, keeping the ones on record.
TEST_F(BatchTest, KilledWhileReplacingTheRetainedCopiesTheNextLockRemovesTheEarlierOnes) {
  auto first = updates();
  ASSERT_TRUE(env.applyBatch(first, records, save()));
  auto second = std::vector<transaction>{update("family", "alpha", "1.2.0"), update("theme", "dusk", "1.2.0")};
  ASSERT_TRUE(killedAt("hub_retained:1", [&] { (void)env.applyBatch(second, records, save()); }));
  // One folder is the copy kept from the first batch, the other belongs to the second.
  EXPECT_EQ(privateNames(env.Plugins).size(), 2u);
  auto lock = env.lock();
  ASSERT_TRUE(lock) << lock.error().Msg;
  lock->release();
  EXPECT_FALSE(pending());
  expectBoth("1.2.0");
  EXPECT_EQ(privateNames(env.Plugins), std::vector<std::string>{fs::path(second[0].temp).filename().string()});
  EXPECT_EQ(privateNames(themes()), std::vector<std::string>{fs::path(second[1].temp).filename().string()});
}

// What the lock cannot be sure nothing needs stays: every private
// directory while the journal cannot be settled or previous-update.json
// cannot be read.
TEST_F(BatchTest, TheLockKeepsPrivateDirectoriesWhileItCannotReadWhatNamesThem) {
  auto batch = updates();
  ASSERT_TRUE(killedAt("hub_files:2", [&] { (void)env.applyBatch(batch, records, save()); }));
  // Neither the journal nor previous-update.json names this folder, so it is what a cleaning lock
  // would take.
  const std::string stray = privateDir("family", "beta");
  const auto plugins = privateNames(env.Plugins), themed = privateNames(themes());
  ASSERT_EQ(plugins.size(), 2u);
  // An unclosed array makes the parser throw, which recovery reports as an unreadable journal, and
  // the lock is refused.
  testkit::write_file(env.batchPath(), "[");
  EXPECT_FALSE(env.lock());
  EXPECT_EQ(privateNames(env.Plugins), plugins);
  EXPECT_EQ(privateNames(themes()), themed);

  fs::remove(env.batchPath());
  testkit::write_file(env.previousPath(), "{");
  // A broken previous-update.json does not refuse the lock; it only holds back the cleaning.
  ASSERT_TRUE(env.lock());
  EXPECT_EQ(privateNames(env.Plugins), plugins);
  EXPECT_EQ(privateNames(themes()), themed);

  // Readable again, what nothing names goes.
  fs::remove(env.previousPath());
  ASSERT_TRUE(env.lock());
  EXPECT_TRUE(privateNames(env.Plugins).empty());
  EXPECT_TRUE(privateNames(themes()).empty());
}

// At hub_journal:1 a batch of updates would go back. A relink goes forward even there, as its
// records match both sides.
TEST_F(BatchTest, KilledRelinkBatchIsAlwaysSettledForward) {
  for (const char* point : {"hub_journal:1", "hub_files:1", "hub_registry:1", "hub_recovery:1"}) {
    SCOPED_TRACE(point);
    std::vector<transaction> batch{relink()};
    ASSERT_TRUE(killedAt(point, [&] { (void)env.applyBatch(batch, records, save()); }));
    EXPECT_TRUE(pending());
    ASSERT_TRUE(env.recoverTransaction());
    EXPECT_FALSE(pending());
    EXPECT_EQ(fs::read_symlink(link("alpha")).string(), env.target("family", "alpha"));
    EXPECT_EQ(content("family", "alpha"), "1.0.0");
    EXPECT_TRUE(privateNames(env.Plugins).empty());
    EXPECT_FALSE(fs::exists(env.previousPath()));
  }
}

TEST_F(BatchTest, RelinkBlockedByALocalOverrideWaitsForIt) {
  std::vector<transaction> batch{relink()};
  // The journal is written directly, so recovery starts with no move made by applyBatch.
  testkit::write_file(env.batchPath(), encodeBatch(batch));
  fs::create_directory(link("alpha"));
  // The second attempt shows that a refusal leaves journal and private folder fit for another try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = env.recoverTransaction();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, 3);
    EXPECT_EQ(r.error().Msg, "alpha: local override prevents recovery");
    EXPECT_TRUE(pending());
    EXPECT_TRUE(fs::exists(batch[0].temp));
  }
  fs::remove(link("alpha"));
  ASSERT_TRUE(env.recoverTransaction());
  EXPECT_TRUE(fs::is_symlink(link("alpha")));
  EXPECT_FALSE(pending());
}

TEST_F(BatchTest, RelinkSettledBackRemovesOnlyItsOwnLink) {
  transaction tx = relink();
  fs::create_directory_symlink(tx.target, tx.link);
  // Called directly because recoverBatch settles a relink forward and would not take this path.
  ASSERT_TRUE(env.recoverFiles(false, tx));
  // symlink_status looks at the link itself and does not follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tx.link)));

  // This link points somewhere else, so it is not the relink's own and must survive.
  fs::create_directory_symlink(box.root, tx.link);
  ASSERT_TRUE(env.recoverFiles(false, tx));
  EXPECT_EQ(fs::read_symlink(tx.link), box.root);

  fs::remove_all(tx.target);
  auto r = env.recoverFiles(true, tx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 6);
  EXPECT_EQ(r.error().Msg, "alpha: relink target missing");
}

TEST_F(BatchTest, JournalThatCannotBeSettledStaysWithItsFiles) {
  auto batch = updates();
  ASSERT_TRUE(killedAt("hub_files:2", [&] { (void)env.applyBatch(batch, records, save()); }));
  const std::string journal = testkit::read_file(env.batchPath());

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string msg;
  };
  // The alpha record is still the old one and dusk is the new one, so neither allBefore nor
  // allAfter holds.
  auto mixed = records;
  mixed["dusk"] = *batch[1].after;
  auto neither = records;
  neither["alpha"].Version = "9.9.9";
  auto twice = batch;
  twice.push_back(batch[0]);
  const Case cases[] = {
      {"registry half and half", [&] { ASSERT_TRUE(env.saveRecords(mixed)); },
       "Hub batch records disagree; retained for recovery"},
      {"registry edited by hand", [&] { ASSERT_TRUE(env.saveRecords(neither)); },
       "Hub batch records disagree; retained for recovery"},
      {"an id twice", [&] { testkit::write_file(env.batchPath(), encodeBatch(twice)); },
       "invalid Hub batch identity; retained for recovery"},
      {"empty list", [&] { testkit::write_file(env.batchPath(), " \n[]"); },
       "Hub batch journal is unreadable; retained for recovery"},
      {"cut short", [&] { testkit::write_file(env.batchPath(), journal.substr(0, 40)); },
       "Hub batch journal is unreadable; retained for recovery"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Taken after arrange(), so the comparison is with the damaged journal, which must stay byte
    // for byte.
    const std::string bytes = testkit::read_file(env.batchPath());
    auto r = env.recoverTransaction();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Code, 6) << c.name;
    EXPECT_EQ(r.error().Msg, c.msg) << c.name;
    EXPECT_EQ(testkit::read_file(env.batchPath()), bytes) << c.name;
    EXPECT_EQ(testkit::read_file(fs::path(batch[0].temp) / "old/files/content.txt"), "1.0.0") << c.name;
    // The kill left the plugin moved and the theme not; a refused recovery must keep exactly this
    // half-way state.
    EXPECT_EQ(content("family", "alpha"), "1.1.0") << c.name;
    EXPECT_EQ(content("theme", "dusk"), "1.0.0") << c.name;
    // Each case spoils either the journal or the registry, so both are put back before the next
    // one.
    testkit::write_file(env.batchPath(), journal);
    ASSERT_TRUE(env.saveRecords(records));
  }

  // Put right, the same journal settles back, even after blank lines.
  testkit::write_file(env.batchPath(), "\n\n  " + journal);
  ASSERT_TRUE(env.recoverTransaction());
  expectBoth("1.0.0");
  EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace nexil::hub
