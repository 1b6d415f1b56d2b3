#include "nexil/cmd/dev_audit.h"

#include <gtest/gtest.h>

#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A list like the shell's: every kind of id the routes and the settings
// rule name, one unsafe destination and one without an id.
std::vector<AuditDestination> shellList() {
  std::vector<AuditDestination> list;
  for (const char* id : {"sidebar-left/anime", "sidebar-left/anime-schedule", "sidebar-right/weather",
                         "sidebar-right/weather/hourly", "sidebar-right/weatherish", "dashboard", "dashboard/top",
                         "settings/quick-settings", "settings/ai", "settings/general", "sidebar-left/ai", "nexil",
                         "nexil-extra", "ferrow/start", "sidebar-right/todo"}) {
    list.push_back({id, "vl", true, 0});
  }
  list.push_back({"sidebar-left/news", "vl", false, 0});
  list.push_back({"", "vl", true, 0});
  return list;
}

TEST(AuditScope, ChangedPathsSelectByTheFirstMatchingRouteAndTheSettingsRule) {
  struct Case {
    V changed;
    V want;
  } cases[] = {
      // Row 9 alone, never also row 10.
      {{"modules/vl/sidebarLeft/AnimeScheduleView.qml"}, {"sidebar-left/anime-schedule"}},
      {{"modules/vl/sidebarLeft/AnimeView.qml"}, {"sidebar-left/anime"}},
      // The route's prefixes and ids below them, not ids that only begin alike.
      {{"services/Weather.qml"}, {"dashboard", "dashboard/top", "sidebar-right/weather", "sidebar-right/weather/hourly"}},
      {{"services/Todo.qml"}, {"dashboard", "dashboard/top", "sidebar-right/todo"}},
      // Both settings forms, punctuation and case ignored; a bare Config.qml
      // selects no settings page.
      {{"modules/vl/settings/QuickSettingsConfig.qml"}, {"settings/quick-settings"}},
      {{"modules/ferrow/settings/pages/WGeneralPage.qml"}, {"settings/general"}},
      {{"modules/vl/settings/Config.qml"}, {}},
      {{"modules/ferrow/settings/pages/WPage.qml"}, {}},
      // A settings file can also be routed: row 2 for the AI chat.
      {{"modules/vl/sidebarLeft/aiChat/AiConfig.qml"}, {"settings/ai", "sidebar-left/ai"}},
      {{"modules/vl/settings/AiConfig.qml"}, {"settings/ai"}},
      // A linked module's files arrive prefixed, and route like any other.
      {{"modules/nexil/Panel.qml"}, {"nexil"}},
      {{"modules/ferrow/startMenu/Menu.qml", "modules/ferrow/startMenu/plugin.json"}, {"ferrow/start"}},
      {{"modules/nexil/plugin.json"}, {}},
      // The unsafe destination is never selected by a route.
      {{"modules/vl/sidebarLeft/NewsFeed.qml"}, {}},
      // Patterns are whole-path: no match in the middle of a path.
      {{"x/services/Weather.qml", "services/Weather.qml.orig", "README.md"}, {}},
  };
  for (const auto& c : cases) {
    auto got = auditScope(shellList(), c.changed, {}, false);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.changed);
  }
}

TEST(AuditScope, NamedDestinationsWinOverAllAndMustBeSafe) {
  struct Case {
    V named;
    bool all;
    V want;
    std::string error;
  } cases[] = {
      {{}, true, {"dashboard", "dashboard/top", "ferrow/start", "nexil", "nexil-extra", "settings/ai",
                  "settings/general", "settings/quick-settings", "sidebar-left/ai", "sidebar-left/anime",
                  "sidebar-left/anime-schedule", "sidebar-right/todo", "sidebar-right/weather",
                  "sidebar-right/weather/hourly", "sidebar-right/weatherish"}, ""},
      {{"nexil", "dashboard", "nexil"}, true, {"dashboard", "nexil"}, ""},
      {{"-dashboard"}, false, {}, "Unknown or unsafe development destination: -dashboard"},
      {{"dashboard", "sidebar-left/news", "nope"}, false, {}, "Unknown or unsafe development destination: sidebar-left/news"},
      {{""}, false, {}, "Unknown or unsafe development destination: "},
  };
  for (const auto& c : cases) {
    // Changed paths play no part once names are given.
    auto got = auditScope(shellList(), {"services/Todo.qml"}, c.named, c.all);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want) << testing::PrintToString(c.named);
    } else {
      ASSERT_FALSE(got) << testing::PrintToString(c.named);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(AuditRoutes, FortyTwoRowsThatAllCompile) {
  const auto& routes = auditRoutes();
  ASSERT_EQ(routes.size(), 42u);
  for (const auto& r : routes) {
    EXPECT_TRUE(r.path->ok()) << r.path->pattern();
    EXPECT_FALSE(r.prefixes.empty()) << r.path->pattern();
  }
  EXPECT_EQ(routes.front().path->pattern(), "^modules/nexil/.*$");
  EXPECT_EQ(routes.back().prefixes, (V{"sidebar-right/todo", "dashboard"}));
}

TEST(DecodeDestinations, MemberNamesIgnoreCaseAndWrongTypesFailTheReply) {
  auto list = decodeDestinations(
      R"([{"id":"a","FAMILY":"vl","safe":true,"settlems":20,"extra":[1]},)"
      R"( null, {"Id":"x","ID":"b","Safe":null,"SettleMs":-5}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "a");
  EXPECT_EQ((*list)[0].Family, "vl");
  EXPECT_TRUE((*list)[0].Safe);
  EXPECT_EQ((*list)[0].SettleMs, 20);
  EXPECT_EQ((*list)[1].ID, "");
  EXPECT_EQ((*list)[2].ID, "b");
  EXPECT_FALSE((*list)[2].Safe);
  EXPECT_EQ((*list)[2].SettleMs, -5);
  EXPECT_TRUE(decodeDestinations("[]"));
  for (const char* bad : {"null", "{}", "", "[1]", R"([{"safe":"yes"}])", R"([{"settleMs":1.5}])",
                          R"([{"id":3}])", "[", R"([{"settleMs":99999999999999999999}])"}) {
    EXPECT_FALSE(decodeDestinations(bad)) << bad;
  }
}

class AuditChanges : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [k, v] : testkit::GitRepos::env()) env_.set(k.c_str(), v->c_str());
  }
  testkit::ScopedEnv env_;
  testkit::Sandbox box_;
  testkit::GitRepos repos_{box_};
};

TEST_F(AuditChanges, TheRootThenEachLinkedModulePrefixedIgnoredFilesLeftOut) {
  fs::path shell = repos_.clone("shell");
  fs::path module = repos_.clone("module-src");
  testkit::write_file(shell / ".gitignore", "*.log\n");
  testkit::write_file(shell / "services/Weather.qml", "a");
  repos_.commit(shell, "tracked");
  testkit::write_file(shell / "services/Weather.qml", "b");  // changed
  testkit::write_file(shell / "new.qml", "");                // untracked
  testkit::write_file(shell / "noise.log", "");              // ignored
  testkit::write_file(module / "Panel.qml", "");
  testkit::write_file(module / "file-1", "changed\n");
  fs::create_directories(shell / "modules/plain");
  testkit::write_file(shell / "modules/plain/Untracked.qml", "");
  fs::create_symlink(module, shell / "modules/zz-linked");
  fs::create_symlink(box_.root / "missing", shell / "modules/broken");

  V got = auditChanges(prebuilt::Context(), shell.string());
  // The link itself is untracked in the root; the folder's own files are
  // listed by the root's git, the linked one's through its link.
  EXPECT_EQ(got, (V{"services/Weather.qml", "modules/broken", "modules/plain/Untracked.qml", "modules/zz-linked",
                    "new.qml", "modules/zz-linked/file-1", "modules/zz-linked/Panel.qml"}));

  // A cancelled run asks nothing.
  prebuilt::Context cancelled;
  cancelled.cancel();
  EXPECT_TRUE(auditChanges(cancelled, shell.string()).empty());
  // Outside a checkout nothing is found.
  EXPECT_TRUE(auditChanges(prebuilt::Context(), (box_.root / "none").string()).empty());
}

}  // namespace
}  // namespace nexil::cmd
