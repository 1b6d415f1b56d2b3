/*
 * Runs qtABI and pendingAddons against a sandbox with a fake qs, and compares the report lines as
 * text. The fixture writes a pin record, settings and one runtime generation, but makes no link,
 * so a test has to call linkTo before the own runtime is looked at. run() and pending() each build
 * a fresh checker from the same environment, which lets a test change files or variables between
 * calls.
 */
#include "nexil/doctor/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using testing_runtime::SandboxEnv;
using testing_runtime::shown;
using V = std::vector<std::string>;

// The add-on pins cover different paths: the web engine's has odd letter case and a numeric member
// that must be ignored, velmo-extra has no title and falls back to its name, and velmo-elsewhere
// has another destination and must not be listed although its setting is on.
constexpr const char* kPins = R"({
  "schema": 1,
  "parts": {
    "velmo": {"dest": "runtime", "version": "1.2.3", "sha256": "base-sum"},
    "velmo-webengine": {"DEST": "runtime", "With": "velmo", "when": "addons.webengine",
                        "title": "Qt WebEngine", "sha256": "web-sum", "size": 12},
    "velmo-extra": {"dest": "runtime", "with": "velmo", "when": "addons.extra", "sha256": "extra-sum"},
    "velmo-elsewhere": {"dest": "accel", "with": "velmo", "when": "addons.webengine", "sha256": "x"}
  }
})";

// A payload with its pins, the user's settings, and a runtime generation
// 1.2.3 whose link the tests make, point elsewhere or leave out.
class QtABICheck : public testing::Test {
 protected:
  void SetUp() override {
    // With the search path set to the sandbox's own bin directory, a qs installed on the machine
    // cannot answer for the fake one.
    scoped_.set("PATH", box_.bin.c_str());
    payload_ = box_.root / "payload";
    testkit::write_file(payload_ / "shell.qml", "");
    testkit::write_file(payload_ / "sdata/prebuilt.json", kPins);
    env_.env.RuntimeDir = payload_.string();
    generation_ = box_.data / "nexil/runtime/1.2.3";
    // The blank and the newline around the sum check that it is trimmed before it is compared with
    // the pin.
    testkit::write_file(generation_ / ".sha256", " base-sum\n");
    settings(R"({"addons": {"webengine": true}})");
  }

  void settings(const std::string& text) { testkit::write_file(box_.config / "nexil/config.json", text); }

  fs::path link() const { return box_.data / "nexil/runtime/current"; }
  // Creating a symlink fails where the name already exists, so the old link is removed first.
  void linkTo(const std::string& target) {
    fs::remove(link());
    fs::create_symlink(target, link());
  }
  // The program is put into the generation and reached through the current link, so its recorded
  // path is the link's path and not the generation's.
  testkit::FakeProgram runtimeQs() { return box_.fake_at(generation_ / "bin/qs"); }

  // These files stand in for an installed web engine. The helper process is written apart from the
  // others because it needs the executable bit.
  void webEngineFiles() {
    for (const char* f : {"qml/QtWebEngine/qmldir", "qml/QtWebChannel/qmldir", "lib/libQt6WebEngineCore.so.6",
                          "libexec/qt.conf", "resources/qtwebengine_resources.pak"})
      testkit::write_file(generation_ / f, "x");
    testkit::write_file(generation_ / "libexec/QtWebEngineProcess", "x", fs::perms(0755));
  }

  V run() {
    checker c{.e = env_.env, .out = discardWriter()};
    step s;
    qtABI(c, s);
    // The lines are kept after the step is gone so that a test can also look at their repairs,
    // which the returned text does not carry.
    lines_ = std::move(s.lines);
    return shown(lines_);
  }

  // Asks pendingAddons directly, without the integrity check or the trial start that run() goes
  // through first.
  V pending() {
    checker c{.e = env_.env, .out = discardWriter()};
    V out;
    for (const pendingAddon& a : pendingAddons(c))
      out.push_back(a.name + " " + a.title + " " + a.version + (a.repairable ? " repairable" : ""));
    return out;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  SandboxEnv env_{box_};
  fs::path payload_, generation_;
  std::vector<Line> lines_;
};

const std::string kRuns = "pass velmo 1.2.3 runs on its own Qt";

// Goes through the fallback in order: no qs gives no lines at all, a qs inside a plain directory
// named current is not picked up, and a qs on the search path is compared with the installed Qt.
TEST_F(QtABICheck, WithoutAnOwnRuntimeTheSystemQuickshellIsCompared) {
  EXPECT_EQ(run(), V{}) << "no link and no qs";

  // A plain directory is not the own runtime.
  fs::create_directories(link());
  runtimeQs();
  EXPECT_EQ(run(), V{});
  checker c{.e = env_.env, .out = discardWriter()};
  EXPECT_EQ(ownRuntime(c), "");

  auto qs = box_.fake("qs");
  EXPECT_EQ(run(), (V{"pass Quickshell/Qt ABI compatible"}));
  // The same fake now prints a mismatch on its error output, and that text has to reach the
  // failure line unchanged.
  qs.answer({.err = "QQmlApplicationEngine: built against Qt 6.8.2, running 6.9.1\n"});
  EXPECT_EQ(run(), (V{"fail Quickshell was built for another Qt version: QQmlApplicationEngine: built against Qt "
                      "6.8.2, running 6.9.1",
                      "warn Quickshell uses Qt internals and asks to be rebuilt after every Qt update. Until then it "
                      "can crash.",
                      "hint Fix: nexil doctor --fix-abi"}));
}

// A failed trial start has to end the check with a single fixable line. The add-on is still
// pending when asked for directly, so its absence from the report comes from qtABI returning
// early.
TEST_F(QtABICheck, ARuntimeThatDoesNotStartHidesItsAddons) {
  linkTo("1.2.3");
  auto qs = runtimeQs();
  qs.answer({.exit_code = 1});
  EXPECT_EQ(run(), (V{"fixable velmo 1.2.3 does not start here | velmo 1.2.3 does not start here, so the shell runs "
                      "on Quickshell; nexil update tries velmo again"}));
  ASSERT_TRUE(lines_[0].mend);
  // Exactly one call shows that the trial start is not repeated; its arguments and environment
  // show that it goes through the link and needs no display.
  ASSERT_EQ(qs.calls().size(), 1u);
  EXPECT_EQ(qs.calls()[0].argv, (V{(link() / "bin/qs").string(), "--version"}));
  EXPECT_EQ(qs.calls()[0].env.at("QT_QPA_PLATFORM"), "offscreen");
  EXPECT_FALSE(pending().empty()) << "the add-on is pending all the same";
}

TEST_F(QtABICheck, PendingAddonsByTheSettingsAndTheActiveRuntime) {
  linkTo("1.2.3");
  runtimeQs();
  // Each row changes the settings, the environment variable or the files of the generation, and
  // lists the whole report it expects. Rows that want kRuns alone are those where the add-on is
  // off, in place or not judged.
  const struct {
    const char* name;
    std::string settings;
    std::string prebuilt;  // NEXIL_PREBUILT, empty for unset
    std::string active;    // the generation's .sha256
    bool files;            // the web engine's files in place
    std::string extraSum;  // .velmo-extra.sha256, empty for none
    V want;
  } cases[] = {
      {"the pinned runtime without the engine", R"({"addons": {"webengine": true}})", "", "base-sum", false, "",
       {kRuns, "fixable Missing: Qt WebEngine | Got Qt WebEngine"}},
      {"another runtime without the engine", R"({"addons": {"webengine": true}})", "", "other-sum", false, "",
       {kRuns, "warn Qt WebEngine unavailable in active runtime; requires matching runtime 1.2.3"}},
      {"add-ons turned off", R"({"addons": {"webengine": true}})", "0", "base-sum", false, "", {kRuns}},
      {"add-ons turned on", R"({"addons": {"webengine": true}})", "1", "base-sum", false, "",
       {kRuns, "fixable Missing: Qt WebEngine | Got Qt WebEngine"}},
      {"the text true", R"({"addons": {"webengine": "true"}})", "", "base-sum", false, "", {kRuns}},
      {"a text on the way", R"({"addons": "webengine"})", "", "base-sum", false, "", {kRuns}},
      {"undecodable settings", "{", "", "base-sum", false, "", {kRuns}},
      {"the engine in place", R"({"addons": {"webengine": true}})", "", "base-sum", true, "", {kRuns}},
      {"another add-on with another sum", R"({"addons": {"extra": true}})", "", "base-sum", false, "old",
       {kRuns, "fixable Missing: velmo-extra | Got velmo-extra"}},
      {"another add-on in place", R"({"addons": {"extra": true}})", "", "base-sum", false, "extra-sum", {kRuns}},
      {"another add-on on another runtime", R"({"addons": {"extra": true}})", "", "other-sum", false, "", {kRuns}},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    if (c.prebuilt.empty()) {
      env_.vars.erase("NEXIL_PREBUILT");
    } else {
      env_.vars["NEXIL_PREBUILT"] = c.prebuilt;
    }
    testkit::write_file(generation_ / ".sha256", c.active + "\n");
    // The rows share one generation directory, so files and sums left by an earlier row are
    // cleared before the current row writes its own.
    fs::remove_all(generation_ / "qml");
    if (c.files) webEngineFiles();
    fs::remove(generation_ / ".velmo-extra.sha256");
    fs::remove(generation_ / ".velmo-webengine.sha256");
    // On the pinned base the engine's files alone are not enough; its recorded sum has to match
    // the pin too, so both are written together.
    if (c.files) testkit::write_file(generation_ / ".velmo-webengine.sha256", "web-sum");
    if (!c.extraSum.empty()) testkit::write_file(generation_ / ".velmo-extra.sha256", c.extraSum);
    EXPECT_EQ(run(), c.want) << c.name;
  }

  // Both pending, sorted by name; the web engine gets its own repair.
  settings(R"({"addons": {"webengine": true, "extra": true}})");
  testkit::write_file(generation_ / ".sha256", "base-sum");
  EXPECT_EQ(pending(), (V{"velmo-extra velmo-extra 1.2.3 repairable", "velmo-webengine Qt WebEngine 1.2.3 repairable"}));
  run();
  // One pass line and two add-on lines, with the web engine last because its name sorts after
  // velmo-extra.
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_TRUE(lines_[2].mend);
}

TEST_F(QtABICheck, PinsThatDoNotDecodeLeaveNothingPending) {
  linkTo("1.2.3");
  runtimeQs();
  // A number where text belongs, an array where the parts object belongs and text that is no JSON
  // each discard the record as a whole, so the wanted web engine is not reported.
  for (const char* pins : {R"({"parts": {"velmo-webengine": {"with": "velmo", "when": "addons.webengine",
                                                              "dest": "runtime", "sha256": 5}}})",
                           R"({"parts": []})", "not json"}) {
    testkit::write_file(payload_ / "sdata/prebuilt.json", pins);
    EXPECT_EQ(run(), V{kRuns}) << pins;
  }
  env_.env.RuntimeDir.clear();
  env_.env.RepoRoot.clear();
  EXPECT_EQ(pending(), V{}) << "no payload root";
}

// The other tests write no receipt and get past the integrity check; here an unreadable one has to
// stop the check. The empty call list shows that qs was not started first.
TEST_F(QtABICheck, AGenerationOffItsReceiptIsNeverStarted) {
  linkTo("1.2.3");
  auto qs = runtimeQs();
  testkit::write_file(generation_ / ".nexil-bundle.json", "{ not a receipt");
  EXPECT_EQ(run(), (V{"fail Runtime integrity: active runtime files do not match their verified installation receipt",
                      "hint Restore a verified snapshot before repairing the inactive generation with nexil update"}));
  EXPECT_TRUE(qs.calls().empty());
}

}  // namespace
}  // namespace nexil::doctor
