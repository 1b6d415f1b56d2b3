// `nexil hub install`, `update`, `remove`, `link` and `fetch` end to end: the
// built nexil in a sandbox HOME over a local catalogue folder whose packages
// are packed at test time, a shell directory to link plugins into, and the
// fake shell runtime that records the `hub changed all` it is told.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/hub_home.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;
using hubhome::HubHome;
using hubhome::Package;
using hubhome::plugin;

// The version goes into both the package record and the text of widget.json, so widget("1.1.0") is
// a newer package whose files differ too. The Clock.qml text is the same for every version, and
// the first test compares the installed copy with that literal, so the two must change together.
Package widget(const std::string& version = "1.0.0") {
  return {"clock-face", "widget", version,
          {{"widget.json", R"({"id": "clock-face", "version": ")" + version + R"("})"},
           {"Clock.qml", "import QtQuick\nItem {}\n"}}};
}

// One file only, under the key "theme.json". The first test reads the expected text back through
// that key and compares it byte for byte with the installed theme, so renaming the key makes
// files.at() throw there.
Package theme() {
  return {"night-owl", "theme", "0.3.1", {{"theme.json", R"({"name": "Night owl", "colors": {"primary": "#123456"}})"}}};
}

// The core plugin and the panel that needs it. (Ids without "-": only
// those can be module paths, and so lines of plugins.list.)
Package core(const std::string& version = "1.0.0") { return plugin("meteo", "component", version); }
// The last argument lists the ids this plugin needs, and it ends up in the registry as "requires":
// ["meteo"]. The version is fixed at 1.0.0, so publishing panel() again never offers an update for
// forecast. The update test relies on that to keep it out of its rows.
Package panel() { return plugin("forecast", "design", "1.0.0", {"meteo"}); }

// Googletest builds a new fixture object for each TEST_F, so no test sees another's catalogue or
// installed items. Tests that need a new home for every pass of a loop use plain TEST and declare
// their own HubHome.
class HubInstall : public testing::Test {
 protected:
  // The exact argv the fake shell should have recorded. The pid is read from the running fake, so
  // a call aimed at another shell instance would not compare equal.
  V changedAll(const fakeqs::Runtime& qs) const {
    return {fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call", "hub", "changed", "all"};
  }
  HubHome home_;
};

// One long scenario in which each step starts from what the one before left. The count of shell
// calls is cumulative: 0 after the refusal, 1 after the big install, 3 after two installs that
// change nothing, 4 after the link is mended, and still 4 at the end. A step added in the middle
// shifts every later count.
TEST_F(HubInstall, WidgetThemeAndPluginWithItsDependencyGoInAndTheShellIsToldOnce) {
  home_.publish({widget(), theme(), core(), panel()});
  fakeqs::Runtime qs(home_.box, home_.shell);

  // A dependency is installed only when asked for, and then before the
  // plugin that needs it, whatever the order asked in.
  Result r = home_.nexil({"install", "forecast"});
  // The refusal comes before any change: nothing on stdout, no call to the shell and no
  // installed.json, so the install that follows starts from an untouched hub.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil hub: forecast needs meteo: nexil hub install meteo\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(qs.calls().empty());
  EXPECT_FALSE(fs::exists(home_.hubState() / "installed.json"));
  // forecast is asked for before meteo on purpose. The expected rows have meteo ahead of it, while
  // clock-face and night-owl keep the places they were given.
  r = home_.nexil({"install", "clock-face", "night-owl", "forecast", "meteo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed clock-face 1.0.0\ninstalled night-owl 0.3.1\ninstalled meteo 1.0.0\ninstalled forecast 1.0.0\n");
  EXPECT_EQ(r.err, "");
  // Four items but one call, because the shell is told once per command and not once per item. The
  // ASSERT guards the calls()[0] on the next line, which would read past the end of an empty list.
  ASSERT_EQ(qs.calls().size(), 1u);
  EXPECT_EQ(qs.calls()[0].argv, changedAll(qs));

  EXPECT_EQ(testkit::read_file(home_.widgetDir() / "Clock.qml"), "import QtQuick\nItem {}\n");
  EXPECT_EQ(testkit::read_file(home_.themeFile()), theme().files.at("theme.json"));
  for (const char* id : {"meteo", "forecast"}) {
    // This must stop the test on failure, since read_symlink() without an error_code throws when
    // the path is not a link.
    ASSERT_TRUE(fs::is_symlink(home_.shellLink(id))) << id;
    EXPECT_EQ(fs::read_symlink(home_.shellLink(id)), home_.pluginDir(id)) << id;
    // Looks through the link, so it also proves that the target holds the plugin's files and that
    // the link does not dangle.
    EXPECT_TRUE(fs::exists(home_.shellLink(id) / "qml/Main.qml")) << id;
  }
  // The list is in name order, not in install order, which was meteo first. The widget and the
  // theme are not in it.
  EXPECT_EQ(home_.pluginsList(), "forecast\nmeteo\n");
  json records = home_.registry();
  // The size is checked before the lookups below because operator[] on a non-const json object
  // adds a null member for a missing key, which would change the count.
  EXPECT_EQ(records.size(), 4u) << records.dump();
  EXPECT_EQ(records["forecast"]["requires"], json::array({"meteo"}));
  EXPECT_EQ(records["forecast"]["path"], home_.pluginDir("forecast").string());
  EXPECT_EQ(home_.installedIds(), (V{"clock-face", "forecast", "meteo", "night-owl"}));
  Result listed = home_.nexil({"list", "--installed", "--kind", "design"});
  // The kind filter leaves one row of the three other installed items out of four: forecast is the
  // only design, as meteo is a component.
  EXPECT_EQ(listed.out, "● forecast  design      1.0.0     the forecast\n");
  EXPECT_EQ(home_.leftovers(), V{});

  // Nothing to do is still a row, and still worth telling the shell.
  r = home_.nexil({"install", "clock-face", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json reply = json::parse(r.out);
  // get<std::string>() throws on any other type, so the type is asserted first.
  ASSERT_TRUE(reply["registry"].is_string());
  EXPECT_EQ(reply["registry"].get<std::string>().size(), 64u);
  // The reply is compared as text, so key order and extra members count. The token cannot be known
  // beforehand and is copied from the reply itself. An item that was already current carries no
  // "changed" member, unlike the linked plugin in LinkAPluginFolderOfYourOwn.
  EXPECT_EQ(r.out, R"({"ok":true,"registry":")" + reply["registry"].get<std::string>() +
                       R"(","results":[{"id":"clock-face","kind":"widget","version":"1.0.0"}]})" + "\n");
  EXPECT_EQ(home_.nexil({"install", "night-owl"}).out, "night-owl 0.3.1 is already installed\n");
  // One call from the first install and one from each of the two installs that had nothing to do.
  EXPECT_EQ(qs.calls().size(), 3u);

  // A shell link deleted by hand is made again, and says so.
  fs::remove(home_.shellLink("meteo"));
  r = home_.nexil({"install", "meteo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The version has not moved, yet the row says "updated" and not "already installed", because
  // mending the link counts as a change.
  EXPECT_EQ(r.out, "updated meteo 1.0.0\n");
  EXPECT_EQ(fs::read_symlink(home_.shellLink("meteo")), home_.pluginDir("meteo"));
  EXPECT_EQ(qs.calls().size(), 4u);

  // A change the shell asked for itself is not told back to it.
  for (const char* from : {"1", "yes"}) {
    // Declared inside the loop so that the variable is set for this run only. Both "1" and "yes"
    // have to silence the call, which the count of 4 after the loop confirms.
    testkit::RunOptions opts;
    opts.env["NEXIL_HUB_FROM_SHELL"] = from;
    r = home_.nexil({"install", "clock-face"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "clock-face 1.0.0 is already installed\n");
  }
  EXPECT_EQ(qs.calls().size(), 4u);
}

// The fake shell is started after the first install, so its count begins at 0 here. It then goes
// to 2 after two updates, stays there when nothing is due, and reaches 3 with the partial update,
// 4 with the approved one and 5 with the removal.
TEST_F(HubInstall, UpdateThenRemoveDependentsFirst) {
  home_.publish({widget(), core(), panel()});
  ASSERT_EQ(home_.nexil({"install", "forecast", "clock-face", "meteo"}).status, 0);
  fakeqs::Runtime qs(home_.box, home_.shell);

  // Publishing again changes the catalogue only. The home keeps its fetched copy until the sync
  // below, so the first listing finds no updates even though meteo 1.2.0 and clock-face 1.1.0 are
  // already there.
  home_.publish({widget("1.1.0"), core("1.2.0"), panel()});
  // Listing reads the copy the install fetched until a sync.
  EXPECT_EQ(home_.nexil({"list", "--updates"}).out, "nothing here\n");
  ASSERT_EQ(home_.nexil({"sync"}).status, 0);
  EXPECT_EQ(home_.nexil({"list", "--updates"}).out,
            "↑ meteo       component   1.2.0     the meteo\n"
            "↑ clock-face  widget      1.1.0     the clock-face\n");
  Result r = home_.nexil({"update", "meteo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated meteo 1.2.0\n");
  // Read through the shell's link, so it checks the version the shell would load and not just the
  // one the registry names.
  EXPECT_EQ(json::parse(testkit::read_file(home_.shellLink("meteo") / "plugin.json"))["version"], "1.2.0");
  // Without ids every update is made; the others are current.
  r = home_.nexil({"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated clock-face 1.1.0\n");
  EXPECT_EQ(home_.registry()["clock-face"]["version"], "1.1.0");
  // One call for the update of meteo and one for the update of the rest. The listings and the sync
  // in between added none.
  EXPECT_EQ(qs.calls().size(), 2u);

  // Nothing left to update: no rows, and the shell is not bothered.
  r = home_.nexil({"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An update with no rows differs from an install with no change: the install still told the
  // shell in the first test, while here the count has to stay at 2.
  EXPECT_EQ(r.out, "everything is up to date\n");
  r = home_.nexil({"--json", "update"});
  EXPECT_EQ(r.status, 0) << r.err;
  json reply = json::parse(r.out);
  EXPECT_EQ(r.out, R"({"ok":true,"registry":")" + reply["registry"].get<std::string>() + R"(","results":[]})" + "\n");
  EXPECT_EQ(qs.calls().size(), 2u);

  // An update that asks to reach further waits for its approval; the
  // others are made, and the shell hears of them.
  Package wider = widget("1.2.0");
  // The 1.1.0 that is installed asked for neither the permission nor the host, so this version
  // widens the reach and is held. core("1.3.0") asks for nothing new and goes through in the same
  // run.
  wider.extra = {{"permissions", {"network"}}, {"hosts", {"api.example.org"}}};
  home_.publish({wider, core("1.3.0"), panel()});
  r = home_.nexil({"update"});
  // A failing status does not mean that nothing happened: meteo moves to 1.3.0 while clock-face
  // stays at 1.1.0. The count in the message covers the items that were updated, not the held
  // ones.
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "nexil hub: 1 item(s) updated; held for permission review or unavailable source: clock-face. "
            "See nexil hub info ID.\n");
  EXPECT_EQ(home_.registry()["meteo"]["version"], "1.3.0");
  EXPECT_EQ(home_.registry()["clock-face"]["version"], "1.1.0");
  EXPECT_EQ(qs.calls().size(), 3u);
  r = home_.nexil({"--json", "info", "clock-face"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The approval token comes from `hub info` for this one item. It is read while the update is
  // held, and the accepted run below passes it on unchanged.
  const std::string token = json::parse(r.out)["item"]["reachReview"]["token"];
  r = home_.nexil({"update", "clock-face", "--accept-reach", std::string(64, '0')});
  // The refused approval ends with the same status as the held update and leaves the record at
  // 1.1.0, so the next run can still use the token read above.
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(home_.registry()["clock-face"]["version"], "1.1.0");
  r = home_.nexil({"update", "clock-face", "--accept-reach", token});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated clock-face 1.2.0\n");
  // The approved permission is written into the item's record, next to its version.
  EXPECT_EQ(home_.registry()["clock-face"]["reach"]["permissions"], json::array({"network"}));
  // Only the accepted approval added a call. The info command and the refused approval left the
  // count at 3.
  EXPECT_EQ(qs.calls().size(), 4u);

  // Removing what another item needs stops there; dependents first works.
  r = home_.nexil({"remove", "meteo", "forecast"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Unlike install, remove does not reorder what it is asked for. With meteo first it stops there,
  // although forecast is in the same command, and so neither goes.
  EXPECT_EQ(r.err, "nexil hub: forecast needs meteo: remove forecast first\n");
  EXPECT_TRUE(fs::is_symlink(home_.shellLink("meteo")));
  EXPECT_EQ(qs.calls().size(), 4u);
  r = home_.nexil({"remove", "forecast", "meteo", "clock-face"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed forecast\nremoved meteo\nremoved clock-face\n");
  EXPECT_EQ(qs.calls().size(), 5u);
  // exists() on a path follows the link and is false for a dangling one. Taking symlink_status
  // first looks at the link itself, so a link left behind after its folder went would still be
  // caught.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.shellLink("meteo"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.shellLink("forecast"))));
  EXPECT_FALSE(fs::exists(home_.pluginDir("meteo")));
  EXPECT_FALSE(fs::exists(home_.widgetDir()));
  EXPECT_EQ(home_.pluginsList(), "");
  EXPECT_EQ(home_.registry(), json::object());

  // What the hub did not install is not the hub's to remove; the rows
  // made before the refusal still reach the shell.
  ASSERT_EQ(home_.nexil({"install", "clock-face"}).status, 0);
  // The install just above told the shell as well, so the count is taken again here rather than
  // carried on from the 5 before it.
  size_t before = qs.calls().size();
  r = home_.nexil({"remove", "clock-face", "meteo", "--json"});
  // clock-face is removed before meteo is refused, so the command fails and has still changed
  // something. That is why the widget folder is gone and the count rises by one, although the
  // reply holds the error alone.
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, R"({"code":7,"error":"meteo was not installed from the hub; nexil leaves your own items alone","ok":false})"
                   "\n");
  // With --json the error goes to both streams: as an object on stdout and as the usual line on
  // stderr.
  EXPECT_EQ(r.err, "nexil hub: meteo was not installed from the hub; nexil leaves your own items alone\n");
  EXPECT_FALSE(fs::exists(home_.widgetDir()));
  EXPECT_EQ(qs.calls().size(), before + 1);
}

// The updates are made before the fake shell starts, so the only call it records is the one from
// the restore.
TEST_F(HubInstall, RestorePreviousTakesTheLastUpdateBackOnce) {
  home_.publish({widget(), core()});
  ASSERT_EQ(home_.nexil({"install", "clock-face", "meteo"}).status, 0);
  home_.publish({widget("1.1.0"), core("1.2.0")});
  ASSERT_EQ(home_.nexil({"sync"}).status, 0);
  ASSERT_EQ(home_.nexil({"update"}).status, 0);
  // The copies the update replaced, which the undo reads and keeps.
  const V retained = home_.leftovers();
  // One retained copy for each of the two updated items. The list is kept so that the check after
  // the restore can show that the undo neither used up nor added to them.
  ASSERT_EQ(retained.size(), 2u);
  fakeqs::Runtime qs(home_.box, home_.shell);

  Result r = home_.nexil({"restore-previous"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Going back is reported as "updated" with the older version, for both items of the last update,
  // in one command.
  EXPECT_EQ(r.out, "updated clock-face 1.0.0\nupdated meteo 1.0.0\n");
  EXPECT_EQ(home_.registry()["meteo"]["version"], "1.0.0");
  EXPECT_EQ(json::parse(testkit::read_file(home_.shellLink("meteo") / "plugin.json"))["version"], "1.0.0");
  ASSERT_EQ(qs.calls().size(), 1u);
  EXPECT_EQ(qs.calls()[0].argv, changedAll(qs));
  EXPECT_EQ(home_.leftovers(), retained);

  r = home_.nexil({"restore-previous", "--json"});
  // The first restore already moved the registry away from what the update left, so a second one
  // is refused. It must not swing back to 1.2.0 or tell the shell again.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, R"({"code":3,"error":"previous Hub update is no longer the installed generation; preserved","ok":false})"
                   "\n");
  EXPECT_EQ(qs.calls().size(), 1u);
}

TEST_F(HubInstall, CheckpointVerbsSaveAndRestoreAnEmptyHub) {
  const fs::path dir = home_.box.root / "saved";
  // "absent" is the token of a hub that has no registry yet. Used as the expected state it holds
  // here, because nothing has been installed in this home.
  Result r = home_.nexil({"checkpoint", dir.string(), "--expect", "absent"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "checkpoint: " + dir.string() + "\n");
  EXPECT_TRUE(fs::exists(dir / "checkpoint.json"));
  r = home_.nexil({"checkpoint", dir.string()});
  // A folder that already holds a checkpoint is refused, not overwritten, so the first one is
  // still whole for the restore below.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "nexil hub: Hub checkpoint already exists: " + dir.string() + "\n");
  r = home_.nexil({"--json", "restore-checkpoint", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Restoring a checkpoint of an empty hub reports the same "absent" state it was made from.
  EXPECT_EQ(r.out, R"({"ok":true,"registry":"absent"})" "\n");
}

TEST_F(HubInstall, CheckpointVerbsPutInstalledItemsBack) {
  home_.publish({widget(), core()});
  ASSERT_EQ(home_.nexil({"install", "clock-face", "meteo"}).status, 0);
  const fs::path dir = home_.box.root / "saved";
  Result r = home_.nexil({"--json", "checkpoint", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // This token names the registry as it was with both items installed. The removal that follows
  // changes the registry, which is what makes the token stale for the guarded restore.
  const std::string token = json::parse(r.out)["registry"];
  EXPECT_EQ(r.out, R"({"ok":true,"registry":")" + token + R"("})" "\n");
  ASSERT_EQ(home_.nexil({"remove", "meteo", "clock-face"}).status, 0);

  // The registry moved on since the token: refused, nothing put back.
  r = home_.nexil({"restore-checkpoint", dir.string(), "--expect", token});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "nexil hub: Hub installed registry changed since the checkpoint; preserved without changes\n");
  EXPECT_FALSE(fs::exists(home_.widgetDir()));

  // The same restore without --expect has no condition on the current registry, so it goes ahead
  // and brings back the files, the shell link, the plugins.list line and the records.
  r = home_.nexil({"restore-checkpoint", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "restore-checkpoint: " + dir.string() + "\n");
  EXPECT_EQ(home_.installedIds(), (V{"clock-face", "meteo"}));
  EXPECT_TRUE(fs::exists(home_.widgetDir() / "Clock.qml"));
  EXPECT_EQ(fs::read_symlink(home_.shellLink("meteo")), home_.pluginDir("meteo"));
  EXPECT_EQ(home_.pluginsList(), "meteo\n");
  // Parsed before comparing, so the restored registry has to hold the same records as the saved
  // one but not the same spacing.
  EXPECT_EQ(json::parse(testkit::read_file(home_.hubState() / "installed.json")), json::parse(testkit::read_file(dir / "installed.json")));
}

TEST_F(HubInstall, LinkAPluginFolderOfYourOwn) {
  home_.publish({widget()});
  fakeqs::Runtime qs(home_.box, home_.shell);
  // Makes a plugin folder outside the hub's own directories. An empty manifest means that no
  // plugin.json is written at all, which the "no-manifest" case needs, and is not the same as an
  // empty file.
  auto folder = [&](const std::string& name, const std::string& manifest) {
    fs::path dir = home_.box.root / "work" / name;
    fs::create_directories(dir);
    if (!manifest.empty()) testkit::write_file(dir / "plugin.json", manifest);
    testkit::write_file(dir / "Dock.qml", "import QtQuick\nItem {}\n");
    return dir;
  };
  // "ID" and "Kind" are capitalised on purpose: the link has to accept them, and the reply below
  // gives them back as "id" and "kind".
  const fs::path mine = folder("mydock", R"({"ID": "mydock", "Kind": "component", "version": "0.1.0"})");

  Result r = home_.nexil({"link", mine.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json reply = json::parse(r.out);
  EXPECT_EQ(reply["results"], json::parse(R"([{"id": "mydock", "kind": "component", "version": "0.1.0",
                                              "changed": true, "path": ")" + mine.string() + R"("}])"));
  // The shell's link leads straight to the user's folder, with no copy in between, so edits there
  // are what the shell sees.
  EXPECT_EQ(fs::read_symlink(home_.shellLink("mydock")), mine);
  EXPECT_EQ(home_.pluginsList(), "mydock\n");
  // A linked folder gets a line in plugins.list but no record in the registry: it does not count
  // as something the hub installed.
  EXPECT_EQ(home_.registry(), json::object());
  EXPECT_EQ(qs.calls().size(), 1u);

  // Numbers the good folders linked1 to linked6, one for each case, so every pass makes a new link
  // and does not find the one from the pass before.
  int n = 0;
  struct Case {
    std::string name;
    std::string manifest;
    std::string message;
  };
  // Each case is a folder that must be refused, with %s standing for its full path. The last two
  // share a message for different reasons: "elsewhere" names a place that does not match its id,
  // while "common" names none and is refused for its id.
  for (const Case& c : std::vector<Case>{
           {"no-manifest", "", "%s has no readable plugin.json"},
           {"not-json", "{", "%s has no readable plugin.json"},
           {"a-widget", R"({"id": "a-widget", "kind": "widget", "version": "1.0.0"})",
            "%s: plugin.json needs an id and a plugin kind (family, component, design)"},
           {"bad-id", R"({"id": "Bad_Id", "kind": "design", "version": "1.0.0"})",
            "%s: plugin.json needs an id and a plugin kind (family, component, design)"},
           {"elsewhere", R"({"id": "elsewhere", "kind": "design", "provides": "modules/other"})",
            "%s: \"provides\" is where it lives in the shell, e.g. \"modules/elsewhere\""},
           {"common", R"({"id": "common", "kind": "family"})",
            "%s: \"provides\" is where it lives in the shell, e.g. \"modules/common\""},
       }) {
    const fs::path dir = folder(c.name, c.manifest);
    // The first folder is linked before the second is refused, and the
    // shell hears of the link.
    const std::string linked = "linked" + std::to_string(++n);
    // This manifest has no version, and the link is still expected to work.
    const fs::path good = folder(linked, R"({"id": ")" + linked + R"(", "kind": "design"})");
    size_t before = qs.calls().size();
    r = home_.nexil({"link", good.string(), dir.string()});
    std::string message = c.message;
    // Replaces the first %s only, and each message has one. A message without it would make find()
    // return npos and replace() throw.
    message.replace(message.find("%s"), 2, dir.string());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "nexil hub: " + message + "\n");
    // The good folder was linked, yet no row for it is printed once a later one fails. The link
    // itself and the added shell call are the evidence.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::read_symlink(home_.shellLink(linked)), good) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_.shellLink(c.name)))) << c.name;
    EXPECT_EQ(qs.calls().size(), before + 1) << c.name;
  }
}

// Follows the token through a chain: "absent" allows the first install, which returns a token;
// that token allows the second install, after which it is stale. The same option is tried on
// install and update.
TEST_F(HubInstall, ExpectedRegistryGuardsTheChange) {
  home_.publish({widget(), theme()});
  Result r = home_.nexil({"install", "--expect", "absent", "clock-face", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string token = json::parse(r.out)["registry"];
  r = home_.nexil({"install", "night-owl", "--expect", "absent"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.starts_with("nexil hub: ")) << r.err;
  // The refused install must leave no file, not merely report a failure.
  EXPECT_FALSE(fs::exists(home_.themeFile()));
  r = home_.nexil({"install", "night-owl", "--expect", token});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed night-owl 0.3.1\n");
  // The token moved with the change.
  r = home_.nexil({"update", "--expect", token});
  EXPECT_EQ(r.status, 3);
}

// Fetching downloads the packages and stops there. The checks go through each thing an install
// would have made: the plugin folder, the shell link and the registry record.
TEST_F(HubInstall, FetchFillsThePackageCacheOnly) {
  home_.publish({core(), panel()});
  fakeqs::Runtime qs(home_.box, home_.shell);
  Result r = home_.nexil({"fetch", "forecast", "meteo"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rows come out with the dependency first, as for an install, though forecast was asked for
  // first.
  EXPECT_EQ(r.out, "fetched meteo 1.0.0\nfetched forecast 1.0.0\n");
  for (const char* name : {"meteo-1.0.0.tar.gz", "forecast-1.0.0.tar.gz"}) {
    // The cached archive must be the catalogue's own file byte for byte.
    EXPECT_EQ(testkit::read_file(home_.box.cache / "nexil/hub/packages" / name),
              testkit::read_file(home_.catalogue / "packages" / name));
  }
  EXPECT_FALSE(fs::exists(home_.pluginDir("meteo")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.shellLink("meteo"))));
  EXPECT_EQ(home_.registry(), json::object());

  // With --for and --json the reply also carries "prepared", the token that install takes through
  // --prepared. It stands beside "registry", which is the state token the other commands use.
  r = home_.nexil({"fetch", "meteo", "--for", "2.0.0", "--preserve-held", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json reply = json::parse(r.out);
  ASSERT_TRUE(reply["prepared"].is_string());
  EXPECT_EQ(reply["prepared"].get<std::string>().size(), 64u);
  EXPECT_EQ(r.out, R"({"ok":true,"prepared":")" + reply["prepared"].get<std::string>() + R"(","registry":")" +
                       reply["registry"].get<std::string>() +
                       R"(","results":[{"id":"meteo","kind":"component","version":"1.0.0"}]})" + "\n");
  // Fetching tells the shell nothing.
  EXPECT_TRUE(qs.calls().empty());
}

TEST_F(HubInstall, OptionMistakesAreUsageFailuresThatChangeNothing) {
  home_.publish({widget()});
  fakeqs::Runtime qs(home_.box, home_.shell);
  // Two different tokens of the accepted length, 64 characters, so a case that uses them fails for
  // the rule it tests and not for a malformed token.
  const std::string t1(64, 'a'), t2(64, 'b');
  struct Case {
    V args;
    std::string message;
  };
  // The cases cover three rules. --accept-reach needs one named item and one token, so no id, two
  // ids or two different tokens are refused alike. An option that takes a token needs a
  // well-formed one. A verb with the wrong number of arguments answers with its own usage line.
  for (const Case& c : std::vector<Case>{
           {{"update", "--accept-reach", t1}, "approve an individual item by id"},
           {{"install", "--accept-reach", t1}, "approve an individual item by id"},
           {{"update", "clock-face", "--accept-reach", t1, "--accept-reach", t2}, "approve an individual item by id"},
           {{"install", "clock-face", "night-owl", "--accept-reach", t1}, "approve an individual item by id"},
           {{"install", "clock-face", "--accept-reach"}, "--accept-reach requires the token from hub info"},
           {{"update", "clock-face", "--accept-reach", "abc"}, "invalid permission approval token"},
           {{"install", "clock-face", "--preserve-held"}, "--preserve-held requires a prepared base update"},
           {{"update", "--preserve-held"}, "--preserve-held requires a prepared base update"},
           {{"install", "clock-face", "--expect"}, "--expect requires a Hub registry token"},
           {{"fetch", "clock-face", "--expect", "short"}, "--expect requires a Hub registry token"},
           {{"install", "clock-face", "--prepared"}, "--prepared requires the token returned by hub fetch --json"},
           {{"install", "clock-face", "--prepared", "short"},
            "--prepared requires the token returned by hub fetch --json"},
           {{"install"}, "nexil hub install ID..."},
           {{"install", "--prepared", t1}, "nexil hub install ID..."},
           {{"remove"}, "nexil hub remove ID..."},
           {{"link"}, "nexil hub link ID..."},
           {{"fetch"}, "nexil hub fetch ID..."},
           {{"fetch", "--for", "2.0.0"}, "nexil hub fetch ID... [--for VERSION]"},
           {{"restore-previous", "clock-face"}, "nexil hub restore-previous"},
           {{"restore-previous", "--expect", t1}, "nexil hub restore-previous"},
           {{"checkpoint"}, "nexil hub checkpoint DIRECTORY"},
           {{"checkpoint", "a", "b"}, "nexil hub checkpoint DIRECTORY"},
           {{"restore-checkpoint"}, "nexil hub restore-checkpoint DIRECTORY"},
           {{"checkpoint", "a", "--expect"}, "--expect requires a Hub registry token"},
           {{"restore-checkpoint", "--preserve-held", "a"}, "--preserve-held requires a prepared base update"},
       }) {
    // Each case runs twice, and the flag is put last. For cases that end in an option without its
    // value, such as "--expect", this also checks that "--json" is not swallowed as the value: the
    // message must stay the same and the reply must still be JSON.
    for (bool json_reply : {false, true}) {
      V args = c.args;
      if (json_reply) args.push_back("--json");
      Result r = home_.nexil(args);
      const std::string full = c.message + " (nexil hub --help)";
      EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
      EXPECT_EQ(r.err, "nexil hub: " + full + "\n");
      // nlohmann's default object type keeps its keys sorted, so dump() gives code, error, ok
      // whatever the order written here, and the text can be compared whole.
      const std::string failure = json{{"code", 2}, {"error", full}, {"ok", false}}.dump() + "\n";
      EXPECT_EQ(r.out, json_reply ? failure : "");
    }
  }
  // One token given twice is one approval, and goes on to the plan, which
  // has no record the approval could be for.
  Result r = home_.nexil({"install", "clock-face", "--accept-reach", t1, "--accept-reach", t1});
  // Status 9 and not 2: the arguments were accepted, and the refusal comes from comparing the
  // approval with the installed records.
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "nexil hub: clock-face: the installed record changed; refresh before approving again\n");
  EXPECT_FALSE(fs::exists(home_.widgetDir()));

  // A prepared install, well formed, whose token no fetch gave.
  const std::string stale = "Hub candidates or installed records changed after preflight; no package was installed";
  // The second list adds --preserve-held, which the table above refuses without a prepared token.
  // Here, with one, it passes the option check and fails on the stale token like the first. The
  // last argument tells the loop whether to expect JSON.
  for (const V& args : {V{"install", "clock-face", "--prepared", t1}, V{"install", "clock-face", "--prepared", t1, "--preserve-held", "--json"}}) {
    r = home_.nexil(args);
    EXPECT_EQ(r.status, 6);
    const std::string failure = json{{"code", 6}, {"error", stale}, {"ok", false}}.dump() + "\n";
    EXPECT_EQ(r.out, args.back() == "--json" ? failure : "");
    EXPECT_EQ(r.err, "nexil hub: " + stale + "\n");
  }
  EXPECT_TRUE(qs.calls().empty());
  // Covers every run above, since they all share this one home: none of them may have written a
  // registry.
  EXPECT_FALSE(fs::exists(home_.hubState() / "installed.json"));
}

TEST(HubInstallKilled, AnInstallKilledInFlightSettlesAllBeforeOrAllAfter) {
  // After the journal, after each rename of the files and after the
  // registry write: the next command finds one side or the other whole.
  for (const char* fault : {"hub_journal:1", "hub_files:1", "hub_files:2", "hub_files:3", "hub_files:5",
                            "hub_registry:1"}) {
    // A new home for each fault, so the state a killed run leaves cannot help or spoil the next
    // case.
    HubHome home;
    home.publish({widget(), core(), panel()});
    testkit::RunOptions opts;
    opts.env["NEXIL_TEST_FAULT"] = fault;
    Result killed = home.nexil({"install", "clock-face", "forecast", "meteo"}, opts);
    // Makes sure the fault point was reached. If the install simply finished, the checks below
    // would pass without testing anything.
    ASSERT_EQ(killed.signal, SIGKILL) << fault << " status " << killed.status << killed.err;

    // Comes before the checks below because they look at the settled state, and this is the first
    // use of the hub since the kill.
    V ids = home.installedIds();
    // The test does not fix which side each fault must land on. It takes the side from the ids and
    // holds everything else to it. A partial result such as only clock-face makes this true and
    // then fails the comparison with all three.
    const bool after = !ids.empty();
    const V all = {"clock-face", "forecast", "meteo"};
    EXPECT_EQ(ids, after ? all : V{}) << fault;
    EXPECT_FALSE(fs::exists(home.hubState() / "pending.json")) << fault;
    EXPECT_EQ(home.leftovers(), V{}) << fault;
    EXPECT_EQ(fs::exists(home.widgetDir() / "widget.json"), after) << fault;
    for (const char* id : {"meteo", "forecast"}) {
      EXPECT_EQ(fs::exists(home.pluginDir(id) / "plugin.json"), after) << fault << " " << id;
      // symlink_status is used so that a dangling link on the "before" side counts as a leftover
      // and does not pass as absent.
      EXPECT_EQ(fs::exists(fs::symlink_status(home.shellLink(id))), after) << fault << " " << id;
      if (after) {
        EXPECT_EQ(fs::read_symlink(home.shellLink(id)), home.pluginDir(id)) << fault;
      }
    }
    // Whichever side it was, the install can be made now.
    Result again = home.nexil({"install", "clock-face", "meteo", "forecast"});
    EXPECT_EQ(again.status, 0) << fault << again.err;
    EXPECT_EQ(home.installedIds(), (V{"clock-face", "forecast", "meteo"})) << fault;
  }
}

// The ".hub-write-" temporaries in the shell directory.
V shellTemporaries(const HubHome& home) {
  // Directory order is unspecified, so comparing the result with a list is sound only while that
  // list has at most one name, as in both tests that use this.
  V found;
  for (const auto& e : fs::directory_iterator(home.shell)) {
    if (e.path().filename().string().starts_with(".hub-write-")) found.push_back(e.path().filename().string());
  }
  return found;
}

// Every case kills a removal at another point and then runs the same command again without the
// fault. What the second run prints differs by case, but the state it leaves must be the same for
// all: no list line, no link, no record and no temporary files.
TEST(HubRemoveKilled, TheNextRemoveFinishesItAndSaysSo) {
  // Killed before anything changed, after the journal, after each file
  // step, after the registry write and after recovery wrote the shell's
  // files: the rerun leaves plugins.list as the modules are, and says the
  // item was removed wherever the killed run had begun the removal.
  struct Case {
    // fault is where the first run is killed. The status, out and err that follow are those of the
    // rerun.
    const char* fault;
    int status;
    std::string out, err;
  };
  const std::string notOurs = "nexil hub: meteo was not installed from the hub; nexil leaves your own items alone\n";
  // hub_staged is the earliest point and hub_settled the last. Up to hub_recovery the rerun still
  // owns the removal and reports it with status 0. After hub_settled there is no record left, so
  // the rerun is an ordinary request for an item the hub does not have, with status 7.
  for (const Case& c : std::vector<Case>{
           {"hub_staged:1", 0, "removed meteo\n", ""},
           {"hub_journal:1", 0, "removed meteo\n", ""},
           {"hub_files:1", 0, "removed meteo\n", ""},
           {"hub_files:2", 0, "removed meteo\n", ""},
           {"hub_registry:1", 0, "removed meteo\n", ""},
           {"hub_recovery:1", 0, "removed meteo\n", ""},
           // Nothing was left to finish: the removal was whole.
           {"hub_settled:1", 7, "", notOurs},
       }) {
    // Puts the fault's name into every failure message of this pass, so the checks below need not
    // add it.
    SCOPED_TRACE(c.fault);
    HubHome home;
    home.publish({core()});
    ASSERT_EQ(home.nexil({"install", "meteo"}).status, 0);
    // The line has to be there first, or the empty list checked at the end would prove nothing.
    ASSERT_EQ(home.pluginsList(), "meteo\n");
    testkit::RunOptions opts;
    opts.env["NEXIL_TEST_FAULT"] = c.fault;
    Result killed = home.nexil({"remove", "meteo"}, opts);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.status << killed.err;

    Result again = home.nexil({"remove", "meteo"});
    EXPECT_EQ(again.status, c.status) << again.err;
    EXPECT_EQ(again.out, c.out);
    EXPECT_EQ(again.err, c.err);
    EXPECT_EQ(home.pluginsList(), "");
    EXPECT_EQ(shellTemporaries(home), V{});
    EXPECT_EQ(home.leftovers(), V{});
    EXPECT_EQ(home.registry(), json::object());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.shellLink("meteo"))));
  }
}

TEST(HubRemoveKilled, AnyLockingCommandMendsAStalePluginList) {
  // As a run killed between its registry write and plugins.list leaves
  // them: the list still names the removed module, and the temporary of
  // the write it never finished is there (its writer long gone).
  HubHome home;
  home.publish({core(), widget()});
  ASSERT_EQ(home.nexil({"install", "meteo"}).status, 0);
  ASSERT_EQ(home.nexil({"remove", "meteo"}).status, 0);
  // Gets a process id that belongs to no running process. The child leaves through _exit so that
  // it does not flush buffers or run exit handlers copied from the test process.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, the ended child remains as a zombie and its id is still taken. The
  // wait has to come before the id is used as that of a writer that is gone.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string temp = ".hub-write-" + std::to_string(gone) + ".00000000deadbeef.tmp";
  testkit::write_file(home.shell / temp, "meteo\n");
  testkit::write_file(home.shell / "plugins.list", "meteo\n");
  // A temporary whose writer still runs is its writer's.
  const std::string live = ".hub-write-" + std::to_string(getpid()) + ".00000000cafef00d.tmp";
  // Carries the id of this test process, which runs for the whole test, so its writer counts as
  // alive.
  testkit::write_file(home.shell / live, "");

  Result r = home.nexil({"remove", "meteo"});
  // The command is refused, as meteo is already removed, but the list is mended all the same. The
  // repair does not depend on the request succeeding.
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "nexil hub: meteo was not installed from the hub; nexil leaves your own items alone\n");
  EXPECT_EQ(home.pluginsList(), "");
  // Of the two temporaries only the one with the ended writer is cleared away.
  EXPECT_EQ(shellTemporaries(home), V{live});

  // The same through another command that takes the lock.
  testkit::write_file(home.shell / "plugins.list", "meteo\n");
  // clock-face is a widget and adds no line of its own, so an empty list afterwards means that the
  // stale line was dropped.
  ASSERT_EQ(home.nexil({"install", "clock-face"}).status, 0);
  EXPECT_EQ(home.pluginsList(), "");
}

TEST(HubInstallTogether, TwoInstallsStartedTogetherBothLand) {
  HubHome home;
  home.publish({widget(), theme(), core(), panel()});
  // Both installs go into the background before either is waited for, so they can overlap. Each
  // writes stdout and stderr to its own file, and `wait` with a process id returns that process's
  // status, which is echoed in a fixed order whichever ends first.
  const std::string script =
      "\"$1\" hub install clock-face night-owl > \"$2/a\" 2>&1 & a=$!\n"
      "\"$1\" hub install forecast meteo > \"$2/b\" 2>&1 & b=$!\n"
      "wait $a; echo \"a $?\"; wait $b; echo \"b $?\"\n";
  // The "sh" after the script becomes $0, so the nexil path is $1 and the folder for the two logs
  // is $2.
  Result r = home.box.run("/bin/sh", {"-c", script, "sh", (testkit::bin_dir() / "nexil").string(), home.box.root.string()},
                          {.timeout = std::chrono::milliseconds(60000)});
  EXPECT_EQ(r.out, "a 0\nb 0\n") << testkit::read_file(home.box.root / "a") << testkit::read_file(home.box.root / "b");
  EXPECT_EQ(testkit::read_file(home.box.root / "a"), "installed clock-face 1.0.0\ninstalled night-owl 0.3.1\n");
  EXPECT_EQ(testkit::read_file(home.box.root / "b"), "installed meteo 1.0.0\ninstalled forecast 1.0.0\n");
  // All four ids must be there: if one install had written its registry over the other's, two of
  // them would be missing.
  EXPECT_EQ(home.installedIds(), (V{"clock-face", "forecast", "meteo", "night-owl"}));
  EXPECT_EQ(home.registry().size(), 4u);
  EXPECT_EQ(home.pluginsList(), "forecast\nmeteo\n");
}

TEST(HubBundledCatalogue, ItsPackagesAreItsItemFoldersAndInstall) {
  // The demo's catalogue and its next release (next/index.json, which the
  // demo copies over index.json; items that changed have their folders in
  // next/items): each package is what pack.py makes of its folder now, so
  // a folder edited without packing again shows here.
  const fs::path bundled = testkit::fixture("hub");
  HubHome home;
  // The next release is checked with the same steps as the current one, and its packages are
  // looked up from the same bundled root.
  for (const fs::path& release : {bundled, bundled / "next"}) {
    const json index = json::parse(testkit::read_file(release / "index.json"));
    for (const json& item : index["items"]) {
      // A catalogue item may have no package, and then there is nothing to pack or compare.
      if (!item.contains("package")) continue;
      const std::string id = item["id"];
      // For the next release an item's folder under next/items wins, and one that is not there
      // falls back to the current items. For the current release both choices are the same folder.
      const fs::path folder = fs::exists(release / "items" / id) ? release / "items" / id : bundled / "items" / id;
      Result packed = testkit::run_process(testkit::kPython,
                                           {"python3", (bundled / "pack.py").string(), folder.string(),
                                            (home.box.root / (id + ".tar.gz")).string()},
                                           {{"PATH", "/usr/bin:/bin"}}, {});
      EXPECT_EQ(packed.status, 0) << packed.err;
      // pack.py prints the checksum of what it packed, which has to match the index. The bytes are
      // compared as well below, because the index could be right while the stored archive is not.
      EXPECT_EQ(packed.out, item["sha256"].get<std::string>() + "\n") << id;
      EXPECT_EQ(testkit::read_file(home.box.root / (id + ".tar.gz")),
                testkit::read_file(bundled / item["package"].get<std::string>()))
          << id;
    }
  }
  const fs::path catalogue = home.box.root / "garden";
  // Works on a copy because index.json is overwritten further down, which must not touch the
  // fixture itself.
  fs::copy(bundled, catalogue, fs::copy_options::recursive);
  home.box.env["NEXIL_HUB_SOURCES"] = catalogue.string();
  Result r = home.nexil({"install", "clock-face", "weather"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed clock-face 1.2.0\ninstalled weather 0.4.0\n");
  EXPECT_EQ(home.pluginsList(), "weather\n");
  fs::copy_file(bundled / "next/index.json", catalogue / "index.json", fs::copy_options::overwrite_existing);
  ASSERT_EQ(home.nexil({"sync"}).status, 0);
  r = home.nexil({"update"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No ids are given, so the single row also shows that the next release offers nothing newer for
  // clock-face.
  EXPECT_EQ(r.out, "updated weather 0.5.0\n");
  r = home.nexil({"restore-previous"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated weather 0.4.0\n");
  r = home.nexil({"remove", "weather", "clock-face"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(home.registry(), json::object());
}

}  // namespace

namespace {

TEST(HubInstallColours, APluginsTargetsAreAppliedThroughTheAccelerator) {
  HubHome home;
  Package themed = plugin("glow", "component", "1.0.0");
  themed.files["colors/targets/kitty.json"] = "{}";
  themed.files["colors/targets/foot.json"] = "{}";
  Package failing = plugin("dim", "component", "1.0.0");
  failing.files["colors/targets/gtk.json"] = "{}";
  home.publish({themed, failing});
  // The fake stands in for the accelerator through NEXIL_ACCEL. It answers every call with the
  // capability line until told otherwise, which lets the probe succeed and the install go on to
  // the real call.
  auto accel = home.box.fake("nexil-accel");
  accel.answer({.out = "apply-targets-native-v1\n"});
  home.box.env["NEXIL_ACCEL"] = accel.path().string();

  Result r = home.nexil({"install", "glow"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto calls = accel.calls();
  // One call asks for the capability and one applies the targets. The ASSERT guards the two
  // lookups below.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{accel.path().string(), "apply-targets-native", "--capability"}));
  // The targets are passed as file names without their extension and in name order: foot comes
  // before kitty although kitty was added first.
  EXPECT_EQ(calls[1].argv, (V{accel.path().string(), "apply-targets-native",
                              (home.shell / "scripts/colors").string(), "foot", "kitty"}));

  // A failing dispatcher: both its streams in the one warning; the
  // install stands.
  accel.answer_call(4, {.exit_code = 3, .out = "applying gtk\n", .err = "gtk: broken theme\n"});
  // Installing glow used calls 1 and 2, so the probe for dim is call 3, answered as before, and
  // call 4 is the one that applies its colours and fails.
  r = home.nexil({"install", "dim"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning gives the exit status, then stdout, then stderr, each with its own line end. It is
  // a warning only: the command has already been asserted to end with status 0.
  EXPECT_EQ(r.err, "nexil hub: couldn't apply dim's colours: exit status 3 applying gtk\ngtk: broken theme\n");
  EXPECT_TRUE(fs::is_symlink(home.shellLink("dim")));
}

}  // namespace
