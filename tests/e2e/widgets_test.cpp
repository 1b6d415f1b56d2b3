// `nexil cli widgets` as the running shell calls it: the built nexil in a
// sandbox HOME, with this test process as the shell instance that loads
// the widgets, and the bundled local catalogue for a hub-managed widget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::Result;
using V = std::vector<std::string>;

class WidgetsCli : public testing::Test {
 protected:
  // The list of sources is split at white space: the catalogue is named
  // through a link in the sandbox, whatever directory the checkout is in.
  WidgetsCli() {
    fs::create_directory_symlink(testkit::fixture("hub"), box.root / "hub");
    box.env["NEXIL_HUB_SOURCES"] = (box.root / "hub").string();
  }

  Result widgets(const V& args) const {
    V all = {"cli", "widgets"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all);
  }
  V undoDirs() const {
    V out;
    for (const auto& e : fs::directory_iterator(root())) {
      if (e.path().filename().string().starts_with(".local-")) out.push_back(e.path().filename().string());
    }
    return out;
  }
  fs::path root() const { return box.config / "nexil/widgets"; }
  std::string pid() const { return std::to_string(::getpid()); }

  testkit::Sandbox box;
};

TEST_F(WidgetsCli, TheUsageLineAndTheProbe) {
  Result r = widgets({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "widgets: scan PID SESSION refresh|reload; create ID MANIFEST QML [FACES...]; example SOURCE; remove ID; "
            "restore|discard ID TOKEN\n");
  r = widgets({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "widgets-v1\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(WidgetsCli, AReplyThatCannotBeWrittenIsAFailure) {
  testkit::write_file(root() / "alpha/widget.json", "{}");
  Result r = box.run("nexil", {"cli", "widgets", "scan", pid(), "1", "refresh"}, {.stdout_file = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "widgets: write /dev/stdout: no space left on device\n");
}

TEST_F(WidgetsCli, AHubManagedWidgetIsScannedAsManagedAndRemovedThroughTheJournal) {
  Result r = box.run("nexil", {"hub", "install", "clock-face"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = widgets({"scan", pid(), "1", "refresh"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json scan = json::parse(r.out);
  ASSERT_EQ(scan["entries"].size(), 1u) << r.out;
  EXPECT_EQ(scan["entries"][0]["id"], "clock-face");
  EXPECT_EQ(scan["entries"][0]["managed"], true);
  EXPECT_EQ(scan["entries"][0]["manifest"]["main"], "ClockFace.qml");

  r = widgets({"create", "clock-face", R"({"main":"Mine.qml"})", "Item {}"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "widgets: clock-face is managed by the Hub\n");

  r = widgets({"remove", "clock-face"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"managed\":true}\n");
  EXPECT_FALSE(fs::exists(root() / "clock-face"));
  EXPECT_EQ(undoDirs(), V{});
  EXPECT_EQ(json::parse(testkit::read_file(box.state / "nexil/hub/installed.json"))["items"], json::object());
  EXPECT_FALSE(fs::exists(box.state / "nexil/hub/pending.json"));

  // A local copy held for undo cannot come back over a managed id.
  r = widgets({"create", "clock-face", R"({"main":"Mine.qml"})", "Item {}"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string token = json::parse(widgets({"remove", "clock-face"}).out)["undo"];
  ASSERT_EQ(box.run("nexil", {"hub", "install", "clock-face"}).status, 0);
  r = widgets({"restore", "clock-face", token});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "widgets: clock-face is now managed by the Hub; undo copy retained\n");
  EXPECT_TRUE(fs::exists(root() / token / "widget/Mine.qml"));
  EXPECT_EQ(widgets({"discard", "clock-face", token}).status, 0);
  EXPECT_EQ(undoDirs(), V{});
}

TEST_F(WidgetsCli, TwoCreationsOfOneIdAtOnceLeaveOneWidget) {
  // Both start together; the hub lock lets one publish, and the other
  // finds the name taken.
  const std::string script =
      "\"$1\" cli widgets create twin '{\"main\":\"A.qml\"}' a >\"$2/a\" 2>&1 & a=$!\n"
      "\"$1\" cli widgets create twin '{\"main\":\"B.qml\"}' b >\"$2/b\" 2>&1 & b=$!\n"
      "wait $a; echo \"$?\"; wait $b; echo \"$?\"\n";
  std::vector<std::string> args = {"-c", script, "sh", (testkit::bin_dir() / "nexil").string(), box.root.string()};
  Result r = box.run("/bin/sh", args, {.timeout = std::chrono::milliseconds(60000)});
  V codes = testkit::split_lines(r.out);
  std::ranges::sort(codes);
  EXPECT_EQ(codes, (V{"0", "3"})) << r.out << r.err;
  const std::string a = testkit::read_file(box.root / "a"), b = testkit::read_file(box.root / "b");
  V replies = {a, b};
  std::ranges::sort(replies);
  EXPECT_EQ(replies, (V{"widgets: twin already exists; preserved\n", "{\"managed\":false}\n"}));
  const bool aWon = a == "{\"managed\":false}\n";
  EXPECT_EQ(testkit::read_file(root() / "twin" / (aWon ? "A.qml" : "B.qml")), aWon ? "a" : "b");
  EXPECT_FALSE(fs::exists(root() / "twin" / (aWon ? "B.qml" : "A.qml")));
  EXPECT_EQ(undoDirs(), V{});
}

}  // namespace
