// The benchmark word in a sandbox: its lines with and without a shell
// root, the figures' two forms, and exit 0 throughout.
#include "accel/bench/bench.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accel/runtime/pyrt/re.h"

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::bench {
namespace {

namespace fs = std::filesystem;

// Every "N µs (M ms)" pair: M must be N / 1000 to two places.
// The whole line has the shape of `pattern`.
bool shaped(const std::string& line, const std::string& pattern) {
  // A match may stop early, so its end must also be the end of the line; otherwise trailing text
  // would pass.
  auto m = pyrt::re(pattern).match(line);
  return m && m->end() == line.size();
}

void expect_ms_match(const std::string& out) {
  // Groups 1 and 3 are the first µs and ms figures; 2 and 4 exist only on the cold/warm line.
  // "1500 µs /  200 µs (1.50 ms / 0.20 ms)" gives 1500, 200 and 1.50, 0.20.
  const auto pair = pyrt::re(R"((\d+) µs(?: / +(\d+) µs)? \((\d+\.\d\d) ms(?: / (\d+\.\d\d) ms)?\))");
  std::string numbers;
  std::vector<std::string> shown;
  std::size_t pos = 0;
  while (auto m = pair.search(out, pos)) {
    // Each search resumes after the last match, which is what ends the loop.
    pos = m->end();
    numbers += std::string(*m->group(1)) + "\n";
    shown.emplace_back(*m->group(3));
    if (m->group(2)) {
      numbers += std::string(*m->group(2)) + "\n";
      shown.emplace_back(*m->group(4));
    }
  }
  // Without this, output holding no figures at all would compare two empty lists and pass.
  ASSERT_FALSE(shown.empty()) << out;
  // Python does the division and rounding again as an independent reference. The numbers go in one
  // per line and come back in the same order as the figures collected in shown.
  auto expected = testkit::split_lines(
      testkit::python("import sys\nfor l in sys.stdin.read().split():\n    print('%.2f' % (int(l) / 1000))\n", numbers));
  EXPECT_EQ(expected, shown);
}

struct Bench : ::testing::Test {
  testkit::Sandbox box;
  fs::path shell = box.root / "shell";
  // The word comes first and extra arguments follow it, as on a real command line.
  testkit::Result run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"bench"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box.run("nexil-accel", args, {.timeout = std::chrono::milliseconds(120000)});
  }
  void SetUp() override {
    // The shell directory is only named here, not created; a test that wants a root has to make
    // it.
    box.env["NEXIL_SHELL"] = shell.string();
    // Desktop entries are looked up in the applications folder of each data directory, so the
    // variable set below names its parent, share.
    auto apps = box.root / "share/applications";
    testkit::write_file(apps / "org.kde.dolphin.desktop", "[Desktop Entry]\nType=Application\nName=Dolphin\nIcon=system-file-manager\nExec=dolphin\n");
    testkit::write_file(apps / "kitty.desktop", "[Desktop Entry]\nType=Application\nName=kitty\nComment=terminal\nExec=kitty\n");
    box.env["XDG_DATA_DIRS"] = (box.root / "share").string();
  }
};

TEST_F(Bench, WithoutAShellRoot) {
  // The arguments mean nothing to the word and must not change its output or status.
  auto r = run({"--ignored", "x"});
  EXPECT_EQ(r.status, 0);
  auto lines = testkit::split_lines(r.out);
  // Guards the indexing below; the exact count is asserted later, before the fifth line is read.
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "=== nexil-accel Live Runtime Benchmark ===");
  // Five spaces or digits and then at least one digit describe a number padded to six places: "
  // 1234" fits, and so does a longer one.
  EXPECT_TRUE(shaped(lines[1], R"(1\. Kozra full 3-scheme \+ 7-style palette solve  : [ \d]{5}\d+ µs \(\d+\.\d\d ms\))"))
      << lines[1];
  EXPECT_EQ(lines[2],
            "2. Material You                                 : generate_colors_material.py port (test/parity.py material)");
  EXPECT_TRUE(shaped(lines[3], R"(3\. Hardware sensor discovery \+ /proc telemetry  : [ \d]{5}\d+ µs \(\d+\.\d\d ms\))"))
      << lines[3];
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_TRUE(shaped(lines[4], R"(4\. Desktop scan \(\d+ apps\) \+ fuzzy \+ icon guess : [ \d]{5}\d+ µs \(\d+\.\d\d ms\))"))
      << lines[4];
  EXPECT_EQ(r.err, "");
  expect_ms_match(r.out);
}

TEST_F(Bench, WithAShellRoot) {
  fs::create_directories(shell / "assets/wallpapers");
  fs::copy_file(testkit::fixture("wallpapers/ladybird.jpg"), shell / "assets/wallpapers/default.jpg");
  testkit::write_file(shell / "shell.qml", "import QtQuick\nItem {}\n");
  testkit::write_file(shell / "modules/bar/Bar.qml", "import QtQuick\nItem {}\n");
  testkit::write_file(shell / "modules/bar/Clock.qml", "import QtQuick\nText {}\n");
  auto r = run();
  EXPECT_EQ(r.status, 0);
  auto lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out << r.err;
  // The warm figure is padded to four places, hence three characters before its last digits.
  EXPECT_TRUE(shaped(lines[5], R"(5\. WallpaperLuma 24px grid \(1920x1080, cold/warm\): [ \d]{5}\d+ µs / [ \d]{3}\d+ µs \(\d+\.\d\d ms / \d+\.\d\d ms\))"))
      << lines[5];
  EXPECT_TRUE(shaped(lines[6], R"(6\. Parallel QML VFS scan \(3 QML files\)       : [ \d]{5}\d+ µs \(\d+\.\d\d ms\))"))
      << lines[6];
  expect_ms_match(r.out);
  // The mirror landed in the sandbox's runtime directory.
  EXPECT_TRUE(fs::exists(box.runtime / "quickshell/by-shell/nexil/vfs/qs/shell.qml"));

  // A root without a wallpaper: line 6 without line 5; a broken wallpaper
  // is timed all the same.
  fs::remove(shell / "assets/wallpapers/default.jpg");
  lines = testkit::split_lines(run().out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[5].starts_with("6. Parallel QML VFS scan (3 QML files)"));
  testkit::write_file(shell / "assets/wallpapers/default.jpg", "not a picture");
  EXPECT_EQ(testkit::split_lines(run().out).size(), 7u);

  // A root the mirror cannot be built for: no line 6.
  box.env["XDG_RUNTIME_DIR"] = (shell / "shell.qml").string();
  auto broken = run();
  EXPECT_EQ(broken.status, 0);
  lines = testkit::split_lines(broken.out);
  ASSERT_EQ(lines.size(), 6u) << broken.out;
  EXPECT_TRUE(lines[5].starts_with("5. WallpaperLuma"));
}

}  // namespace
}  // namespace accel::bench
