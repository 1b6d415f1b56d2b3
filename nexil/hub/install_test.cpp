/*
 * Runs the hub's changing operations against packages published into a temporary index, then
 * checks the returned rows, the installed files, the shell links and the registry file. Most tests
 * follow one pattern: publish() lists a package, a call on `env` acts on it, and the disk is
 * compared with what should have changed and what should not. Publishing an id again with a higher
 * version is what makes an update available. Failure tests also check that no private staging
 * directory is left, and the last two use child processes to test the lock and recovery after a
 * kill.
 */
#include "nexil/hub/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/internal/install_ops.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/package_testing.h"
#include "nexil/hub/crash_testing.h"
#include "nexil/hub/hub_testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class InstallTest : public HubFixture {};

// The last case is a row with nothing set: id and kind are still written, as empty strings.
TEST(ResultRowTest, WritesItsKeysInOrderAndLeavesOutTheEmptyOnes) {
  struct Case {
    ResultRow row;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.id = "clock", .kind = "widget", .version = "1.0.0", .changed = true, .path = "/w/clock"},
       R"({"id":"clock","kind":"widget","version":"1.0.0","changed":true,"path":"/w/clock"})"},
      {{.id = "geo", .kind = "component", .version = "2.0.0", .changed = true, .from = "1.0.0", .path = "/p/geo"},
       R"({"id":"geo","kind":"component","version":"2.0.0","changed":true,"from":"1.0.0","path":"/p/geo"})"},
      {{.id = "geo", .kind = "component", .version = "2.0.0"}, R"({"id":"geo","kind":"component","version":"2.0.0"})"},
      {{.id = "geo", .kind = "component", .removed = true}, R"({"id":"geo","kind":"component","removed":true})"},
      {{}, R"({"id":"","kind":""})"},
  };
  // Comparing the marshalled text, not parsed JSON, is what pins the order of the keys.
  for (const auto& c : cases) EXPECT_EQ(gofmt::Marshal(c.row.toJSON()), c.want);
}

TEST(NewRecordTest, TakesTheItemsTextsAndTheLocalTimeOfNow) {
  // Locals are destroyed in reverse, so the cleanup of `vars` runs before that of `reset`.
  ZoneReset reset;
  testkit::ScopedEnv vars;
  struct Case {
    const char* zone;
    const char* clock;
    std::string want;
  };
  // The sign in a POSIX TZ value is the reverse of the printed offset: XST-05:30 lies east, so
  // 09:30:15 UTC becomes 15:00:15+05:30, and YST+03 becomes 06:30:15-03:00. Trailing zeros of the
  // fraction are dropped but leading ones stay, as in .05.
  const std::vector<Case> cases = {
      {"UTC", "1798450215", "2026-12-28T09:30:15Z"},
      {"UTC", "1798450215.123456789", "2026-12-28T09:30:15.123456789Z"},
      {"XST-05:30", "1798450215.5", "2026-12-28T15:00:15.5+05:30"},
      {"YST+03", "1798450215.05", "2026-12-28T06:30:15.05-03:00"},
  };
  for (const auto& c : cases) {
    // The C library takes up a changed TZ for certain when tzset is called, so the call has to
    // follow each change.
    vars.set("TZ", c.zone);
    vars.set("NEXIL_TEST_CLOCK", c.clock);
    ::tzset();
    EXPECT_EQ(detail::installedNow(), c.want) << c.zone << " " << c.clock;
  }

  // Missing or mistyped keys give empty members, and no declared reach
  // without a list of permissions.
  Record bare = detail::newRecord(Item{{"version", 3}, {"requires", "geo"}, {"authors", {1, "ana"}}}, findKind("widget"));
  EXPECT_EQ(bare.Kind, "widget");
  // The version was given as a number, which reads as missing instead of being turned into "3".
  EXPECT_EQ(bare.Version, "");
  EXPECT_EQ(bare.VersionEpoch, 0);
  EXPECT_TRUE(bare.Requires.empty());
  // The number in the list is skipped and the string after it is still taken.
  EXPECT_EQ(bare.Authors, std::vector<std::string>{"ana"});
  EXPECT_EQ(bare.Path, "");
  EXPECT_FALSE(bare.Reach);

  Record epoch = detail::newRecord(
      Item{{"id", "vl"}, {"versionEpoch", 1.0}, {"permissions", {"process"}}, {"hosts", {"Example.ORG"}}},
      findKind("family"));
  // The epoch was written as 1.0: a JSON float with a whole value is accepted.
  EXPECT_EQ(epoch.VersionEpoch, 1);
  ASSERT_TRUE(epoch.Reach);
  EXPECT_EQ(epoch.Reach->permissions, std::vector<std::string>{"process"});
  // Host names are stored in lower case, whatever case the item used.
  EXPECT_EQ(epoch.Reach->hosts, std::vector<std::string>{"example.org"});
}

TEST_F(InstallTest, InstallsWidgetThemeAndPluginWithItsDependency) {
  publish("clock", "widget", "1.0.0");
  publish("dusk", "theme", "1.1.0");
  publish("geo", "component", "0.3.0", {},
          {{"plugin.json", R"({"id":"geo","kind":"component","version":"0.3.0"})"},
           {"Geo.qml", "Item {}"},
           {"lib/Map.qml", "Item {}"},
           {"colors/targets/bar.json", "{}"},
           {"colors/targets/all.json", "{}"}});
  // The 5 in `requires` is no string and should be dropped, which the record check further down
  // confirms.
  publish("weather", "component", "1.2.0", {{"requires", {"geo", 5}}, {"path", "components/weather"}});
  // A module of the shell's own, not a link: never given a qmldir.
  testkit::write_file(fs::path(env.Shell) / "modules/own/plugin.json", R"({"id":"own","kind":"component"})");
  testkit::write_file(fs::path(env.Shell) / "modules/own/Own.qml", "Item {}");

  // weather is named first and geo last, although weather needs geo. The plan must move geo
  // forward and list it once.
  Changes done = env.Install({"weather", "clock", "dusk", "geo"});
  ASSERT_FALSE(done.error) << error(done);
  const std::vector<ResultRow> want = {
      {.id = "geo", .kind = "component", .version = "0.3.0", .changed = true, .path = target("geo")},
      {.id = "weather", .kind = "component", .version = "1.2.0", .changed = true, .path = target("weather")},
      {.id = "clock", .kind = "widget", .version = "1.0.0", .changed = true, .path = target("clock")},
      {.id = "dusk", .kind = "theme", .version = "1.1.0", .changed = true, .path = target("dusk")},
  };
  EXPECT_EQ(done.rows, want);

  for (const auto& id : {"weather", "clock", "dusk"}) EXPECT_NE(installedCopy(id), "") << id;
  EXPECT_TRUE(present(fs::path(target("geo")) / "colors/targets/bar.json"));
  // The shell holds a link to the installed folder, not a second copy of the plugin.
  EXPECT_EQ(fs::read_symlink(link("geo")), target("geo"));
  EXPECT_EQ(fs::read_symlink(link("weather")), target("weather"));
  // The list covers every module in the shell, so `own` is in it although the hub did not install
  // it. The names are sorted.
  EXPECT_EQ(testkit::read_file(fs::path(env.Shell) / "plugins.list"), "geo\nown\nweather\n");
  EXPECT_TRUE(present(fs::path(target("geo")) / "qmldir"));
  // The package had no qmldir: it is generated, and also for the subfolder, which has a QML file
  // of its own.
  EXPECT_TRUE(present(fs::path(target("geo")) / "lib/qmldir"));
  EXPECT_TRUE(present(fs::path(target("weather")) / "qmldir"));
  EXPECT_FALSE(present(fs::path(env.Shell) / "modules/own/qmldir"));
  // Only geo has theming targets; "all" would theme everything.
  EXPECT_EQ(themed, std::vector<std::string>{env.Shell + " bar"});
  // Nothing was replaced, so there is no old copy to keep for undo and no private directory should
  // remain. The journal must be gone as well.
  EXPECT_EQ(privateNames(box.root), std::vector<std::string>{});
  EXPECT_FALSE(present(env.transactionPath()));

  auto saved = records();
  // Four items were installed; the shell's own module gets no record.
  ASSERT_EQ(saved.size(), 4u);
  const Record& weather = saved.at("weather");
  EXPECT_EQ(weather.Kind, "component");
  EXPECT_EQ(weather.Version, "1.2.0");
  EXPECT_EQ(weather.VersionEpoch, 0);
  EXPECT_EQ(weather.SHA256, entries["weather"]["sha256"]);
  EXPECT_EQ(weather.Source, catalogue.string());
  EXPECT_EQ(weather.Name, "The weather");
  EXPECT_EQ(weather.Path, target("weather"));
  EXPECT_EQ(weather.Installed, "2026-12-28T09:30:15.25Z");
  EXPECT_EQ(weather.Provides, "modules/weather");
  EXPECT_EQ(weather.Requires, std::vector<std::string>{"geo"});
  EXPECT_EQ(weather.Authors, (std::vector<std::string>{"ana", "bo"}));
  // The page is looked up in the catalogue instead of being spelled out. The check that it is not
  // empty keeps two empty strings from passing as a match.
  std::string page;
  for (const auto& item : env.Catalogue(-1).first) {
    if (item["id"] == "weather") page = item["page"];
  }
  EXPECT_NE(page, "");
  EXPECT_EQ(weather.Page, page);
  ASSERT_TRUE(weather.Reach);
  // A declared but empty reach is a value of its own, unlike the missing one that an item without
  // a permissions list gets.
  EXPECT_EQ(*weather.Reach, Reach{});
  EXPECT_EQ(saved.at("dusk").Provides, "");
  auto token = env.registryToken();
  ASSERT_TRUE(token);
  // The env takes over the token of the registry it has just written, so its own change does not
  // look like someone else's.
  EXPECT_EQ(env.RegistryToken, *token);

  // Again: nothing to do, nothing themed, nothing written.
  themed.clear();
  // Kept as raw text, so that any rewrite with different content shows, not just a changed
  // version.
  const std::string registry = testkit::read_file(fs::path(env.State) / "installed.json");
  Changes again = env.Install({"weather", "clock"});
  ASSERT_FALSE(again.error) << error(again);
  // geo, not asked for, is satisfied by its shell link.
  const std::vector<ResultRow> current = {
      {.id = "weather", .kind = "component", .version = "1.2.0"},
      {.id = "clock", .kind = "widget", .version = "1.0.0"},
  };
  EXPECT_EQ(again.rows, current);
  EXPECT_EQ(testkit::read_file(fs::path(env.State) / "installed.json"), registry);
  EXPECT_TRUE(themed.empty());

  // A deleted shell link is made again; the copy and its record stay.
  fs::remove(link("weather"));
  // Removed along with the link, so finding it again below proves that the relink wrote it.
  fs::remove(fs::path(env.Shell) / "plugins.list");
  Changes relinked = env.Install({"weather"});
  ASSERT_FALSE(relinked.error) << error(relinked);
  // `changed` is true although the version is the same, because the link had to be made.
  const std::vector<ResultRow> relinkRows = {
      {.id = "weather", .kind = "component", .version = "1.2.0", .changed = true, .from = "1.2.0",
       .path = target("weather")},
  };
  EXPECT_EQ(relinked.rows, relinkRows);
  EXPECT_EQ(fs::read_symlink(link("weather")), target("weather"));
  EXPECT_EQ(testkit::read_file(fs::path(env.Shell) / "plugins.list"), "geo\nown\nweather\n");
  // A relink carries the same record before and after, so the file must be equal byte for byte.
  EXPECT_EQ(testkit::read_file(fs::path(env.State) / "installed.json"), registry);
  EXPECT_TRUE(themed.empty());
  EXPECT_EQ(privateNames(box.root), std::vector<std::string>{});

  // A current plugin alone still brings the shell files up to date.
  fs::remove(fs::path(env.Shell) / "plugins.list");
  // geo's link is in place, so nothing is queued; installItems then refreshes the shell files
  // because it has seen a current plugin.
  ASSERT_FALSE(env.Install({"geo"}).error);
  EXPECT_EQ(testkit::read_file(fs::path(env.Shell) / "plugins.list"), "geo\nown\nweather\n");
}

TEST_F(InstallTest, PackageWithoutTheListedDigestIsNeverKeptOrRun) {
  publish("clock", "widget", "1.0.0");
  publish("geo", "component", "0.3.0", {},
          {{"plugin.json", R"({"id":"geo","kind":"component","version":"0.3.0"})"},
           {"colors/targets/bar.json", "{}"}});
  // The listed digest is of other bytes; an upper-case copy of the right
  // one never matches either.
  for (const std::string& digest : {packageDigest("other bytes"), std::string()}) {
    json e = entries["geo"];
    std::string listed = digest;
    if (listed.empty()) {
      listed = e["sha256"].get<std::string>();
      std::transform(listed.begin(), listed.end(), listed.begin(), ::toupper);
    }
    e["sha256"] = listed;
    entries["geo"] = e;
    // The changed entry has no effect until the index is written again, since Install reads the
    // catalogue and not `entries`.
    writeIndex();

    // clock comes first and its package is good, so it is already staged when geo fails.
    Changes done = env.Install({"clock", "geo"});
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->Code, 6);
    EXPECT_EQ(done.error->Msg, "geo: package does not match the checksum the hub lists; nothing was installed");
    EXPECT_TRUE(done.rows.empty());
    // The widget planned before it is not installed either.
    EXPECT_FALSE(present(target("clock")));
    EXPECT_FALSE(present(target("geo")));
    EXPECT_FALSE(present(link("geo")));
    // A package that fails its checksum must not reach the cache, where a later run could pick it
    // up.
    EXPECT_FALSE(present(env.packageCache(entries["geo"])));
    EXPECT_FALSE(present(fs::path(env.State) / "installed.json"));
    // This covers clock's staged directory, which the cleanup guard has to remove when geo's error
    // ends the loop.
    EXPECT_EQ(privateNames(box.root), std::vector<std::string>{});
    // Theming follows a successful batch, so a refused package's colour targets are not used.
    EXPECT_TRUE(themed.empty());
  }
}

// Follows one item, moon, from being held by a general update, through a refusal when named, to
// its approval. On the way it checks what the undo record keeps.
TEST_F(InstallTest, UpdateHoldsWhatNeedsReviewAndApprovesItByToken) {
  publish("clock", "widget", "1.0.0");
  publish("geo", "component", "1.0.0");
  publish("moon", "component", "1.0.0");
  ASSERT_FALSE(env.Install({"clock", "geo", "moon"}).error);

  // Updates of all three; moon's asks for the network now.
  publish("clock", "widget", "1.1.0");
  publish("geo", "component", "1.1.0");
  publish("moon", "component", "1.1.0", {{"permissions", {"network"}}, {"hosts", {"api.example.org"}}});
  // No ids means update everything that can go without a decision.
  Changes done = env.Update({});
  ASSERT_TRUE(done.error);
  // The error does not mean that nothing happened: clock and geo are updated, and code 9 reports
  // the held moon beside their rows.
  EXPECT_EQ(done.error->Code, 9);
  EXPECT_EQ(done.error->Msg,
            "2 item(s) updated; held for permission review or unavailable source: moon. See nexil hub info ID.");
  EXPECT_EQ(ids(done.rows), (std::vector<std::string>{"clock", "geo"}));
  EXPECT_EQ(done.rows[0].from, "1.0.0");
  EXPECT_EQ(installedCopy("clock"), "1.1.0");
  EXPECT_EQ(installedCopy("geo"), "1.1.0");
  EXPECT_EQ(installedCopy("moon"), "1.0.0");
  // A held item keeps its record as well as its files.
  EXPECT_EQ(records().at("moon").Version, "1.0.0");
  EXPECT_EQ(env.RegistryToken, *env.registryToken());

  // The replaced copies of the two updates are kept for undo.
  auto kept = env.previous();
  ASSERT_TRUE(kept) << kept.error().Msg;
  ASSERT_EQ(kept->entries.size(), 2u);
  // Each transaction notes the env's Version as its base, and the undo record carries it on.
  EXPECT_EQ(kept->base, "2.0.0");
  for (const auto& entry : kept->entries) {
    // The replaced copy lies in `old` inside the transaction's temp directory, so that directory
    // must outlive the batch.
    EXPECT_TRUE(present(fs::path(entry.change.temp) / "old")) << entry.change.id;
  }
  // Compared later, to show that a plain install does not touch the undo record.
  const std::string previous = testkit::read_file(env.previousPath());

  // A batch that only installs leaves that record alone.
  publish("sun", "widget", "1.0.0");
  Changes fresh = env.Install({"sun"});
  ASSERT_FALSE(fresh.error) << error(fresh);
  // sun had no earlier copy, so there is nothing new to undo and the record of the last update
  // stays valid.
  EXPECT_EQ(testkit::read_file(env.previousPath()), previous);
  for (const auto& entry : kept->entries) EXPECT_TRUE(present(entry.change.temp)) << entry.change.id;

  // Named alone without approval, moon is refused; with its token it goes.
  auto item = [&] {
    for (const auto& i : env.Annotate(env.Catalogue(-1).first)) {
      if (i["id"] == "moon") return i;
    }
    return Item();
  }();
  ASSERT_TRUE(item.contains("reachReview"));
  const std::string token = item["reachReview"]["token"];
  Changes refused = env.Update({"moon"});
  ASSERT_TRUE(refused.error);
  // The code is the same as for a held item, but here it comes from install(), so there are no
  // rows: naming an item does not approve its new permissions.
  EXPECT_EQ(refused.error->Code, 9);
  EXPECT_TRUE(refused.rows.empty());
  EXPECT_EQ(installedCopy("moon"), "1.0.0");

  // The approval is the token from the item's review, not its id.
  env.ReachApprovals = {token};
  Changes approved = env.Update({"moon"});
  ASSERT_FALSE(approved.error) << error(approved);
  EXPECT_EQ(approved.rows, (std::vector<ResultRow>{{.id = "moon", .kind = "component", .version = "1.1.0",
                                                    .changed = true, .from = "1.0.0", .path = target("moon")}}));
  EXPECT_EQ(installedCopy("moon"), "1.1.0");
  ASSERT_TRUE(records().at("moon").Reach);
  // The record now holds the approved reach, which is what a later update has to be measured
  // against.
  EXPECT_EQ(records().at("moon").Reach->permissions, std::vector<std::string>{"network"});
  env.ReachApprovals.clear();
  // The newer update's copy replaces the record and the older copies.
  ASSERT_EQ(env.previous()->entries.size(), 1u);
  for (const auto& entry : kept->entries) EXPECT_FALSE(present(entry.change.temp)) << entry.change.id;

  // An explicit id that is not installed is installed; nothing left: no rows.
  publish("star", "widget", "1.0.0");
  Changes star = env.Update({"star"});
  ASSERT_FALSE(star.error) << error(star);
  EXPECT_EQ(ids(star.rows), std::vector<std::string>{"star"});
  // Everything is current and nothing is held, so the empty batch ends without an error.
  Changes none = env.Update({});
  ASSERT_FALSE(none.error) << error(none);
  EXPECT_TRUE(none.rows.empty());
}

TEST_F(InstallTest, UnreadableInstalledCopyStopsTheUpdateBeforeAnythingMoves) {
  publish("clock", "widget", "1.0.0");
  publish("geo", "component", "1.0.0");
  ASSERT_FALSE(env.Install({"clock", "geo"}).error);
  // A link inside the installed copy makes it no package tree.
  fs::create_symlink("/etc/hostname", fs::path(target("geo")) / "planted");
  const std::string registry = testkit::read_file(fs::path(env.State) / "installed.json");

  publish("clock", "widget", "1.1.0");
  publish("geo", "component", "1.1.0");
  // clock is staged before geo's installed copy is found to be unreadable, so this also shows that
  // an earlier good item does not go ahead alone.
  Changes done = env.Update({});
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error->Code, 6);
  EXPECT_TRUE(done.rows.empty());
  EXPECT_EQ(installedCopy("clock"), "1.0.0");
  EXPECT_EQ(installedCopy("geo"), "1.0.0");
  EXPECT_EQ(testkit::read_file(fs::path(env.State) / "installed.json"), registry);
  // Two directories had to go by different ways: clock's was already queued for the guard, while
  // geo's was not and is removed where the check fails.
  EXPECT_EQ(privateNames(box.root), std::vector<std::string>{});
}

// Remove works through the ids in the order given and does not sort them by dependency.
TEST_F(InstallTest, RemovesDependentsFirst) {
  publish("geo", "component", "1.0.0");
  publish("weather", "component", "1.0.0", {{"requires", {"geo"}}});
  publish("clock", "widget", "1.0.0");
  ASSERT_FALSE(env.Install({"geo", "weather", "clock"}).error);

  // clock is removed, then geo is refused because weather still needs it; weather itself is not
  // reached.
  Changes wrongOrder = env.Remove({"clock", "geo", "weather"});
  ASSERT_TRUE(wrongOrder.error);
  EXPECT_EQ(wrongOrder.error->Code, 1);
  EXPECT_EQ(wrongOrder.error->Msg, "weather needs geo: remove weather first");
  // The removal before it stands.
  EXPECT_EQ(wrongOrder.rows, (std::vector<ResultRow>{{.id = "clock", .kind = "widget", .removed = true}}));
  EXPECT_FALSE(present(target("clock")));
  EXPECT_TRUE(present(target("geo")));
  EXPECT_TRUE(present(link("weather")));

  // With the dependent named first, geo is no longer needed by the time its turn comes.
  Changes done = env.Remove({"weather", "geo"});
  ASSERT_FALSE(done.error) << error(done);
  EXPECT_EQ(done.rows, (std::vector<ResultRow>{{.id = "weather", .kind = "component", .removed = true},
                                               {.id = "geo", .kind = "component", .removed = true}}));
  EXPECT_FALSE(present(target("weather")));
  EXPECT_FALSE(present(link("weather")));
  EXPECT_FALSE(present(link("geo")));
  EXPECT_EQ(testkit::read_file(fs::path(env.Shell) / "plugins.list"), "");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(privateNames(box.root), std::vector<std::string>{});

  // Neither an unknown id nor a local link is the hub's to remove.
  fs::path mine = box.root / "mine";
  testkit::write_file(mine / "plugin.json", R"({"id":"mine","kind":"component","version":"0.1.0"})");
  // LinkLocal makes a link but no registry record, so for Remove this item is as foreign as an
  // unknown id.
  ASSERT_FALSE(env.LinkLocal({mine.string()}).error);
  for (const std::string id : {"nothing", "mine"}) {
    Changes refused = env.Remove({id});
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->Code, 7);
    EXPECT_EQ(refused.error->Msg, id + " was not installed from the hub; nexil leaves your own items alone");
  }
  // The refusal must leave the user's link alone.
  EXPECT_TRUE(present(link("mine")));
}

TEST_F(InstallTest, LinksLocalFoldersAndRefusesWhatIsNoPluginOfItsOwnPlace) {
  struct Case {
    std::string name;
    std::string manifest;  // empty: no plugin.json
    std::string want;
  };
  // Three groups by message: manifests that cannot be read, those without a usable id or plugin
  // kind, and those whose place in the shell is wrong. A numeric version or a leading byte order
  // mark makes a manifest unreadable, while a bare null reads as one with nothing set and lands in
  // the second group. `common` is refused although it names no place at all.
  const std::vector<Case> refused = {
      {"bare", "", "%s has no readable plugin.json"},
      {"broken", R"({"id":"broken",)", "%s has no readable plugin.json"},
      {"typed", R"({"id":"typed","kind":"component","version":1})", "%s has no readable plugin.json"},
      {"list", R"(["typed"])", "%s has no readable plugin.json"},
      {"bom", "\xEF\xBB\xBF{\"id\":\"bom\",\"kind\":\"component\"}", "%s has no readable plugin.json"},
      {"widget", R"({"id":"widget","kind":"widget"})",
       "%s: plugin.json needs an id and a plugin kind (family, component, design)"},
      {"noid", R"({"kind":"component"})", "%s: plugin.json needs an id and a plugin kind (family, component, design)"},
      {"Upper", R"({"id":"Upper","kind":"component"})",
       "%s: plugin.json needs an id and a plugin kind (family, component, design)"},
      {"null", "null", "%s: plugin.json needs an id and a plugin kind (family, component, design)"},
      {"elsewhere", R"({"id":"elsewhere","kind":"design","provides":"modules/other"})",
       "%s: \"provides\" is where it lives in the shell, e.g. \"modules/elsewhere\""},
      {"common", R"({"id":"common","kind":"family"})",
       "%s: \"provides\" is where it lives in the shell, e.g. \"modules/common\""},
  };
  for (const auto& c : refused) {
    fs::path dir = box.root / "dev" / c.name;
    fs::create_directories(dir);
    // The folder is made in any case, so `bare` fails for its missing plugin.json and not for a
    // missing folder.
    if (!c.manifest.empty()) testkit::write_file(dir / "plugin.json", c.manifest);
    Changes done = env.LinkLocal({dir.string()});
    ASSERT_TRUE(done.error) << c.name;
    EXPECT_EQ(done.error->Code, 1) << c.name;
    std::string want = c.want;
    // Each expected text holds one %s for the folder. A case without it would make replace throw,
    // as find would return npos.
    want.replace(want.find("%s"), 2, dir.string());
    EXPECT_EQ(done.error->Msg, want) << c.name;
    EXPECT_TRUE(done.rows.empty()) << c.name;
  }
  // Two cases with a valid id and kind are checked for links, as they got furthest before being
  // refused.
  EXPECT_FALSE(present(link("common")));
  EXPECT_FALSE(present(link("elsewhere")));

  // Member names match without regard to case (the Kelvin sign and the
  // long s fold too), the last one wins, and a relative path is made
  // absolute. The second folder is refused; the first link stands.
  fs::path good = box.root / "dev/good";
  testkit::write_file(good / "plugin.json",
                      "{\"ID\":\"bad\",\"Id\":\"good\",\"\xE2\x84\xAAind\":\"family\",\"VER\xC5\xBFION\":\"0.4.0\","
                      "\"provides\":null,\"other\":[1,{\"id\":\"x\"}]}");
  testkit::write_file(good / "Good.qml", "Item {}");
  // The working directory belongs to the whole process, so it is set back straight after the call,
  // before any check of the result can end the test.
  ASSERT_EQ(::chdir((box.root / "dev").c_str()), 0);
  // `widget` is the folder left by the refused cases above, with its manifest of the wrong kind.
  Changes done = env.LinkLocal({"good", "widget"});
  ASSERT_EQ(::chdir("/"), 0);
  ASSERT_TRUE(done.error);
  // The message names the folder as the caller wrote it, while the row of the good one has the
  // absolute path.
  EXPECT_EQ(done.error->Msg, "widget: plugin.json needs an id and a plugin kind (family, component, design)");
  EXPECT_EQ(done.rows, (std::vector<ResultRow>{{.id = "good", .kind = "family", .version = "0.4.0", .changed = true,
                                               .path = good.string()}}));
  EXPECT_EQ(fs::read_symlink(link("good")), good);
  EXPECT_EQ(testkit::read_file(fs::path(env.Shell) / "plugins.list"), "good\n");
  // The generated qmldir lands in the developer's own folder, because the shell reads it through
  // the link.
  EXPECT_TRUE(present(good / "qmldir"));
  // Local links are not recorded, so no registry file appears.
  EXPECT_FALSE(present(fs::path(env.State) / "installed.json"));
}

TEST_F(InstallTest, LocalLinkReplacesTheHubsLinkOfAnInstalledPlugin) {
  publish("geo", "component", "1.0.0");
  ASSERT_FALSE(env.Install({"geo"}).error);
  fs::path dev = box.root / "dev/geo";
  testkit::write_file(dev / "plugin.json", R"({"id":"geo","kind":"component","version":"9.0.0"})");
  Changes done = env.LinkLocal({dev.string()});
  ASSERT_FALSE(done.error) << error(done);
  // The link moves to the local folder, but the hub's installed copy is still what the record
  // describes: version 1.0.0, not the 9.0.0 of the local manifest.
  EXPECT_EQ(fs::read_symlink(link("geo")), dev);
  EXPECT_EQ(records().at("geo").Version, "1.0.0");
}

// Fetching ahead fills the package cache for a base that is not installed yet, and must leave
// targets, links and registry alone.
TEST_F(InstallTest, FetchPreparedDownloadsAndVerifiesWithoutInstalling) {
  publish("geo", "component", "1.0.0", {{"minNexil", "3.0.0"}});
  publish("weather", "component", "1.0.0", {{"requires", {"geo"}}});

  // Against the installed shell geo is too new; against the base being
  // installed it is not.
  Changes tooNew = env.Install({"weather", "geo"});
  ASSERT_TRUE(tooNew.error);
  EXPECT_EQ(tooNew.error->Code, 4);

  // geo asks for at least 3.0.0, so it passes against 3.1.0. It was not named, but comes along as
  // weather's dependency and is listed before it.
  Prepared fetched = env.FetchPrepared({"weather"}, "3.1.0");
  ASSERT_FALSE(fetched.error) << fetched.error->Msg;
  // The rows have neither `changed` nor a path, since nothing was put in place.
  EXPECT_EQ(fetched.rows, (std::vector<ResultRow>{{.id = "geo", .kind = "component", .version = "1.0.0"},
                                                  {.id = "weather", .kind = "component", .version = "1.0.0"}}));
  // The call leaves the env set to the candidate base, so later calls on the same env plan against
  // 3.1.0 as well.
  EXPECT_EQ(env.Version, "3.1.0");
  EXPECT_TRUE(env.CandidateBase);
  EXPECT_FALSE(fetched.token.empty());
  // "absent" is the token of a registry that does not exist yet.
  EXPECT_EQ(env.RegistryToken, "absent");
  EXPECT_TRUE(present(env.packageCache(entries["geo"])));
  EXPECT_TRUE(present(env.packageCache(entries["weather"])));
  EXPECT_FALSE(present(target("geo")));
  EXPECT_FALSE(present(link("weather")));
  EXPECT_FALSE(present(fs::path(env.State) / "installed.json"));
  EXPECT_EQ(privateNames(box.root), std::vector<std::string>{});
  // The same state and plan give the same token.
  EXPECT_EQ(env.FetchPrepared({"weather"}, "3.1.0").token, fetched.token);

  // A download that fails keeps the rows made before it.
  json broken = entries["weather"];
  broken["sha256"] = packageDigest("other bytes");
  broken["version"] = "1.0.1";
  entries["weather"] = broken;
  writeIndex();
  Prepared failed = env.FetchPrepared({"weather"}, "3.1.0");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->Code, 6);
  // Here the rows up to the failure are kept, where Install would return none. The token stays
  // empty, so a partial fetch cannot pass for a prepared one.
  EXPECT_EQ(ids(failed.rows), std::vector<std::string>{"geo"});
  EXPECT_TRUE(failed.token.empty());
}

TEST_F(InstallTest, CheckpointTokenThatNoLongerMatchesRefusesEveryChange) {
  publish("clock", "widget", "1.0.0");
  // With no registry the real token is "absent", so these 64 characters cannot match it.
  env.ExpectedRegistry = std::string(64, 'a');
  Changes install = env.Install({"clock"});
  Changes update = env.Update({});
  Prepared fetch = env.FetchPrepared({"clock"}, "");
  // All three entry points must refuse with the same error, so each has to make the check itself.
  for (const auto* e : {&install.error, &update.error, &fetch.error}) {
    ASSERT_TRUE(*e);
    EXPECT_EQ((*e)->Code, 3);
    EXPECT_EQ((*e)->Msg, "Hub installed registry changed since the checkpoint; preserved without changes");
  }
  EXPECT_FALSE(present(target("clock")));
  // The check comes before any download, so even the cache stays empty.
  EXPECT_FALSE(present(env.packageCache(entries["clock"])));
}

// Two processes installing different items at once take turns at the
// lock; each plans against the registry the other left.
TEST_F(InstallTest, InstallsOfTwoProcessesAtOnceBothStand) {
  publish("clock", "widget", "1.0.0");
  publish("geo", "component", "1.0.0");
  // Output still in the buffers would be copied by fork and could be printed by each process, so
  // it is flushed first.
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (const std::string id : {"clock", "geo"}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through _exit, which skips the destructors and exit handlers that belong
      // to the parent's test run. Adding 10 to the code makes a hub error easy to tell in the
      // status: code 3 ends as 13.
      Changes done = env.Install({id});
      ::_exit(done.error ? 10 + done.error->Code : 0);
    }
    children.push_back(pid);
  }
  // Both children are started before the first wait; waiting inside the loop above would run them
  // one after the other.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // If the second process had loaded the registry before it got the lock, its save would have
  // dropped the other's record.
  auto saved = records();
  EXPECT_TRUE(saved.contains("clock"));
  EXPECT_TRUE(saved.contains("geo"));
  EXPECT_EQ(installedCopy("clock"), "1.0.0");
  EXPECT_EQ(fs::read_symlink(link("geo")), target("geo"));
  EXPECT_FALSE(present(env.transactionPath()));
}

// Killed at each journal step of a batch that updates a widget and a
// plugin and installs a theme, the next lock settles it all before or all
// after; nothing private survives but the copies kept for undo.
TEST_F(InstallTest, KilledMidInstallSettlesToAllBeforeOrAllAfter) {
  // Each point must really be reached, as the check on killedAt fails otherwise. A change to the
  // number of steps in the batch therefore means changing this list.
  const std::vector<std::string> points = {"hub_journal:1", "hub_files:1", "hub_files:2", "hub_files:3",
                                           "hub_files:4",   "hub_files:5", "hub_files:6", "hub_registry:1",
                                           "hub_recovery:1", "hub_recovery:2"};
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    // Each round starts from nothing, because the round before leaves installed items, links and
    // perhaps copies kept for undo.
    fs::remove_all(box.state);
    fs::remove_all(box.config);
    fs::remove_all(box.data);
    fs::remove_all(box.cache);
    fs::remove_all(fs::path(env.Shell) / "modules");
    fs::create_directories(fs::path(env.Shell) / "modules");
    // Without this, dusk would still be listed from the round before when the first index is
    // written.
    entries.clear();
    publish("clock", "widget", "1.0.0");
    publish("geo", "component", "1.0.0");
    ASSERT_FALSE(env.Install({"clock", "geo"}).error);
    // This text later decides which outcome the round had, so it is read before the newer versions
    // are published.
    const std::string before = testkit::read_file(fs::path(env.State) / "installed.json");

    // The batch mixes two updates with a first install, so recovery has to put old copies back in
    // one case and take a new one away in the other.
    publish("clock", "widget", "2.0.0");
    publish("geo", "component", "2.0.0");
    publish("dusk", "theme", "1.0.0");
    EXPECT_TRUE(killedAt(point, [&] { (void)env.Install({"clock", "geo", "dusk"}); }));

    // Taking the lock is what settles the interrupted batch; no other call is needed. It is
    // released at once, as the checks below just read.
    auto lock = env.lock();
    ASSERT_TRUE(lock) << lock.error().Msg;
    lock->release();
    EXPECT_FALSE(present(env.transactionPath()));
    auto saved = records();
    // Either outcome is right, but all three items must agree with the registry: a new clock
    // beside an old geo fails on both branches.
    if (testkit::read_file(fs::path(env.State) / "installed.json") == before) {
      EXPECT_EQ(installedCopy("clock"), "1.0.0");
      EXPECT_EQ(installedCopy("geo"), "1.0.0");
      EXPECT_EQ(installedCopy("dusk"), "");
      EXPECT_FALSE(saved.contains("dusk"));
    } else {
      EXPECT_EQ(installedCopy("clock"), "2.0.0");
      EXPECT_EQ(installedCopy("geo"), "2.0.0");
      EXPECT_EQ(installedCopy("dusk"), "1.0.0");
      EXPECT_EQ(saved.at("geo").Version, "2.0.0");
      EXPECT_EQ(saved.at("dusk").Version, "1.0.0");
    }
    // The link holds for both outcomes, because the target path is the same for every version.
    EXPECT_EQ(fs::read_symlink(link("geo")), target("geo"));

    std::vector<std::string> kept;
    // After a rollback there may be no undo record, and `kept` stays empty. The first install
    // replaced nothing, so it left none either.
    if (auto previous = env.previous()) {
      for (const auto& entry : previous->entries) {
        kept.push_back(fs::relative(entry.change.temp, box.root).string());
      }
    }
    std::sort(kept.begin(), kept.end());
    // Exact equality works both ways: no staging directory is left over, and no copy that the undo
    // record names is missing.
    EXPECT_EQ(privateNames(box.root), kept);
  }
}

}  // namespace
}  // namespace nexil::hub
