// `nexil backup` and `nexil rollback` on a real terminal: tmux runs the
// built program over a throw-away installation, the forms are read back
// from the screen and answered with keys.
#include <gtest/gtest.h>


#include "tests/e2e/backup_fixture.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

const std::string kNewest = "20250301-140509-000000001-abc1234";
const std::string kOlder = "20250201-000000-000000000-def5678";

// Two older-layout snapshots wait in the store, so a confirmed restore ends in the recording setup
// script. A test starts the program in the pane, waits for a form's text before it sends keys,
// waits for the exit status, then checks the screen, the store or the script's record.
class BackupTmux : public testing::Test {
 protected:
  void SetUp() override {
    // Without tmux the test fails rather than being skipped, and a fatal failure here keeps its
    // body from running.
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
    install_.snapshot(kOlder, 1, "2025-02-01T00:00:00Z", "1.0.0", "def5678");
    install_.snapshot(kNewest, 1, "2025-03-01T14:05:09+01:00", "1.1.0", "abc1234");
  }
  // Ends the pane also when an ASSERT left the test early.
  void TearDown() override { stop(); }

  void start(const V& words) {
    V argv = {(testkit::bin_dir() / "nexil").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    testkit::Result r = pane_.start(argv, box_.env);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void stop() { pane_.stop(); }
  std::string screen() { return pane_.screen(); }
  std::string waitFor(const V& texts, std::chrono::milliseconds limit = 10s) { return pane_.waitFor(texts, limit); }
  // An empty optional is unequal to 0, so ASSERT_EQ(waitStatus(), 0) passes only for a real exit
  // status of 0.
  std::optional<int> waitStatus(std::chrono::milliseconds limit = 15s) { return pane_.waitStatus(limit); }
  void keys(const V& k) { ASSERT_TRUE(pane_.keys(k)); }

  testkit::Sandbox box_;
  backupfix::Install install_{box_};
  // Declared last because it is built from box_.env, to which install_ has by then added its
  // variables.
  testkit::TmuxPane pane_{box_.root / "pane", box_.env};
};

TEST_F(BackupTmux, BackupAsksWithTheCountAndEscCreatesNothing) {
  const V before = install_.listed();
  start({"backup"});
  std::string s = waitFor({"Create a new snapshot?", "2 existing snapshot(s)."});
  ASSERT_NE(s.find("2 existing snapshot(s)."), std::string::npos) << s;
  keys({"Escape"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_EQ(screen().find("Snapshot created"), std::string::npos) << screen();
  EXPECT_EQ(install_.listed(), before);
  stop();

  // "Yes" is preselected: Enter makes it.
  start({"backup"});
  waitFor({"Create a new snapshot?"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  s = waitFor({"Snapshot created: ", "Restore with: nexil rollback"});
  EXPECT_NE(s.find("Restore with: nexil rollback"), std::string::npos) << s;
  const V after = install_.listed();
  // The two from SetUp and the new one, which the listing puts first; its id must be the one shown
  // on the screen.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(s.find("Snapshot created: " + after[0]), std::string::npos) << s;
}

TEST_F(BackupTmux, SelectionListsNewestFirstAndCancelEndsQuietly) {
  start({"rollback"});
  std::string s = waitFor({"Select snapshot to restore:", "Cancel"});
  // Creation time, version, reason and commit as snapshot.json holds them; the +01:00 offset is
  // shown as written, not converted.
  const std::string newest = "2025-03-01T14:05:09+01:00 · 1.1.0 · update (abc1234)";
  const std::string older = "2025-02-01T00:00:00Z · 1.0.0 · update (def5678)";
  const auto n = s.find(newest), o = s.find(older), c = s.find("Cancel");
  ASSERT_NE(n, std::string::npos) << s;
  ASSERT_NE(o, std::string::npos) << s;
  EXPECT_LT(n, o) << s;
  EXPECT_LT(o, c) << s;
  // The rows are newest, older, Cancel, with the first one selected at the start, so two steps
  // down reach Cancel.
  keys({"Down"});
  keys({"Down"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_EQ(screen().find("Continue with rollback?"), std::string::npos) << screen();
  EXPECT_FALSE(install_.ran("installed"));
}

TEST_F(BackupTmux, ConfirmationDefaultsToNo) {
  start({"rollback"});
  waitFor({"Select snapshot to restore:"});
  keys({"Enter"});
  std::string s = waitFor({"Continue with rollback?", "Restore 1.1.0 (abc1234) — 2025-03-01T14:05:09+01:00"});
  ASSERT_NE(s.find("Restore 1.1.0 (abc1234) — 2025-03-01T14:05:09+01:00"), std::string::npos) << s;
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_FALSE(install_.ran("installed"));
  stop();

  start({"rollback"});
  waitFor({"Select snapshot to restore:"});
  keys({"Enter"});
  waitFor({"Continue with rollback?"});
  // No is selected at first, as the run above shows, so Left moves to Yes.
  keys({"Left"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  ASSERT_TRUE(install_.ran("installed"));
  EXPECT_EQ(install_.seen("installed", "NEXIL_LEGACY_ROLLBACK_SNAPSHOT"), kNewest);
}

TEST_F(BackupTmux, YesOnATerminalStillSelectsButDoesNotConfirm) {
  start({"rollback", "--yes"});
  waitFor({"Select snapshot to restore:", "Cancel"});
  // Picks the older one, so that the result differs from the newest, which --yes takes by itself
  // off a terminal.
  keys({"Down"});
  keys({"Enter"});
  ASSERT_EQ(waitStatus(), 0) << screen();
  EXPECT_NE(waitFor({"setup rollback of " + kOlder}).find("setup rollback of " + kOlder), std::string::npos)
      << screen();
  EXPECT_EQ(screen().find("Continue with rollback?"), std::string::npos) << screen();
  ASSERT_TRUE(install_.ran("installed"));
  EXPECT_EQ(install_.seen("installed", "NEXIL_LEGACY_ROLLBACK_SNAPSHOT"), kOlder);
  EXPECT_EQ(install_.seen("installed", "NEXIL_CLI_DELEGATED"), "1");
}

}  // namespace
