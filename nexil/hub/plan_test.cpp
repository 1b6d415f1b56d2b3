/*
 * Runs Env::installPlan on catalogues and records built in memory, beside a sandboxed shell
 * directory, and checks either the ids in planned order or the refusal's code and message. Small
 * builders make catalogue items and matching records, and tests bend single members of them. One
 * long table covers ordering, dependencies and refusals, its rows sharing one fixture, so each row
 * starts from a copied Env and an emptied modules directory. The tests after it cover a very long
 * requires chain, duplicate listings, approval of a wider reach, and holding a component at its
 * installed version.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/digest.h"
#include "nexil/hub/env.h"
#include "nexil/hub/reach.h"
#include "nexil/hub/registry.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

// An annotated catalogue item that would install cleanly: listed,
// compatible, not installed, declaring no reach.
Item listed(const std::string& id, const std::string& kind = "component", std::vector<std::string> requires_ = {}) {
  Item item = {{"id", id},
               {"kind", kind},
               {"version", "1.0.0"},
               {"sha256", std::string(64, 'a')},
               {"source", "https://hub.example/index.json"},
               {"installed", ""},
               {"update", false},
               {"compatible", true},
               {"minNexil", ""},
               {"conflict", false},
               {"blocked", ""},
               {"permissions", nlohmann::json::array()}};
  // Without requirements the member is left out altogether instead of being written as an empty
  // list.
  if (!requires_.empty()) item["requires"] = requires_;
  return item;
}

// The record of `item` installed at its listed version.
Record recorded(const Item& item) {
  // Requires is not copied from the item, so a record made here has none even when the listing
  // asks for something. The rows on an installed item's requires depend on that difference.
  Record r;
  r.Kind = item["kind"].get<std::string>();
  r.Version = item["version"].get<std::string>();
  r.SHA256 = item["sha256"].get<std::string>();
  r.Source = item["source"].get<std::string>();
  // An engaged but empty Reach, the counterpart of the empty permissions list in listed(). Left
  // alone, the optional would stand for no recorded reach at all.
  r.Reach = Reach{};
  return r;
}

// Item `item` as annotated once installed at its listed version.
Item installed(Item item) {
  // The version is copied at this moment. A test that raises item["version"] afterwards gets an
  // update, such as 1.0.0 installed and 2.0.0 offered. The item comes by value, so the caller's
  // own stays uninstalled.
  item["installed"] = item["version"];
  return item;
}

// Gives each test its own directories and an Env pointing into them. Tests change env freely, as
// gtest builds a new fixture object for every test.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    env.Shell = (box.root / "shell").string();
    // The version the "too new" refusals print as "this is 1.4.0".
    env.Version = "1.4.0";
    fs::create_directories(env.Shell);
  }

  // The shell's own plugin module `id`.
  void shellModule(const std::string& id, const std::string& kind = "component") {
    // Writes a real folder under the shell, not a link to an installed copy. Passing another kind
    // puts something there that must not count as a plugin.
    testkit::write_file(fs::path(env.Shell) / "modules" / id / "plugin.json",
                        nlohmann::json{{"id", id}, {"kind", kind}}.dump());
  }

  testkit::Sandbox box;
  Env env;
};

std::vector<std::string> idsOf(const std::vector<Item>& plan) {
  std::vector<std::string> out;
  for (const auto& item : plan) out.push_back(item["id"].get<std::string>());
  return out;
}

// One row of the table below, filled by position. A row that succeeds ends after `plan` and leaves
// code at 0; a row that is refused gives an empty plan, then the code and message.
struct PlanCase {
  const char* name;
  std::vector<std::string> ids;
  std::vector<Item> catalogue;
  std::map<std::string, Record> records;
  // Changes where dependencies may come from. Unprepared, aa needing a listed bb is refused with 1
  // unless bb is asked for too or already present; prepared, bb is taken from the catalogue, and a
  // catalogue without it means 7 even if the shell has the module.
  bool prepared = false;
  std::function<void(Env&)> setup;  // besides the catalogue and records
  std::vector<std::string> plan;    // the planned ids when it succeeds
  // Compared as a number, 0 meaning that a plan is expected.
  int code = 0;                     // else the refusal
  std::string message;
};

TEST_F(PlanTest, PlansInCompletionOrderOrRefusesWithTheFirstReason) {
  const Item a = listed("aa", "component", {"bb"});
  const Item b = listed("bb");
  // The row listing bOld before b compares ids alone, so it cannot tell which version was planned.
  // PlanCarriesTheListingThatWonTheIndex checks that.
  const Item bOld = [] {
    Item i = listed("bb");
    i["version"] = "0.9.0";
    return i;
  }();

  // Together with a this closes the ring aa -> bb -> aa.
  Item cyclicB = listed("bb", "component", {"aa"});
  Item needsTheme = listed("aa", "component", {"tt"});
  Item theme = listed("tt", "theme");

  Item pulledA = listed("aa");
  // The text itself is the reason, printed at the end of the refusal.
  pulledA["blocked"] = "it deletes files";
  Item conflicting = listed("aa");
  conflicting["conflict"] = true;
  Item tooNew = listed("aa");
  // The refusal hangs on this flag; minNexil merely fills in the message. That shows in textTrue
  // below, which is refused with an empty minimum and so has two spaces after "needs nexil".
  tooNew["compatible"] = false;
  tooNew["minNexil"] = "9.0.0";
  Item orphan = installed(listed("aa"));
  orphan["orphan"] = true;
  Item offline = installed(listed("aa"));
  offline["sourceOffline"] = true;
  // A kind the hub does not know is reported exactly like an id it does not have, with code 7.
  Item oddKind = listed("aa", "gadget");
  Item textTrue = listed("aa");
  textTrue["compatible"] = "true";

  // Installed at the listed version with no update, so listing and record should agree. Each
  // record below departs from it in one member: 64 times b against the listed 64 times a, epoch 1
  // against none, and no checksum at all, which is the one that still plans.
  Item recheck = installed(listed("aa"));
  Record changedDigest = recorded(recheck);
  changedDigest.SHA256 = std::string(64, 'b');
  Record changedEpoch = recorded(recheck);
  changedEpoch.VersionEpoch = 1;
  Record noDigest = recorded(recheck);
  noDigest.SHA256.clear();

  // Installed a without an update, whose listing now asks for b.
  Item keepsRecord = installed(listed("aa", "component", {"bb"}));
  // Differs from keepsRecord in the update flag and the version. Its installed member still reads
  // 1.0.0, and the change is enough to switch from the record's requires to the listed ones.
  Item updating = keepsRecord;
  updating["update"] = true;
  updating["version"] = "2.0.0";

  Record pluginB = recorded(b);
  Record themeB = recorded(listed("bb", "theme"));
  // Gives the recorded bb a need of its own, to show that the walk goes on through records of
  // items the catalogue does not list.
  Record pluginBNeedsC = pluginB;
  pluginBNeedsC.Requires = {"cc"};

  // Returns a setup step that files a pull under the source listed() uses, which recorded() copies
  // into the record. Its env parameter is the row's own copy, not the fixture's member. An empty
  // version list covers every version.
  auto pull = [](std::string id, std::vector<std::string> versions, std::string reason) {
    return [=](Env& env) { env.pulled["https://hub.example/index.json"].push_back(Pull{id, versions, reason}); };
  };

  const std::vector<PlanCase> cases = {
      {"dependency first when asked for last", {"aa", "bb"}, {a, b}, {}, false, {}, {"bb", "aa"}},
      {"dependency first when asked for first", {"bb", "aa"}, {a, b}, {}, false, {}, {"bb", "aa"}},
      {"an id asked for twice is planned once", {"bb", "bb"}, {b}, {}, false, {}, {"bb"}},
      {"the empty request", {}, {a, b}, {}, false, {}, {}},
      {"a later listing of an id replaces an earlier one", {"bb"}, {bOld, b}, {}, false, {}, {"bb"}},
      {"cycle", {"aa", "bb"}, {a, cyclicB}, {}, false, {}, {}, 6, "circular Hub dependency: aa -> bb -> aa"},
      {"dependency nobody has", {"aa"}, {a, b}, {}, false, {}, {}, 1, "aa needs bb: nexil hub install bb"},
      {"dependency the shell's module satisfies", {"aa"}, {a}, {}, false,
       [this](Env&) { shellModule("bb"); }, {"aa"}},
      {"a module that is no plugin does not satisfy", {"aa"}, {a}, {}, false,
       [this](Env&) { shellModule("bb", "theme"); }, {}, 1, "aa needs bb: nexil hub install bb"},
      {"a recorded plugin dependency the shell has", {"aa"}, {a}, {{"bb", pluginB}}, false,
       [this](Env&) { shellModule("bb"); }, {"aa"}},
      {"a recorded dependency of another kind", {"aa"}, {a}, {{"bb", themeB}}, false,
       [this](Env&) { shellModule("bb"); }, {}, 1, "aa needs bb: nexil hub install bb"},
      {"a dependency whose installed version was pulled", {"aa"}, {a}, {{"bb", pluginB}}, false,
       pull("bb", {}, "it leaks keys"), {}, 8, "dependency bb 1.0.0 was pulled: it leaks keys"},
      {"only the first covering pull counts", {"aa"}, {a}, {{"bb", pluginB}}, false,
       [this, pull](Env& env) {
         // The record has bb at 1.0.0. The first pull names 0.1.0 and does not cover it, the
         // second does but has no reason, and the third would cover it with one. Planning
         // succeeds, so the search ends at the second and an empty reason does not refuse.
         pull("bb", {"0.1.0"}, "old")(env);
         pull("bb", {"1.0.0"}, "")(env);
         pull("bb", {}, "later")(env);
         shellModule("bb");
       },
       {"aa"}},
      {"prepared: the dependency comes from the catalogue", {"aa"}, {a, b}, {}, true, {}, {"bb", "aa"}},
      {"prepared: a dependency the catalogue lacks", {"aa"}, {a}, {}, true, [this](Env&) { shellModule("bb"); }, {}, 7,
       "no item \"bb\" in the hub; try: nexil hub search"},
      {"unknown id", {"zz\""}, {a}, {}, false, {}, {}, 7, "no item \"zz\\\"\" in the hub; try: nexil hub search"},
      {"unknown kind", {"aa"}, {oddKind}, {}, false, {}, {}, 7, "no item \"aa\" in the hub; try: nexil hub search"},
      {"orphan", {"aa"}, {orphan}, {{"aa", recorded(orphan)}}, false, {}, {}, 7,
       "aa is no longer listed in any hub source; its installed copy was preserved"},
      {"source offline", {"aa"}, {offline}, {{"aa", recorded(offline)}}, false, {}, {}, 5,
       "aa: its source could not be refreshed; the installed copy was preserved"},
      {"conflict", {"aa"}, {conflicting}, {}, false, {}, {}, 3,
       "aa conflicts with a local item; nexil leaves it alone"},
      {"prepared: a conflict is not the plan's to refuse", {"aa"}, {conflicting}, {}, true, {}, {"aa"}},
      {"too new", {"aa"}, {tooNew}, {}, false, {}, {}, 4, "aa needs nexil 9.0.0 (this is 1.4.0); run: nexil update"},
      {"only the boolean true is compatible", {"aa"}, {textTrue}, {}, false, {}, {}, 4,
       "aa needs nexil  (this is 1.4.0); run: nexil update"},
      {"pulled", {"aa"}, {pulledA}, {}, false, {}, {}, 8, "aa 1.0.0 was pulled from the hub: it deletes files"},
      {"same version, another checksum", {"aa"}, {recheck}, {{"aa", changedDigest}}, false, {}, {}, 6,
       "aa: the source changed the checksum of an installed version"},
      {"same version, another epoch", {"aa"}, {recheck}, {{"aa", changedEpoch}}, false, {}, {}, 6,
       "aa: the source changed the checksum of an installed version"},
      {"a record without a checksum has none to change", {"aa"}, {recheck}, {{"aa", noDigest}}, false, {}, {"aa"}},
      {"an approval for an unrecorded item", {"bb"}, {b}, {}, false,
       [](Env& env) { env.ReachApprovals.insert(std::string(64, 'c')); }, {}, 9,
       "bb: the installed record changed; refresh before approving again"},
      {"a dependency that is no plugin", {"aa", "tt"}, {needsTheme, theme}, {}, false, {}, {}, 6,
       "aa requires tt, which is not a shell plugin"},
      {"prepared: a dependency that is no plugin", {"aa"}, {needsTheme, theme}, {}, true, {}, {}, 6,
       "aa requires tt, which is not a shell plugin"},
      {"a theme not asked for is a missing dependency", {"aa"}, {needsTheme, theme}, {}, false, {}, {}, 1,
       "aa needs tt: nexil hub install tt"},
      {"an installed item keeps its record's requires", {"aa"}, {keepsRecord}, {{"aa", recorded(keepsRecord)}}, false,
       {}, {"aa"}},
      {"an update takes the listed requires", {"aa"}, {updating}, {{"aa", recorded(keepsRecord)}}, false, {}, {}, 1,
       "aa needs bb: nexil hub install bb"},
      {"prepared: the listed requires even when installed", {"aa"}, {keepsRecord}, {{"aa", recorded(keepsRecord)}},
       true, {}, {}, 7, "no item \"bb\" in the hub; try: nexil hub search"},
      {"a recorded dependency brings its record's requires", {"aa"}, {a}, {{"bb", pluginBNeedsC}}, false,
       [this](Env&) { shellModule("bb"); }, {}, 1, "bb needs cc: nexil hub install cc"},
      {"and is satisfied when the shell has those too", {"aa"}, {a}, {{"bb", pluginBNeedsC}}, false,
       [this](Env&) {
         // The row before has bb alone and stops at "bb needs cc"; adding cc completes the chain.
         shellModule("bb");
         shellModule("cc");
       },
       {"aa"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pulls and approvals go into this copy, so they end with the row.
    Env run = env;
    // The modules directory is on disk and shared by all rows. A bb left over from an earlier row
    // would satisfy a dependency that a later one expects to be missing.
    fs::remove_all(fs::path(env.Shell) / "modules");
    // Rows written with {} hold an empty std::function, and calling that would throw.
    if (c.setup) c.setup(run);
    auto plan = run.installPlan(c.ids, c.catalogue, c.records, c.prepared);
    if (c.code == 0) {
      EXPECT_TRUE(plan) << plan.error().Msg;
      // EXPECT_TRUE does not leave the loop, so the plan is tested again before it is
      // dereferenced.
      if (plan) {
        EXPECT_EQ(idsOf(*plan), c.plan);
      }
    } else if (plan) {
      ADD_FAILURE() << "planned " << testing::PrintToString(idsOf(*plan));
    } else {
      EXPECT_EQ(plan.error().Code, c.code);
      EXPECT_EQ(plan.error().Msg, c.message);
    }
  }
}

TEST_F(PlanTest, ARequiresChainAsLongAsAnIndexHoldsIsWalkedWithoutRecursion) {
  // 20,500 items, each requiring the next: about what a 2 MiB index can
  // hold. Every id asked for plans them deepest first; the same chain
  // closed into a cycle is refused with the whole cycle.
  constexpr int kLength = 20500;
  // Five padded digits keep all ids the same length, from z00000 to z20499, well within the 16
  // bytes.
  auto id = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "z%05d", i);
    return std::string(buf);
  };
  std::vector<Item> chain;
  std::vector<std::string> ids, expected;
  for (int i = 0; i < kLength; ++i) {
    // The last item gets an empty list, which listed() turns into no requires member, and there
    // the chain ends.
    chain.push_back(listed(id(i), "component", i + 1 < kLength ? std::vector<std::string>{id(i + 1)} : std::vector<std::string>{}));
    ids.push_back(id(i));
  }
  for (int i = kLength - 1; i >= 0; --i) expected.push_back(id(i));
  auto plan = env.installPlan(ids, chain, {}, false);
  ASSERT_TRUE(plan) << plan.error().Msg;
  EXPECT_EQ(idsOf(*plan), expected);
  // A prepared plan asks for every item it meets.
  plan = env.installPlan({id(0)}, chain, {}, true);
  ASSERT_TRUE(plan) << plan.error().Msg;
  EXPECT_EQ(idsOf(*plan), expected);

  // The last item now requires the first, so no item is left without an unmet requirement.
  chain.back()["requires"] = {id(0)};
  std::string cycle;
  // The message starts at the first id asked for and names it again at the end: z00000 -> z00001
  // -> ... -> z20499 -> z00000.
  for (int i = 0; i < kLength; ++i) cycle += id(i) + " -> ";
  cycle += id(0);
  plan = env.installPlan(ids, chain, {}, false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().Code, 6);
  EXPECT_EQ(plan.error().Msg, "circular Hub dependency: " + cycle);
}

TEST_F(PlanTest, PlanCarriesTheListingThatWonTheIndex) {
  Item first = listed("bb");
  first["version"] = "0.9.0";
  Item second = listed("bb");
  auto plan = env.installPlan({"bb"}, {first, second}, {}, false);
  ASSERT_TRUE(plan) << plan.error().Msg;
  ASSERT_EQ(plan->size(), 1u);
  // Compares the whole item, so planning must also hand the listing on unaltered.
  EXPECT_EQ((*plan)[0], second);
}

TEST_F(PlanTest, HeldUpdateNamesItsApprovalAndPassesOnceApproved) {
  Item held = installed(listed("aa"));
  held["update"] = true;
  held["version"] = "2.0.0";
  // The record's reach is empty, so this permission and the host below are both additions to what
  // was installed.
  held["permissions"] = {"network"};
  held["hosts"] = {"api.example.org"};
  Record record = recorded(installed(listed("aa")));
  // The token is taken from reviewReach itself, which lets the refusal be compared word for word,
  // including the command that carries it. "URL: " stays blank there because the item has none.
  auto review = reviewReach(held, record);
  ASSERT_TRUE(review);
  ASSERT_FALSE(review->token.empty());

  auto refused = env.installPlan({"aa"}, {held}, {{"aa", record}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code, 9);
  EXPECT_EQ(refused.error().Msg,
            "aa: additional declared permissions or destinations (permissions: network; hosts: api.example.org; "
            "URL: ). Review `nexil hub info aa` and explicitly approve with `nexil hub update aa --accept-reach " +
                review->token + "`");

  env.ReachApprovals = {review->token};
  auto approved = env.installPlan({"aa"}, {held}, {{"aa", record}}, false);
  ASSERT_TRUE(approved) << approved.error().Msg;
  EXPECT_EQ(idsOf(*approved), std::vector<std::string>{"aa"});

  // The same approval given for an item with nothing to review means the
  // user looked at another candidate.
  Item calm = installed(listed("aa"));
  // ReachApprovals still holds the token from above, now with nothing in the plan that it could
  // belong to.
  auto stale = env.installPlan({"aa"}, {calm}, {{"aa", record}}, false);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Code, 9);
}

TEST_F(PlanTest, PreparedPlanKeepsAHeldComponentAsInstalled) {
  const std::string dir = env.target("component", "bar");
  testkit::write_file(fs::path(dir) / "plugin.json",
                      R"({"id":"bar","kind":"component","version":"1.0.0","requires":["base"]})");
  fs::create_directories(fs::path(env.Shell) / "modules");
  // The shell reaches the installed copy through this link. Retention refuses a module path taken
  // by anything else, as the last part of this test shows.
  fs::create_symlink(dir, fs::path(env.Shell) / "modules" / "bar");
  shellModule("base");

  Item offered = installed(listed("bar"));
  offered["version"] = "2.0.0";
  offered["update"] = true;
  offered["reachReview"] = {{"reason", "expanded"}, {"permissions", {"network"}}};
  // The offered version needs other, the installed manifest needs base. Which of them is planned
  // tells whose requires were used; other is missing from the first catalogue, so following the
  // offer would be refused there.
  offered["requires"] = {"other"};
  Record record = recorded(installed(listed("bar")));
  record.Provides = "modules/bar";

  env.PreserveHeld = true;
  Item base = listed("base");
  auto plan = env.installPlan({"bar"}, {offered, base}, {{"bar", record}}, true);
  ASSERT_TRUE(plan) << plan.error().Msg;
  // Stops the test on a mismatch, which makes the index 1 below valid.
  ASSERT_EQ(idsOf(*plan), (std::vector<std::string>{"base", "bar"}));
  const Item& kept = (*plan)[1];
  EXPECT_EQ(kept["version"], "1.0.0");
  EXPECT_EQ(kept["retainedDigest"], *treeDigest(dir));
  EXPECT_FALSE(kept.contains("reachReview"));

  // Without PreserveHeld the offered item is planned as it stands.
  env.PreserveHeld = false;
  Item other = listed("other");
  auto plain = env.installPlan({"bar"}, {offered, base, other}, {{"bar", record}}, true);
  ASSERT_TRUE(plain) << plain.error().Msg;
  EXPECT_EQ(idsOf(*plain), (std::vector<std::string>{"other", "bar"}));
  EXPECT_EQ(plain->back()["version"], "2.0.0");

  // A retention that fails ends the plan with its refusal.
  env.PreserveHeld = true;
  // Removes the link alone, not the copy it points to. A real folder then takes its place.
  fs::remove(fs::path(env.Shell) / "modules" / "bar");
  fs::create_directories(fs::path(env.Shell) / "modules" / "bar");
  auto overridden = env.installPlan({"bar"}, {offered, base}, {{"bar", record}}, true);
  ASSERT_FALSE(overridden);
  EXPECT_EQ(overridden.error().Code, 3);
  EXPECT_EQ(overridden.error().Msg, "bar has a local override");
}

}  // namespace
}  // namespace nexil::hub
