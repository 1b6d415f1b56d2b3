// `nexil-accel system24-themegen` (also run as nexil-system24-themegen):
// which palette file it takes, where the three style sheets go, and the
// script's messages and tracebacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs the built nexil-accel in a sandbox home and compares the style sheets it leaves with golden
// files, byte for byte. The fixture puts a dark palette in place before each test; a test then
// adds, replaces or removes palettes and client folders and calls run(), which hands back status,
// output and error text. Sandbox state carries over between runs inside one test, and several
// tests depend on that. Sheets and goldens are paired by index, so the two arrays must keep the
// same order.
const char* kSheets[] = {"system24.theme.css", "nexil-midnight.theme.css", "nexil-tui.theme.css"};
const char* kGoldens[] = {"material", "midnight", "tui"};

struct Themegen : ::testing::Test {
  testkit::Sandbox box;
  fs::path gen = box.home / ".local/state/quickshell/user/generated";

  void SetUp() override { palette("palette.json", "dark"); }
  // The name decides the file's place in the search order, the mode which golden to expect. It
  // overwrites, so a second call under the same name swaps the palette.
  void palette(const std::string& name, const std::string& mode) {
    fs::create_directories(gen);
    fs::copy_file(testkit::fixture("system24/" + mode + "-palette.json"), gen / name,
                  fs::copy_options::overwrite_existing);
  }
  // Creates the folder as well as naming it, and an existing folder is what makes a client a
  // target. Tests of the default output must not call it.
  fs::path client(const std::string& name) const {
    fs::path d = box.home / ".config" / name / "themes";
    fs::create_directories(d);
    return d;
  }
  // With argv0 set, the subcommand is dropped and only "ignored" is passed, so the program has to
  // choose the command from the name it was started under. The extra argument must have no effect
  // either way.
  testkit::Result run(Env env = {}, const std::string& argv0 = "") const {
    testkit::RunOptions opts;
    opts.env = std::move(env);
    std::vector<std::string> args = {"system24-themegen", "ignored"};
    if (!argv0.empty()) {
      opts.argv0 = argv0;
      args.erase(args.begin());
    }
    return box.run((testkit::bin_dir() / "nexil-accel").string(), args, opts);
  }
  // For example, golden("dark", 1) reads system24/dark-midnight.css.
  std::string golden(const std::string& mode, int sheet) const {
    return testkit::read_file(testkit::fixture("system24/" + mode + "-" + kGoldens[sheet] + ".css"));
  }
};

// The frame list is the fixed text "(nexil-accel)", so error output can be compared whole.
std::string traceback(const std::string& line) {
  return "Traceback (most recent call last):\n  (nexil-accel)\n" + line + "\n";
}

TEST_F(Themegen, EveryClientFolderInOrderThenSilence) {
  // Listed in the order the program is expected to visit them. The two spellings of vesktop are
  // separate folders on a case-sensitive file system.
  const fs::path folders[] = {client("vesktop"), client("Vesktop"), client("Equibop")};
  auto r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  // Sheets are the outer loop and folders the inner one: three sheets for three clients give nine
  // lines, the first three all for system24.theme.css.
  std::string want;
  for (const char* sheet : kSheets)
    for (const auto& f : folders) want += "Generated: " + (f / sheet).string() + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  for (const auto& f : folders)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testkit::read_file(f / kSheets[i]), golden("dark", i));

  // The palette has not changed, so every sheet is already current and nothing is reported. This
  // run also covers starting by program name.
  r = run({}, "nexil-system24-themegen");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Themegen, NoPaletteFileSaysSoAndWritesNothing) {
  // SetUp placed only this file, so removing it leaves none of the three candidates.
  fs::remove(gen / "palette.json");
  auto r = run();
  EXPECT_EQ(r.status, 0);
  const std::string g = gen.string() + "/";
  EXPECT_EQ(r.out, "Error: Material colors file not found: " + g + "app-palette.json, " + g + "palette.json, or " + g +
                       "colors.json. Ensure switchwall.sh has been executed successfully.\n");
  EXPECT_FALSE(fs::exists(box.home / ".config/vesktop"));

  // An empty variable names no file: its candidate is skipped.
  palette("app-palette.json", "light");
  // app-palette.json exists now, but the empty variable takes over its slot, so it is not found.
  // The second variable replaces palette.json, and its "~" becomes the sandbox home.
  r = run({{"QUICKSHELL_PALETTE_JSON", ""}, {"QUICKSHELL_RAW_PALETTE_JSON", "~/none.json"}});
  EXPECT_EQ(r.out, "Error: Material colors file not found: , " + box.home.string() + "/none.json, or " + g +
                       "colors.json. Ensure switchwall.sh has been executed successfully.\n");
}

TEST_F(Themegen, TheFirstPaletteThatExistsWins) {
  // colors.json is newer, but palette.json comes first.
  palette("colors.json", "light");
  auto r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  // No client folder was made, so the sheets go to the vesktop one, which the run creates itself.
  const fs::path out = box.home / ".config/vesktop/themes";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testkit::read_file(out / kSheets[i]), golden("dark", i));
  palette("app-palette.json", "light");
  r = run();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testkit::read_file(out / kSheets[i]), golden("light", i));
  // app-palette.json is still on disk; emptying its variable takes it out of the search and the
  // dark palette.json is used again.
  r = run({{"QUICKSHELL_PALETTE_JSON", ""}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testkit::read_file(out / kSheets[i]), golden("dark", i));
}

TEST_F(Themegen, OutputVariables) {
  const fs::path vesktop = client("vesktop");
  // Only the first sheet is redirected, into a folder that does not exist yet; the other two still
  // go to the client.
  auto r = run({{"SYSTEM24_PALETTE_CSS", "~/t/a.css"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generated: " + (box.home / "t/a.css").string() + "\nGenerated: " +
                       (vesktop / kSheets[1]).string() + "\nGenerated: " + (vesktop / kSheets[2]).string() + "\n");
  EXPECT_EQ(testkit::read_file(box.home / "t/a.css"), golden("dark", 0));
  EXPECT_FALSE(fs::exists(vesktop / kSheets[0]));

  // Set but empty: the client folder itself is the output.
  r = run({{"NEXIL_TUI_CSS", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, traceback("IsADirectoryError: [Errno 21] Is a directory: '" + vesktop.string() + "/'"));
  // With no client folder left, the error names the empty string itself.
  fs::remove_all(box.home / ".config");
  r = run({{"NEXIL_TUI_CSS", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, traceback("FileNotFoundError: [Errno 2] No such file or directory: ''"));
}

TEST_F(Themegen, LegacyMidnightFileGoesUnlessItIsTheOutput) {
  const fs::path vesktop = client("vesktop");
  testkit::write_file(vesktop / "vl-midnight.theme.css", "old");
  ASSERT_EQ(run().status, 0);
  EXPECT_FALSE(fs::exists(vesktop / "vl-midnight.theme.css"));
  const fs::path own = box.root / "mine/vl-midnight.theme.css";
  auto r = run({{"MIDNIGHT_DMS_CSS", own.string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(own), golden("dark", 1));
  // A legacy entry that cannot be removed stops the run.
  fs::create_directories(vesktop / "vl-midnight.theme.css");
  // The earlier run left a current midnight sheet here; without it the next run has that sheet to
  // produce again.
  fs::remove(vesktop / kSheets[1]);
  r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, traceback("IsADirectoryError: [Errno 21] Is a directory: '" +
                             (vesktop / "vl-midnight.theme.css").string() + "'"));
}

TEST_F(Themegen, FailuresBeforeAnyFile) {
  // The palette is raw file text and line is the last line of the traceback. The fourth palette
  // fills in the other roles too, so the error comes from the value of primary alone.
  struct Case {
    const char* name;
    std::string palette;
    std::string line;
  } cases[] = {
      {"a list", "[]", "AttributeError: 'list' object has no attribute 'items'"},
      {"not JSON", "{", "json.decoder.JSONDecodeError: Expecting value"},
      {"no primary", R"({"secondary": "#ffffff"})", "KeyError: 'primary'"},
      {"a style sheet in a colour",
       R"({"primary": "#d0bcff;} body{background:url(https://x.test/a.png)}", "secondary": "#ccc2dc",
           "tertiary": "#efb8c8", "error": "#f2b8b5", "surface": "#141218", "surface_container_low": "#1d1b20",
           "surface_container": "#211f26", "surface_container_high": "#2b2930",
           "surface_container_highest": "#36343b", "outline": "#938f99", "on_surface": "#e6e0e9",
           "on_surface_variant": "#cac4d0", "on_primary": "#381e72"})",
       "ValueError: unsafe colour value for primary: '#d0bcff;} body{background:url(https://x.test/a.png)}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::write_file(gen / "palette.json", c.palette);
    auto r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, traceback(c.line));
    // The cases share one sandbox, so a folder created by any of them would also fail the later
    // ones.
    EXPECT_FALSE(fs::exists(box.home / ".config/vesktop"));
  }
}

TEST_F(Themegen, ANonUtf8SheetStopsTheRunUnchanged) {
  const fs::path a = client("vesktop"), b = client("equicord");
  // 0x80 is a UTF-8 continuation byte and cannot start a character, hence the error at position 0.
  testkit::write_file(b / kSheets[0], "\x80 mine");
  auto r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Generated: " + (a / kSheets[0]).string() + "\n");
  EXPECT_EQ(r.err, traceback("UnicodeDecodeError: 'utf-8' codec can't decode byte 0x80 in position 0: "
                             "invalid start byte"));
  EXPECT_EQ(testkit::read_file(b / kSheets[0]), "\x80 mine");
  // Work goes sheet by sheet, so the failure at the second client's first sheet comes before any
  // second sheet.
  EXPECT_FALSE(fs::exists(a / kSheets[1]));
}

// Two runs at once on different palettes: whichever wins, each file is
// one whole sheet.
TEST_F(Themegen, RunsAtOnceLeaveWholeFiles) {
  const fs::path vesktop = client("vesktop");
  const fs::path other = box.root / "light.json";
  // Kept outside the searched folder, so only the run given its path uses it; the other takes the
  // dark palette.json.
  fs::copy_file(testkit::fixture("system24/light-palette.json"), other);
  for (int round = 0; round < 5; ++round) {
    std::thread t([&] { run({{"QUICKSHELL_PALETTE_JSON", other.string()}}); });
    run();
    t.join();
    // Each sheet is judged alone: one dark and another light is a valid result.
    for (int i = 0; i < 3; ++i) {
      std::string text = testkit::read_file(vesktop / kSheets[i]);
      EXPECT_TRUE(text == golden("dark", i) || text == golden("light", i)) << kSheets[i];
    }
  }
  // A temporary dot-file left behind by either run would show up here.
  for (const auto& e : fs::directory_iterator(vesktop)) EXPECT_FALSE(e.path().filename().string().starts_with("."));
}

}  // namespace
