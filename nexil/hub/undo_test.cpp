/*
 * Drives Env::UndoPrevious through real installs and updates in the fixture's own directories. A
 * test publishes releases, installs them, publishes newer ones and updates, because the update is
 * what writes the record and keeps the copies that an undo needs. Successful undos are checked by
 * the installed versions, and the main case also by rows, links and registry token. Refused ones
 * must give an error code and message and leave liveState(), a text snapshot taken just before,
 * unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nexil/hub/digest.h"
#include "nexil/hub/crash_testing.h"
#include "nexil/hub/hub_testing.h"
#include "nexil/hub/install.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/sources.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

// Adds to the hub fixture a two-item update ready to be undone, and a snapshot that turns the live
// files into one comparable string.
class UndoTest : public HubFixture {
 protected:
  // geo and weather at 1.0.0, then both updated to 1.1.0.
  void updateBoth() {
    publish("geo", "component", "1.0.0");
    publish("weather", "widget", "1.0.0");
    ASSERT_FALSE(env.Install({"geo", "weather"}).error);
    publish("geo", "component", "1.1.0");
    publish("weather", "widget", "1.1.0");
    // The empty list takes in both items, so they share one record of the previous update and are
    // undone together.
    Changes updated = env.Update({});
    ASSERT_FALSE(updated.error) << error(updated);
    ASSERT_EQ(installedCopy("geo"), "1.1.0");
  }

  // Everything an undo could touch: the packages, the links, the registry
  // and the record of the previous update.
  std::string liveState() const {
    std::string out;
    // The walk includes hidden names, so a staging directory left under one of these roots changes
    // the snapshot as well.
    for (const fs::path& p : {fs::path(env.Plugins), fs::path(env.ConfigHome), fs::path(env.Shell) / "modules"}) {
      auto d = treeDigestOrLinks(p);
      out += p.string() + "=" + d + "\n";
    }
    for (const char* f : {"installed.json", "previous-update.json"}) {
      fs::path path = fs::path(env.State) / f;
      // A missing file is written as "-", so creating or deleting one shows up just as an edit
      // does.
      out += std::string(f) + "=" + (present(path) ? testkit::read_file(path) : "-") + "\n";
    }
    return out;
  }

  // Links are not package content, so they are listed by their text.
  static std::string treeDigestOrLinks(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return "-";
    // By default this iterator lists a link to a directory without entering it, so a linked
    // package is not walked a second time through its link.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      out += fs::relative(p, dir).string();
      // Uses symlink_status, which looks at the link itself; status would follow it and report the
      // package behind it.
      if (fs::is_symlink(fs::symlink_status(p))) {
        out += " -> " + fs::read_symlink(p).string();
      } else if (fs::is_regular_file(fs::symlink_status(p))) {
        out += " " + packageDigest(testkit::read_file(p));
      }
      // A directory adds its bare path, so even an empty one left behind is noticed.
      out += ";";
    }
    return out;
  }
};

TEST_F(UndoTest, PutsBackEveryItemOfTheUpdateInOneBatchAndOnlyOnce) {
  updateBoth();
  const std::string record = testkit::read_file(fs::path(env.State) / "previous-update.json");

  Changes undone = env.UndoPrevious();
  ASSERT_FALSE(undone.error) << error(undone);
  const std::vector<ResultRow> want = {
      {.id = "geo", .kind = "component", .version = "1.0.0", .changed = true, .from = "1.1.0", .path = target("geo")},
      {.id = "weather", .kind = "widget", .version = "1.0.0", .changed = true, .from = "1.1.0",
       .path = target("weather")},
  };
  EXPECT_EQ(undone.rows, want);
  EXPECT_EQ(installedCopy("geo"), "1.0.0");
  EXPECT_EQ(installedCopy("weather"), "1.0.0");
  EXPECT_EQ(records().at("geo").Version, "1.0.0");
  // The undo rewrites the registry, so the token held in memory has to be renewed to agree with
  // the file.
  EXPECT_EQ(env.RegistryToken, *env.registryToken());
  EXPECT_EQ(fs::read_symlink(link("geo")), target("geo"));
  // The record and its copies stay; the undo's own directories are gone.
  EXPECT_EQ(testkit::read_file(fs::path(env.State) / "previous-update.json"), record);
  auto previous = env.previous();
  ASSERT_TRUE(previous);
  for (const auto& entry : previous->entries) EXPECT_TRUE(present(fs::path(entry.change.temp) / "old"));
  // The undo stages beside each target, so a leftover directory of its own would raise this count
  // above the one kept copy.
  EXPECT_EQ(privateNames(env.Plugins).size(), 1u);
  EXPECT_FALSE(present(env.batchPath()));

  const std::string before = liveState();
  // The record still names 1.1.0 as the result of the update, but 1.0.0 is now installed, so the
  // check against the live registry refuses with code 3.
  Changes again = env.UndoPrevious();
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->Code, 3);
  EXPECT_EQ(again.error->Msg, "previous Hub update is no longer the installed generation; preserved");
  EXPECT_TRUE(again.rows.empty());
  EXPECT_EQ(liveState(), before);
}

// Install, update and undo, each killed once its first package is staged
// (no journal names it yet) and run again: the private directory the
// killed run left is gone, and only the copies on record stay.
TEST_F(UndoTest, AChangeKilledWhileStagingLeavesNothingAndRunsAgain) {
  // The cases share one environment and must run in this order: the update needs the installed
  // 1.0.0, and the undo needs the record which that update leaves.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<Changes()> run;
    std::string version;
  } cases[] = {
      {"install", [&] { publish("geo", "component", "1.0.0"); }, [&] { return env.Install({"geo"}); }, "1.0.0"},
      {"update", [&] { publish("geo", "component", "1.1.0"); }, [&] { return env.Update({"geo"}); }, "1.1.0"},
      {"undo", [] {}, [&] { return env.UndoPrevious(); }, "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_TRUE(killedAt("hub_staged:1", [&] { (void)c.run(); }));
    ASSERT_FALSE(privateNames(env.Plugins).empty());
    Changes done = c.run();
    ASSERT_FALSE(done.error) << error(done);
    EXPECT_EQ(installedCopy("geo"), c.version);
    std::vector<std::string> onRecord;
    // After the install there is no record yet, so the expected list stays empty and no private
    // directory may remain. After the other two it holds the kept copy of geo.
    if (auto previous = env.previous()) {
      for (const auto& entry : previous->entries) onRecord.push_back(fs::path(entry.change.temp).filename().string());
    }
    EXPECT_EQ(privateNames(env.Plugins), onRecord);
  }
}

// Declared early because Refusal takes it by reference, while its own base class needs Refusal
// complete.
class UndoRefusal;

struct Refusal {
  std::string name;
  std::function<void(UndoRefusal&)> spoil;
  int code;
  std::string message;
};

// The using lines make inherited members public, since the lambdas in the case list are not
// members of the fixture.
class UndoRefusal : public UndoTest, public ::testing::WithParamInterface<Refusal> {
 public:
  // For the cases' set-up.
  using UndoTest::env;
  using UndoTest::pulled;
  using UndoTest::records;
  using UndoTest::writeIndex;
};

TEST_P(UndoRefusal, RefusesBeforeAnyFileIsTouched) {
  updateBoth();
  // Spoiling comes before the snapshot, so the damage is part of it and any difference afterwards
  // is the undo's own.
  GetParam().spoil(*this);
  const std::string before = liveState();
  Changes undone = env.UndoPrevious();
  ASSERT_TRUE(undone.error);
  EXPECT_EQ(undone.error->Code, GetParam().code);
  EXPECT_EQ(undone.error->Msg, GetParam().message);
  EXPECT_TRUE(undone.rows.empty());
  EXPECT_EQ(liveState(), before);
  EXPECT_EQ(installedCopy("geo"), "1.1.0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoRefusal,
    ::testing::Values(
        Refusal{"another_base", [](UndoRefusal& t) { t.env.Version = "2.1.0"; }, 4,
                "previous Hub update belongs to nexil 2.0.0; use the base snapshot instead"},
        Refusal{"damaged_copy",
                [](UndoRefusal& t) {
                  // The last entry is weather and the first is geo, which is why this message and
                  // the next name different items.
                  auto previous = t.env.previous();
                  ASSERT_TRUE(previous);
                  testkit::write_file(fs::path(previous->entries.back().change.temp) / "old/main.qml", "edited");
                },
                6, "previous copy of weather is missing or damaged"},
        Refusal{"missing_copy",
                [](UndoRefusal& t) {
                  auto previous = t.env.previous();
                  ASSERT_TRUE(previous);
                  fs::remove_all(fs::path(previous->entries.front().change.temp) / "old");
                },
                6, "previous copy of geo is missing or damaged"},
        Refusal{"withdrawn_release",
                [](UndoRefusal& t) {
                  // Lists 1.0.0, the version to go back to, and not the installed 1.1.0: the undo
                  // judges the release it would restore.
                  t.pulled = {{{"id", "weather"}, {"versions", {"0.9.0", "1.0.0"}}, {"reason", "crashes the shell"}}};
                  t.writeIndex();
                  (void)t.env.Catalogue(0);  // the cache the undo reads
                },
                8, "weather 1.0.0 was withdrawn: crashes the shell"},
        Refusal{"withdrawn_for_good",
                [](UndoRefusal& t) {
                  // With no versions given, the withdrawal covers each release of the item, 1.0.0
                  // included.
                  t.pulled = {{{"id", "geo"}, {"reason", "gone"}}};
                  t.writeIndex();
                  (void)t.env.Catalogue(0);
                },
                8, "geo 1.0.0 was withdrawn: gone"},
        Refusal{"edited_registry",
                [](UndoRefusal& t) {
                  // The version stays at 1.1.0; a changed name alone is enough for the record to
                  // count as no longer the same.
                  auto records = t.records();
                  records.at("weather").Name = "Renamed";
                  ASSERT_TRUE(t.env.saveRecords(records));
                },
                3, "previous Hub update is no longer the installed generation; preserved"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(UndoTest, PreviousReleaseNeedsItsDependenciesInTheShell) {
  publish("geo", "component", "1.0.0");
  publish("weather", "component", "1.0.0", {{"requires", {"geo"}}});
  ASSERT_FALSE(env.Install({"geo", "weather"}).error);
  // Drops the requirement on geo, so geo can be removed while 1.0.0, the release to go back to,
  // still needs it.
  publish("weather", "component", "1.1.0");
  ASSERT_FALSE(env.Update({"weather"}).error);
  Changes removed = env.Remove({"geo"});
  ASSERT_FALSE(removed.error) << error(removed);

  const std::string before = liveState();
  Changes undone = env.UndoPrevious();
  ASSERT_TRUE(undone.error);
  EXPECT_EQ(undone.error->Code, 6);
  EXPECT_EQ(undone.error->Msg, "previous weather needs missing dependency geo");
  EXPECT_EQ(liveState(), before);

  // With geo back the older weather comes back too.
  ASSERT_FALSE(env.Install({"geo"}).error);
  // Works from the same record: the refused undo, the removal and the new install have all left it
  // usable.
  undone = env.UndoPrevious();
  ASSERT_FALSE(undone.error) << error(undone);
  EXPECT_EQ(installedCopy("weather"), "1.0.0");
}

TEST_F(UndoTest, ThemeComesBackAsItsOneFile) {
  publish("dusk", "theme", "1.0.0");
  ASSERT_FALSE(env.Install({"dusk"}).error);
  publish("dusk", "theme", "1.1.0");
  ASSERT_FALSE(env.Update({}).error);
  Changes undone = env.UndoPrevious();
  ASSERT_FALSE(undone.error) << error(undone);
  EXPECT_EQ(installedCopy("dusk"), "1.0.0");
  // A theme's target is the file itself, so the undo must not put a directory in its place.
  EXPECT_TRUE(fs::is_regular_file(target("dusk")));
}

TEST_F(UndoTest, NothingToUndoIsTheRecordsOwnFailure) {
  // No update has run, so reading the record fails, and that error is passed on unchanged with its
  // own code 1.
  Changes undone = env.UndoPrevious();
  ASSERT_TRUE(undone.error);
  EXPECT_EQ(undone.error->Code, 1);
  EXPECT_NE(undone.error->Msg.find("previous-update.json"), std::string::npos) << undone.error->Msg;
}

}  // namespace
}  // namespace nexil::hub
