/*
 * Checks how the update decides which plugins must come along, against real folders, links and
 * files in a sandbox. One group hands made-up catalogue items and source rows straight to
 * requiredPlugins and compares the ids or the exact error text. The other writes settings and
 * module manifests to disk and reads them back through Env::wornPlugins. Most tests run a table of
 * cases over one shared sandbox, so what one case leaves on disk is there for the next.
 */
#include "nexil/hub/installer_plugins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;
using Worn = std::set<std::string>;

// The defaults make an item that passes the id and `provides` checks, so a case states just what
// differs. update() overwrites keys and does not remove them: {"provides", nullptr} leaves the key
// in place with a null value.
Item plugin(const std::string& id, const std::string& kind, Item more = Item::object()) {
  Item item = {{"id", id}, {"kind", kind}, {"provides", "modules/" + id}, {"source", "https://hub.example/index.json"}};
  item.update(more);
  return item;
}

// No error and a count above zero, so such a row makes the source list usable.
Source healthy(const std::string& source = "https://hub.example/index.json") {
  return Source{.source = source, .count = 3};
}

class RequiredPluginsTest : public testing::Test {
 protected:
  // The single healthy source keeps the source checks out of the way, so the outcome depends on
  // the items, the worn set and the folders alone.
  Result<Ids> required(const std::vector<Item>& items, const Worn& worn = {}) const {
    return requiredPlugins(items, {healthy()}, worn, runtime_.string(), tree_.string());
  }
  void folder(const fs::path& path) const { fs::create_directories(path); }
  // The target need not exist, which is how the tests make dangling links.
  void link(const fs::path& path, const fs::path& to) const {
    fs::create_directories(path.parent_path());
    fs::create_symlink(to, path);
  }

  // Must stay above the two paths: members are initialised in the order they are declared, and
  // both paths are built from box_.root.
  testkit::Sandbox box_;
  fs::path runtime_ = box_.root / "runtime";
  fs::path tree_ = box_.root / "tree";
};

// Each case passes a single item, so the answer is either its id or an empty list. The folders are
// made once, since requiredPlugins just looks at them and changes nothing.
TEST_F(RequiredPluginsTest, WhatTheNewTreeLacksAndTheUserReliesOn) {
  folder(tree_ / "modules/shipped");
  folder(box_.root / "elsewhere/resolved");
  // The tree is checked with stat, which follows links: "resolved" counts as present, while
  // "dangling" below counts as lacking.
  link(tree_ / "modules/resolved", box_.root / "elsewhere/resolved");
  link(tree_ / "modules/dangling", box_.root / "nowhere");
  // The old runtime is checked with lstat and has to show a real directory, so "moved" is carried
  // over although nobody installed it, and "userlink" is not.
  folder(runtime_ / "modules/moved");
  link(runtime_ / "modules/userlink", box_.root / "elsewhere/resolved");

  struct Case {
    std::string name;
    Item item;
    bool listed;
  };
  // Any non-empty text under "installed" makes an item wanted. The case with "" shows that an
  // empty one does not.
  const Item installed = {{"installed", "1.0.0"}};
  for (const Case& c : std::vector<Case>{
           {"a family nobody installed or wears", plugin("fam", "family"), true},
           {"an installed component", plugin("comp", "component", installed), true},
           {"an installed design", plugin("des", "design", installed), true},
           {"a worn component", plugin("worn", "component"), true},
           {"a component the user has not", plugin("other", "component"), false},
           {"installed, but the tree has the folder", plugin("shipped", "component", installed), false},
           {"a family the tree has by a link that resolves", plugin("resolved", "family"), false},
           {"installed, the tree's link dangles", plugin("dangling", "component", installed), true},
           {"a real folder of the old runtime", plugin("moved", "component"), true},
           {"only a link in the old runtime", plugin("userlink", "component"), false},
           {"a link in the old runtime, installed", plugin("userlink", "component", installed), true},
           {"not a plugin kind", plugin("wid", "widget", installed), false},
           {"provides elsewhere", plugin("fam", "family", {{"provides", "modules/other"}}), false},
           {"provides missing", plugin("fam", "family", {{"provides", nullptr}}), false},
           {"an id no module can have", plugin("Fam_1", "family"), false},
           {"an empty installed text", plugin("comp", "component", {{"installed", ""}}), false},
       }) {
    // The worn set is the same for all cases and holds just the id "worn", so it affects the one
    // item of that name.
    auto got = required({c.item}, {"worn"});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Msg;
    EXPECT_EQ(*got, c.listed ? Ids{c.item["id"].get<std::string>()} : Ids{}) << c.name;
  }
}

// The ids are wanted for different reasons: family, worn and installed. "alpha" comes twice with
// "mid" between, so removing repeats without sorting first would leave both.
TEST_F(RequiredPluginsTest, SortedAndUniqueWhateverTheCatalogueOrder) {
  auto got = required({plugin("zeta", "family"), plugin("alpha", "family"), plugin("mid", "component"),
                       plugin("alpha", "family"), plugin("beta", "design", {{"installed", "2.0.0"}})},
                      {"mid"});
  ASSERT_TRUE(got) << got.error().Msg;
  EXPECT_EQ(*got, (Ids{"alpha", "beta", "mid", "zeta"}));
}

// A source error alone does not refuse the update. It takes a failed main source, or no source
// that is either free of errors or still has rows, or an empty catalogue.
TEST_F(RequiredPluginsTest, SourcesThatCannotBeTrusted) {
  const std::string main(mainSource());
  const std::string official = "The official Hub catalogue is unavailable; keeping the current runtime.";
  // With usable sources this family is listed, so a refusal in a case that passes it comes from
  // the source rows alone.
  const std::vector<Item> one = {plugin("fam", "family")};
  struct Case {
    std::string name;
    std::vector<Source> sources;
    std::vector<Item> items;
    std::string error;  // empty: fam is listed
  };
  // The first case gives the failed main source a count of 5 beside a healthy one, and it is
  // refused all the same. Two failed sources without rows have their errors joined with "; " in
  // row order.
  for (const Case& c : std::vector<Case>{
           {"the main source down, a user's source fine",
            {healthy(), Source{.source = main, .error = "offline", .count = 5}},
            one,
            official},
           {"the main source down and nothing else", {Source{.source = main, .error = "offline"}}, {}, official},
           {"healthy sources, an empty catalogue",
            {healthy(), healthy("/srv/hub")},
            {},
            "the hub catalogue came back empty"},
           {"no rows and no items", {}, {}, "the hub catalogue came back empty"},
           {"every source down",
            {Source{.source = "a", .error = "a: refused"}, Source{.source = "b", .error = "b: HTTP 500"}},
            one,
            "a: refused; b: HTTP 500"},
           {"a failed source with a cached count is usable",
            {Source{.source = "a", .error = "stale", .count = 2}},
            one,
            ""},
           {"one failed, one fine", {Source{.source = "a", .error = "down"}, healthy()}, one, ""},
           {"no rows at all", {}, one, ""},
       }) {
    // Called directly, because the fixture's required() fixes the source list to one healthy row.
    auto got = requiredPlugins(c.items, c.sources, {}, runtime_.string(), tree_.string());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Msg;
      EXPECT_EQ(*got, Ids{"fam"}) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    // 5 is the code for an unreachable or empty catalogue, the same for each refusal in this
    // table.
    EXPECT_EQ(got.error().Code, 5) << c.name;
    EXPECT_EQ(got.error().Msg, c.error) << c.name;
  }
}

// A blocker counts just for a wanted plugin, and the error lists one line for each blocked item,
// in the order of the items rather than sorted: "zed" stands before "abc".
TEST_F(RequiredPluginsTest, WantedPluginsThatCannotComeAlongBlockTheUpdate) {
  // Of this record just "reason" reaches the message; a review that is no object is worded as
  // "unknown".
  const Item review = {{"reason", "expanded"}, {"permissions", {"network"}}, {"token", std::string(64, 'a')}};
  const std::string head = "Hub items require review or a reachable source before updating:\n";
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::string lines;  // empty: no blocker
  };
  // Two cases differ in little: a held component that is installed keeps its copy and does not
  // block, while a held one that is merely worn has no copy to keep and does. The "other" design
  // carries two blockers, but it is neither installed, worn nor a family.
  for (const Case& c : std::vector<Case>{
           {"an orphan",
            {plugin("gone", "component", {{"installed", "1.0.0"}, {"orphan", true}})},
            "  gone: installed source no longer lists this item [https://hub.example/index.json]"},
           {"an offline source, no source named",
            {plugin("fam", "family", {{"sourceOffline", true}, {"source", nullptr}})},
            "  fam: source could not be refreshed [unknown source]"},
           {"a held design",
            {plugin("des", "design", {{"installed", "1.0.0"}, {"reachReview", review}})},
            "  des: permission review required (expanded) [https://hub.example/index.json]"},
           {"a held worn component not installed",
            {plugin("worn", "component", {{"reachReview", review}})},
            "  worn: permission review required (expanded) [https://hub.example/index.json]"},
           {"a review that is no record",
            {plugin("fam", "family", {{"reachReview", "held"}})},
            "  fam: permission review required (unknown) [https://hub.example/index.json]"},
           {"orphan before review",
            {plugin("des", "design", {{"installed", "1.0.0"}, {"orphan", true}, {"reachReview", review}})},
            "  des: installed source no longer lists this item [https://hub.example/index.json]"},
           {"every blocker in item order",
            {plugin("zed", "family", {{"sourceOffline", true}}), plugin("abc", "family", {{"orphan", true}})},
            "  zed: source could not be refreshed [https://hub.example/index.json]\n"
            "  abc: installed source no longer lists this item [https://hub.example/index.json]"},
           {"a held installed component keeps its copy",
            {plugin("comp", "component", {{"installed", "1.0.0"}, {"reachReview", review}})},
            ""},
           {"a held plugin nobody wants", {plugin("other", "design", {{"reachReview", review}, {"orphan", true}})}, ""},
           {"held but already in the tree",
            {plugin("intree", "design", {{"installed", "1.0.0"}, {"reachReview", review}})},
            "  intree: permission review required (expanded) [https://hub.example/index.json]"},
       }) {
    // Gives the last case a folder in the new tree, to show that blockers are gathered before the
    // tree is looked at. Making it again each round does no harm, as create_directories accepts an
    // existing folder.
    folder(tree_ / "modules/intree");
    auto got = required(c.items, {"worn"});
    if (c.lines.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Msg;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Code, 9) << c.name;
    // The whole text is compared, so the indent, the order of the lines and the source in brackets
    // are all fixed by this test.
    EXPECT_EQ(got.error().Msg, head + c.lines) << c.name;
  }
}

// stat fails with ENOTDIR here, which is not ENOENT, so it must not be read as "the tree lacks
// this module".
TEST_F(RequiredPluginsTest, AFileSystemFailureOtherThanAbsenceIsReturned) {
  // modules is a file: every path under it fails as "not a directory".
  testkit::write_file(tree_ / "modules", "");
  auto got = required({plugin("fam", "family")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Code, 1);
  EXPECT_EQ(got.error().Msg, "stat " + (tree_ / "modules/fam").string() + ": not a directory");
}

class WornPluginsTest : public testing::Test {
 protected:
  // ConfigHome is the one field of Env set here, and it points into the sandbox, so the settings
  // of the person running the tests are not read.
  WornPluginsTest() { env_.ConfigHome = box_.config.string(); }
  void module(const std::string& name, const std::string& manifest) const {
    testkit::write_file(runtime_ / "modules" / name / "plugin.json", manifest);
  }
  void settings(const std::string& folder, const std::string& text) const {
    testkit::write_file(box_.config / folder / "config.json", text);
  }
  Result<Worn> worn() const { return env_.wornPlugins(runtime_.string()); }

  testkit::Sandbox box_;
  Env env_;
  fs::path runtime_ = box_.root / "runtime";
};

// A path that ends early, meets a non-object or leads to something other than a non-empty string
// adds nothing and is no error. In {"bar": "clock"} the step to "plugin" fails because bar is a
// text, while 5 and ["clock"] are reached but are no strings.
TEST_F(WornPluginsTest, DottedPathsWalkedThroughTheSettings) {
  module("bar", R"({"wears": ["bar.plugin"]})");
  struct Case {
    std::string settings;
    Worn worn;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"bar": {"plugin": "clock"}})", {"clock"}},
           {R"({"bar": {"plugin": ""}})", {}},
           {R"({"bar": {"plugin": 5}})", {}},
           {R"({"bar": {"plugin": ["clock"]}})", {}},
           {R"({"bar": "clock"})", {}},
           {R"({"bar": {}})", {}},
           {R"({})", {}},
       }) {
    // Each round overwrites the same settings file, while the manifest written above stays.
    settings("nexil", c.settings);
    auto got = worn();
    ASSERT_TRUE(got) << c.settings << ": " << got.error().Msg;
    EXPECT_EQ(*got, c.worn) << c.settings;
  }
}

// Four modules' manifests give ids: bar gives clock and tray, dock gives pebble and plain, and
// linked gives plain again, which the set keeps once.
TEST_F(WornPluginsTest, EveryModuleOfTheRuntimeByItsOwnManifest) {
  settings("nexil", R"({"bar": {"left": "clock", "right": "tray"}, "dock": {"face": {"style": "pebble"}},
                        "top": "plain"})");
  // 7 and null are skipped as elements, and "bar.missing" finds no key; the good paths around them
  // still count.
  module("bar", R"({"wears": ["bar.left", 7, null, "bar.right", "bar.missing"]})");
  module("dock", R"({"wears": ["dock.face.style", "top"]})");
  // A "wears" that is a text and not a list is ignored as a whole, so it does not fail the read.
  module("notalist", R"({"wears": "bar.left"})");
  module("empty", "null");
  fs::create_directories(runtime_ / "modules/nomanifest");
  // A module linked in from elsewhere is read through its link.
  testkit::write_file(box_.root / "shared/linked/plugin.json", R"({"wears": ["top"]})");
  fs::create_symlink(box_.root / "shared/linked", runtime_ / "modules/linked");
  // lstat sees a link, so the entry is listed, but opening plugin.json beneath it gives ENOENT and
  // the module is passed over like one without a manifest.
  fs::create_symlink(box_.root / "nowhere", runtime_ / "modules/dangling");
  // Files beside the modules are no modules.
  testkit::write_file(runtime_ / "modules/plugin.json", "{");
  auto got = worn();
  ASSERT_TRUE(got) << got.error().Msg;
  EXPECT_EQ(*got, (Worn{"clock", "pebble", "plain", "tray"}));
}

// The order of the cases matters. Settings are reset each round, but modules are not: the "broken"
// module written in the sixth case is what makes the seventh fail, and the last case then removes
// the whole runtime.
TEST_F(WornPluginsTest, WhichSettingsAndWhatCannotBeRead) {
  module("bar", R"({"wears": ["bar.plugin"]})");
  const std::string legacy = (box_.config / "vivid-lattice/config.json").string();
  const std::string fresh = (box_.config / "nexil/config.json").string();
  struct Case {
    std::string name;
    std::function<void()> setup;
    // The expected errors are built without a code, since just their text is compared; the code is
    // checked apart, as 1.
    Result<Worn> want;
  };
  for (const Case& c : std::vector<Case>{
           {"the older folder's settings first", [&] { settings("vivid-lattice", R"({"bar": {"plugin": "old"}})"); },
            Worn{"old"}},
           {"the older settings not JSON, the newer fine", [&] { settings("vivid-lattice", "{"); },
            std::unexpected(Error{"cannot read plugin selections in " + legacy})},
           {"settings that are null", [&] { settings("vivid-lattice", "null"); },
            std::unexpected(Error{"cannot read plugin selections in " + legacy})},
           {"settings that are a list", [&] { settings("vivid-lattice", "[]"); },
            std::unexpected(Error{"cannot read plugin selections in " + legacy})},
           {"the newer folder when the older has none", [] {}, Worn{"new"}},
           {"no settings at all: nothing else is read",
            [&] {
              // With both settings files gone the call returns before it reads any manifest, so
              // the broken module written next does not matter yet.
              fs::remove(fresh);
              module("broken", "{");
            },
            Worn{}},
           {"a manifest that is not JSON", [&] { settings("nexil", R"({"bar": {"plugin": "new"}})"); },
            std::unexpected(
                Error{"cannot read plugin manifest " + (runtime_ / "modules/broken/plugin.json").string()})},
           {"no modules folder", [&] { fs::remove_all(runtime_); }, Worn{}},
       }) {
    // Each case starts with good newer settings and no older folder, and its setup runs afterwards
    // so that it can override either.
    settings("nexil", R"({"bar": {"plugin": "new"}})");
    fs::remove_all(box_.config / "vivid-lattice");
    c.setup();
    auto got = worn();
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Msg;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Msg, c.want.error().Msg) << c.name;
      EXPECT_EQ(got.error().Code, 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace nexil::hub
