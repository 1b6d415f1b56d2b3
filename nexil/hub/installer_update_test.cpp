/*
 * Tests the installer's hub update from its parts up to the whole run. The choice of items is
 * checked on hand-written catalogue rows, the promotion with file steps that fail on demand, and
 * the pruning on directories with set ages. The UpdateInstalled tests then go through a fixture
 * hub with a scripted probe, and compare the returned token, the printed text, the installed
 * versions and the directories left in the state directory. Those directories are the main
 * evidence: a leftover ".update-" means a retained checkpoint, a leftover ".previous-" an old
 * generation that was not cleared.
 */
#include "nexil/hub/installer_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/hub_testing.h"
#include "nexil/hub/install.h"
#include "nexil/hub/package_testing.h"
#include "nexil/hub/registry.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using V = std::vector<std::string>;

// symlink_status does not follow links, so a dangling symlink still counts as present, and an
// error reads as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The names in `dir` that begin with `prefix`, sorted.
V named(const fs::path& dir, const std::string& prefix) {
  V out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted to compare with fixed lists.
  std::ranges::sort(out);
  return out;
}

TEST(ChooseInstallerUpdates, TakesCompatibleUpdatesAndHoldsTheReviewedOrOffline) {
  const json review = {{"reason", "new permissions"}, {"token", std::string(64, 'a')}};
  // The rows that are left out mostly break one rule each. The "maps" row is of a kind and in a
  // conflict that could matter later, yet must be held, which pins the order of the tests in the
  // chooser.
  const std::vector<Item> items = {
      {{"id", "clock"}, {"kind", "widget"}, {"name", "Clock"}, {"update", true}, {"compatible", true}},
      {{"id", "geo"}, {"kind", "component"}, {"update", true}, {"compatible", true}},
      {{"id", "dusk"}, {"kind", "theme"}, {"name", ""}, {"update", true}, {"compatible", true}},
      // Not an update, or not one for this base.
      {{"id", "calm"}, {"kind", "theme"}, {"update", false}, {"compatible", true}},
      {{"id", "old"}, {"kind", "widget"}, {"update", true}, {"compatible", false}},
      {{"id", "str"}, {"kind", "widget"}, {"update", "true"}, {"compatible", true}},
      // Held: listed whatever the kind and the mode, before the conflicts.
      {{"id", "maps"}, {"kind", "design"}, {"update", true}, {"compatible", true}, {"reachReview", review},
       {"conflict", true}},
      {{"id", "away"}, {"kind", "widget"}, {"update", true}, {"compatible", true}, {"sourceOffline", true}},
      {{"id", "nulled"}, {"kind", "widget"}, {"update", true}, {"compatible", true}, {"reachReview", nullptr}},
      // Left alone without a word.
      {{"id", "mine"}, {"kind", "widget"}, {"update", true}, {"compatible", true}, {"conflict", true}},
      {{"id", "pulled"}, {"kind", "widget"}, {"update", true}, {"compatible", true}, {"blocked", "withdrawn"}},
      {{"id", "odd"}, {"kind", "gadget"}, {"update", true}, {"compatible", true}},
      {{"id", "Bad Id"}, {"kind", "widget"}, {"update", true}, {"compatible", true}},
      {{"id", "fam"}, {"kind", "family"}, {"name", "Family"}, {"update", true}, {"compatible", true}},
  };

  installerUpdates all = chooseInstallerUpdates(items, false);
  // "geo" has no name and "dusk" an empty one, so both show their id in names; "nulled" passes
  // because a null review is no review.
  EXPECT_EQ(all.ids, (V{"clock", "geo", "dusk", "nulled", "fam"}));
  EXPECT_EQ(all.names, (V{"Clock", "geo", "dusk", "nulled", "Family"}));
  EXPECT_EQ(all.held, (V{"maps", "away"}));
  EXPECT_TRUE(all.code);

  installerUpdates data = chooseInstallerUpdates(items, true);
  // Data-only mode drops "geo" and "fam", the two plugin kinds here, while the held list stays the
  // same.
  EXPECT_EQ(data.ids, (V{"clock", "dusk", "nulled"}));
  EXPECT_EQ(data.names, (V{"Clock", "dusk", "nulled"}));
  EXPECT_EQ(data.held, (V{"maps", "away"}));
  EXPECT_FALSE(data.code);

  // A widget and a theme leave code false even when plugins are allowed, so the flag follows the
  // chosen items and not the mode.
  EXPECT_FALSE(chooseInstallerUpdates({items[0], items[2]}, false).code);
}

// Runs promotions against a bare state directory in a sandbox, with no catalogue or installed
// items.
class PromoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.State = (box.state / "nexil/hub").string();
    // The state directory must exist first, as mkdtemp does not create parents.
    fs::create_directories(env.State);
  }

  // A checkpoint-like directory whose one file names it.
  std::string staged(const std::string& mark) {
    // The path ends in "/hub" like the checkpoint of a real run, and lies outside the state
    // directory so that it does not show up in the listings.
    fs::path dir = box.root / ("run-" + mark) / "hub";
    testkit::write_file(dir / "checkpoint.json", mark);
    return dir.string();
  }
  std::string lastGood() const {
    const fs::path file = fs::path(env.State) / "last-good/checkpoint.json";
    // The mark tells which generation is in place; "" means there is none.
    return present(file) ? testkit::read_file(file) : "";
  }

  testkit::Sandbox box;
  Env env;
};

TEST_F(PromoteTest, FirstRenamesIntoPlaceAndLaterOnesRetireThePrevious) {
  ASSERT_TRUE(env.promoteInstallerCheckpoint(staged("one")));
  EXPECT_EQ(lastGood(), "one");
  // The first promotion has nothing to retire, so no ".previous-" directory is made and the lock
  // file is the one dot entry.
  EXPECT_EQ(named(env.State, "."), V{".lock"});

  const std::string two = staged("two");
  ASSERT_TRUE(env.promoteInstallerCheckpoint(two));
  EXPECT_EQ(lastGood(), "two");
  // The staged directory is renamed and not copied, so its old path is gone.
  EXPECT_FALSE(present(two));
  EXPECT_EQ(named(env.State, ".previous-"), V{});

  // A registry that moved on since the token was taken stops it first.
  env.ExpectedRegistry = std::string(64, '0');
  auto r = env.promoteInstallerCheckpoint(staged("three"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, 3);
  // The registry check comes before the first rename, so the refused promotion leaves the second
  // generation in place.
  EXPECT_EQ(lastGood(), "two");
}

// Makes the steps of a replacement fail in turn and checks that the message names the place of the
// old and new generations, and that the files really are there.
TEST_F(PromoteTest, EachFailedStepSaysWhereEveryGenerationIs) {
  const std::string last = env.State + "/last-good";
  struct Case {
    std::string name;
    // rename(2) fails with this errno for the n-th rename (1-based) ...
    std::map<int, int> failRename;
    // Errno value for the removal of the retired tree; 0 leaves the real removal in use.
    int failRemove = 0;
    // ... and the message is, with STAGED, LAST and RETIRED filled in.
    std::string want;
    // The mark expected in last-good afterwards, "" when it is missing.
    std::string lastAfter;
    bool retiredKept = false;
  };
  // Rename 1 retires last-good, 2 publishes the staged one and 3 moves the old one back. Failing 2
  // alone therefore ends with "old" in place again, while failing 2 and 3 leaves no last-good and
  // the old generation in its ".previous-" directory.
  const std::vector<Case> cases = {
      {"retire", {{1, EXDEV}}, 0, "rename LAST RETIRED: invalid cross-device link", "old", false},
      {"publish", {{2, EACCES}}, 0, "rename STAGED LAST: permission denied", "old", false},
      {"publish and move back", {{2, EACCES}, {3, EBUSY}}, 0,
       "cannot publish checkpoint: rename STAGED LAST: permission denied; prior checkpoint retained at RETIRED: "
       "rename RETIRED LAST: device or resource busy",
       "", true},
      {"cleanup", {}, EBUSY,
       "checkpoint published at LAST, but retired generation at PREVIOUS could not be removed: "
       "remove PREVIOUS: device or resource busy",
       "new", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases start from a fresh state directory, because some of them leave a retired generation
    // behind.
    fs::remove_all(env.State);
    fs::create_directories(env.State);
    testkit::write_file(fs::path(last) / "checkpoint.json", "old");
    const std::string from = staged("new");
    int renames = 0;
    std::string previous;
    detail::promoteOps ops = detail::systemPromoteOps();
    // A copy of the real function, taken before ops.rename is replaced; the wrapper would
    // otherwise call itself.
    auto real = ops.rename;
    ops.rename = [&](const std::string& a, const std::string& b) {
      // The ".previous-" name is random, so it is learnt from the retiring rename, the one whose
      // target ends in "/hub".
      if (b.ends_with("/hub")) previous = fs::path(b).parent_path().string();
      // Counted before the lookup, so the first call is number 1; a call without an entry does the
      // real rename.
      auto it = c.failRename.find(++renames);
      return it != c.failRename.end() ? it->second : real(a, b);
    };
    if (c.failRemove) ops.removeTree = [&](const std::string&) { return c.failRemove; };

    auto r = detail::promoteCheckpoint(env, from, ops);
    ASSERT_FALSE(r);
    std::string want = c.want;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"STAGED", from}, {"RETIRED", previous + "/hub"}, {"PREVIOUS", previous}, {"LAST", last}}) {
      // The search starts over after each replacement, so a value must not contain its own key.
      for (auto at = want.find(key); at != std::string::npos; at = want.find(key)) want.replace(at, key.size(), value);
    }
    EXPECT_EQ(r.error().Msg, want);
    EXPECT_EQ(lastGood(), c.lastAfter);
    EXPECT_EQ(named(env.State, ".previous-").size(), c.retiredKept ? 1u : 0u);
    // Applies to the double failure alone: with last-good missing, the old generation must still
    // be readable at the path the message gives.
    if (c.retiredKept && c.lastAfter.empty()) {
      EXPECT_EQ(testkit::read_file(previous + "/hub/checkpoint.json"), "old");
    }
  }
}

// By age the order is a (10 minutes), b (20), d (30), c (40), e (50), so keeping three removes c
// and e.
TEST(PruneUpdateRuns, KeepsTheNewestRunsAndNothingElseIsTouched) {
  testkit::Sandbox box;
  const fs::path state = box.state / "hub";
  const auto now = fs::file_time_type::clock::now();
  // Made in an order that is neither their age nor their name.
  const std::vector<std::pair<std::string, int>> runs = {
      {".update-c", 40}, {".update-a", 10}, {".update-e", 50}, {".update-b", 20}, {".update-d", 30}};
  for (const auto& [name, age] : runs) {
    testkit::write_file(state / name / "hub/checkpoint.json", "{}");
    // Set after the files are written, because creating an entry in a directory renews its
    // modification time.
    fs::last_write_time(state / name, now - std::chrono::minutes(age));
  }
  // Older than every run, but with another prefix, so it must stay.
  testkit::write_file(state / ".previous-x/hub/checkpoint.json", "{}");
  fs::last_write_time(state / ".previous-x", now - std::chrono::hours(9));
  // Has the run prefix but is a plain file, which pruning skips.
  testkit::write_file(state / ".update-file", "not a run");
  fs::last_write_time(state / ".update-file", now - std::chrono::hours(9));

  detail::pruneUpdateRuns(state.string(), 3);
  EXPECT_EQ(named(state, "."), (V{".previous-x", ".update-a", ".update-b", ".update-d", ".update-file"}));
  // With three runs left, a second call has nothing to remove.
  detail::pruneUpdateRuns(state.string(), 3);
  EXPECT_EQ(named(state, ".update-"), (V{".update-a", ".update-b", ".update-d", ".update-file"}));
}

// A hub with a widget and a plugin installed at 1.0.0 and both at 1.1.0 in
// the catalogue.
class UpdateInstalledTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    publish("clock", "widget", "1.0.0");
    publish("geo", "component", "1.0.0");
    // The install comes before 1.1.0 is published, so that the items stand at 1.0.0 with an update
    // waiting.
    Changes done = env.Install({"clock", "geo"});
    ASSERT_FALSE(done.error) << done.error->Msg;
    publish("clock", "widget", "1.1.0");
    publish("geo", "component", "1.1.0");
  }

  // The version the item's installed files hold; "" when none.
  std::string copy(const std::string& id) const { return installedCopy(id); }
  // Reads the version from the registry, where copy() reads it from the installed files; a
  // rollback has to bring back both.
  std::string recorded(const std::string& id) const {
    auto records = env.loadRecords();
    if (!records || !records->contains(id)) return "";
    return records->at(id).Version;
  }
  fs::path state() const { return env.State; }
  std::string lastGood() const {
    const fs::path file = state() / "last-good/checkpoint.json";
    return present(file) ? testkit::read_file(file) : "";
  }

  // A probe giving the answers in turn, counting its calls.
  std::function<int()> answering(std::vector<int> answers) {
    // The answers are captured by value because the probe outlives this call. A call beyond the
    // list gets 2, the unconfirmed answer, and is not counted.
    return [this, answers] { return probed < answers.size() ? answers[probed++] : 2; };
  }

  Result<std::string> run(bool dataOnly, const std::string& registry, const std::function<int()>& probe) {
    // A new writer for each run, so that out holds the text of the latest one.
    out = base::proc::StringWriter();
    // UpdateInstalled stores its expected registry and token in the Env, so it works on a copy and
    // nothing carries over to the next run.
    Env fresh = env;
    return fresh.UpdateInstalled(dataOnly, registry, probe, out);
  }

  base::proc::StringWriter out;
  // Also the index of the next answer, so a test that runs twice sets it back to 0.
  std::size_t probed = 0;
};

TEST_F(UpdateInstalledTest, AConfirmedRestartPromotesTheCheckpoint) {
  auto token = run(false, "", answering({0}));
  ASSERT_TRUE(token) << token.error().Msg;
  // The token must describe the registry as the update left it, since a caller can pass it to the
  // next run.
  EXPECT_EQ(*token, *env.registryToken());
  EXPECT_EQ(out.text(), "Updated from the hub: The clock The geo\n");
  EXPECT_EQ(probed, 1u);
  EXPECT_EQ(copy("clock"), "1.1.0");
  EXPECT_EQ(copy("geo"), "1.1.0");
  // The checkpoint was renamed to last-good and the emptied run directory removed.
  EXPECT_EQ(named(state(), ".update-"), V{});
  EXPECT_EQ(named(state(), ".previous-"), V{});
  ASSERT_TRUE(env.ValidateCheckpoint((state() / "last-good").string()));
  const std::string first = lastGood();
  EXPECT_NE(first, "");

  // The next base update replaces it, and the retired one goes.
  publish("geo", "component", "1.2.0");
  probed = 0;
  // The token of the first run serves as the expected registry; publishing changed the catalogue
  // and not the registry, so it still matches.
  token = run(false, *token, answering({0}));
  ASSERT_TRUE(token) << token.error().Msg;
  EXPECT_EQ(copy("geo"), "1.2.0");
  EXPECT_NE(lastGood(), first);
  EXPECT_EQ(named(state(), ".update-"), V{});
  EXPECT_EQ(named(state(), ".previous-"), V{});

  // Nothing more to update: no token, no word, no restart.
  probed = 0;
  token = run(false, "", answering({0}));
  ASSERT_TRUE(token) << token.error().Msg;
  // An empty token is a success that applied nothing, which also means no probe call.
  EXPECT_EQ(*token, "");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(probed, 0u);
}

TEST_F(UpdateInstalledTest, AShellThatDoesNotComeBackGetsItsItemsBack) {
  // Brings both items to 1.1.0, the version the rollbacks below must return to.
  ASSERT_TRUE(run(false, "", answering({0})));  // a last-good to keep
  const std::string kept = lastGood();
  publish("clock", "widget", "1.2.0");
  publish("geo", "component", "1.2.0");
  const std::string before = *env.registryToken();

  struct Case {
    std::vector<int> answers;
    int code;
    std::string message;  // CHECKPOINT: the retained checkpoint
    bool restored;
    bool retained;
  };
  // The first answer, 1, starts the rollback; the second judges it. Only 0 gives the plain message
  // and drops the checkpoint, while 1 and 7 both leave it retained.
  const std::vector<Case> cases = {
      {{1, 0}, 24,
       "The new The clock The geo did not load, so nexil went back to the one you had. nexil update tries again", true,
       false},
      {{1, 1}, 24, "Hub rollback could not be verified; checkpoint retained at CHECKPOINT", true, true},
      {{1, 7}, 24, "Hub rollback could not be verified; checkpoint retained at CHECKPOINT", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers[1]);
    // Clears what an earlier case retained, so that the single run found below belongs to this
    // case.
    for (const auto& name : named(state(), ".update-")) fs::remove_all(state() / name);
    probed = 0;
    auto r = run(false, "", answering(c.answers));
    ASSERT_FALSE(r);
    EXPECT_EQ(probed, 2u);
    EXPECT_EQ(r.error().Code, c.code);
    const V runs = named(state(), ".update-");
    std::string want = c.message;
    // The run directory has a random name, so the expected path is filled in from what is on disk.
    if (auto at = want.find("CHECKPOINT"); at != std::string::npos) {
      ASSERT_EQ(runs.size(), 1u);
      want.replace(at, 10, (state() / runs[0] / "hub").string());
      EXPECT_TRUE(env.ValidateCheckpoint((state() / runs[0] / "hub").string()));
    } else {
      EXPECT_EQ(runs, V{});
    }
    EXPECT_EQ(r.error().Msg, want);
    // Printed before the shell is probed, so the line appears even though the update was taken
    // back.
    EXPECT_EQ(out.text(), "Updated from the hub: The clock The geo\n");
    // Holds for the unverified cases too: the restore itself worked, and only the second probe was
    // not satisfied.
    EXPECT_EQ(copy("clock"), "1.1.0");
    EXPECT_EQ(copy("geo"), "1.1.0");
    EXPECT_EQ(recorded("geo"), "1.1.0");
    // The registry is back to the same token, so the next case starts where this one did.
    EXPECT_EQ(*env.registryToken(), before);
    // A run that was rolled back does not replace the last-good of the confirmed one.
    EXPECT_EQ(lastGood(), kept);
  }
}

TEST_F(UpdateInstalledTest, AnUnconfirmedRestartKeepsTheUpdateAndItsCheckpoint) {
  auto token = run(false, "", answering({2}));
  ASSERT_TRUE(token) << token.error().Msg;
  EXPECT_EQ(*token, *env.registryToken());
  const V runs = named(state(), ".update-");
  ASSERT_EQ(runs.size(), 1u);
  const std::string checkpoint = (state() / runs[0] / "hub").string();
  // The update line comes first, as it is written before the probe is asked.
  EXPECT_EQ(out.text(), "Updated from the hub: The clock The geo\n"
                        "Shell restart not confirmed; 'nexil logs' shows how it went\n"
                        "Hub rollback checkpoint retained at " + checkpoint + "\n");
  // mkdtemp gives the run directory to its owner alone, and retaining it must not widen that.
  EXPECT_EQ(fs::status(state() / runs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(copy("geo"), "1.1.0");
  // No earlier run was confirmed here, and this one must not pass for a confirmed one.
  EXPECT_EQ(lastGood(), "");
  EXPECT_TRUE(env.ValidateCheckpoint(checkpoint));
}

TEST_F(UpdateInstalledTest, WithoutAPluginOrAProbeTheShellIsNotAsked) {
  // Only the widget has an update.
  publish("geo", "component", "1.0.0");
  // The probe would answer 1 and force a rollback if it were called, so success shows that it was
  // left out.
  auto token = run(false, "", answering({1}));
  ASSERT_TRUE(token) << token.error().Msg;
  EXPECT_EQ(probed, 0u);
  EXPECT_EQ(copy("clock"), "1.1.0");
  EXPECT_NE(lastGood(), "");

  // No restart called for: promoted straight away.
  publish("geo", "component", "1.1.0");
  // An empty function stands for no probe: the plugin is updated and the checkpoint promoted
  // without a restart check.
  token = run(false, *token, {});
  ASSERT_TRUE(token) << token.error().Msg;
  EXPECT_EQ(copy("geo"), "1.1.0");
  EXPECT_EQ(named(state(), ".update-"), V{});
}

TEST_F(UpdateInstalledTest, DataOnlyLeavesPluginsAloneAndNamesTheHeld) {
  publish("dusk", "theme", "1.0.0");
  ASSERT_FALSE(env.Install({"dusk"}).error);
  // The new version asks for a permission and a host that the installed one did not have, which
  // puts it up for review.
  publish("dusk", "theme", "1.1.0", {{"permissions", {"network"}}, {"hosts", {"api.example.org"}}});
  auto token = run(true, *env.registryToken(), answering({1}));
  ASSERT_TRUE(token) << token.error().Msg;
  EXPECT_EQ(probed, 0u);
  EXPECT_EQ(out.text(), "Hub updates held for review or an unavailable source: dusk (see nexil hub info ID)\n"
                        "Updated from the hub: The clock\n");
  EXPECT_EQ(copy("clock"), "1.1.0");
  // The plugin is passed over without a word, unlike the held theme, which the output names.
  EXPECT_EQ(copy("geo"), "1.0.0");
  EXPECT_EQ(recorded("dusk"), "1.0.0");
  EXPECT_NE(lastGood(), "");

  // Held alone: said, and nothing else happens.
  token = run(true, "", {});
  ASSERT_TRUE(token) << token.error().Msg;
  EXPECT_EQ(*token, "");
  // The widget is already current, so nothing is chosen, but the held line is written before that
  // return.
  EXPECT_EQ(out.text(), "Hub updates held for review or an unavailable source: dusk (see nexil hub info ID)\n");
}

TEST_F(UpdateInstalledTest, RefusalsBeforeAnythingChanges) {
  // The raw registry text, compared after the cases to show that a refusal leaves it as it was.
  const std::string before = testkit::read_file(state() / "installed.json");
  struct Case {
    std::string name;
    std::string registry;
    std::vector<std::string> sources;
    int code;  // 0: succeeds with an empty token
    std::string message;
  };
  // A token of 63 characters or in upper case fails the form check with code 2. One of 64
  // lower-case letters, and the word "absent", have a valid form and fail later with code 3,
  // because they do not match the registry. Sources that give no answer are no error: the run ends
  // with an empty token.
  const std::vector<Case> cases = {
      {"short token", std::string(63, 'a'), {}, 2, "invalid Hub registry identity"},
      {"upper case", std::string(64, 'A'), {}, 2, "invalid Hub registry identity"},
      {"moved on", std::string(64, 'a'), {}, 3,
       "Hub installed registry changed since the checkpoint; preserved without changes"},
      {"moved on, absent", "absent", {}, 3,
       "Hub installed registry changed since the checkpoint; preserved without changes"},
      {"no source answers", "", {(box.root / "gone").string(), "http://127.0.0.1:9/index.json"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sources are changed on the fixture's Env, which run() copies, and put back afterwards
    // for the next case.
    Env saved = env;
    if (!c.sources.empty()) env.Sources = c.sources;
    auto r = run(false, c.registry, answering({0}));
    env = saved;
    if (c.code == 0) {
      ASSERT_TRUE(r) << r.error().Msg;
      EXPECT_EQ(*r, "");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code, c.code);
      EXPECT_EQ(r.error().Msg, c.message);
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(probed, 0u);
    EXPECT_EQ(testkit::read_file(state() / "installed.json"), before);
    // These returns all come before the run directory is made.
    EXPECT_EQ(named(state(), ".update-"), V{});
  }
}

TEST_F(UpdateInstalledTest, ARegistryChangedBetweenStepsStopsTheRun) {
  // Another process edits the registry while the shell restarts.
  std::string edited;
  // Called between the update and the promotion, when UpdateInstalled no longer holds the lock. It
  // edits through the fixture's Env while the run works on a copy, much as a second process would.
  auto probe = [&] {
    auto records = env.loadRecords();
    records->at("clock").Name = "Edited elsewhere";
    EXPECT_TRUE(env.saveRecords(*records));
    edited = testkit::read_file(state() / "installed.json");
    // A confirmed restart, so the registry check is the one thing left to stop the promotion.
    return 0;
  };
  auto r = run(false, "", probe);
  ASSERT_FALSE(r);
  // The wrapped error keeps the code of the registry mismatch.
  EXPECT_EQ(r.error().Code, 3);
  const V runs = named(state(), ".update-");
  // The checkpoint is retained, as the message points the user to it.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(r.error().Msg,
            "could not finish Hub checkpoint promotion: Hub installed registry changed since the checkpoint; preserved "
            "without changes (staging path " + (state() / runs[0] / "hub").string() + ")");
  // The other writer's edit survives; the run neither overwrites it nor rolls back over it.
  EXPECT_EQ(testkit::read_file(state() / "installed.json"), edited);
  EXPECT_EQ(lastGood(), "");
}

TEST_F(UpdateInstalledTest, ANewRunPrunesTheRetainedOnesToTheNewest) {
  const auto now = fs::file_time_type::clock::now();
  // The ages run from 1 hour for old0 to 4 hours for old3, so old3 is the one beyond the three
  // that are kept.
  for (int i = 0; i < 4; ++i) {
    const fs::path dir = state() / (".update-old" + std::to_string(i));
    testkit::write_file(dir / "hub/checkpoint.json", "{}");
    fs::last_write_time(dir, now - std::chrono::hours(1 + i));
  }
  // The answer 2 makes this run retain its own checkpoint as well.
  ASSERT_TRUE(run(false, "", answering({2})));
  const V runs = named(state(), ".update-");
  // Pruning happens before the new directory is made, so three old runs and the new one make four.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(std::ranges::count_if(runs, [](const std::string& n) { return n.starts_with(".update-old"); }), 3);
  EXPECT_FALSE(present(state() / ".update-old3"));
}

}  // namespace
}  // namespace nexil::hub
