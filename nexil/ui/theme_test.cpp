/*
 * Checks which colours Current settles on and what Stock holds for a light and a dark background.
 * The CurrentTheme fixture points the home and state directories at a sandbox and swaps standard
 * output for a file; its tests then write palette files, set or clear NEXIL_CHARM_COLORS and
 * compare whole Theme values. The environment and descriptor 1 belong to the whole process, so
 * SetUp saves both and TearDown has to put them back.
 */
#include "nexil/ui/theme.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::ui {
namespace {

Color hex(const char* s) { return *Color::Hex(s); }

std::string completeColors() {
  return R"({"primary":"#010101","on_primary":"#020202","secondary":"#030303","tertiary":"#040404",
    "error":"#050505","on_error":"#060606","success":"#070707","on_surface":"#080808",
    "on_surface_variant":"#090909","outline":"#0a0a0a","outline_variant":"#0b0b0b","surface":"#0c0c0c",
    "surface_container":"#0d0d0d"})";
}

// Entries look like "term3":"#130000". The index is taken modulo 10 to keep the colour at six
// digits, so term3 and term13 share one. The entry numbered skip is left out, which makes the
// palette incomplete; the default -1 matches none.
std::string terminalColors(int skip = -1) {
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == skip) continue;
    // A size above 1 means an entry already follows the brace, which stays right when entry 0 is
    // skipped.
    if (s.size() > 1) s += ",";
    s += "\"term" + std::to_string(i) + "\":\"#1" + std::to_string(i % 10) + "0000\"";
  }
  return s + "}";
}

// A sandboxed state directory, NEXIL_CHARM_COLORS under control and standard
// output on a regular file, so the background question is never asked.
class CurrentTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HOME", "XDG_STATE_HOME", "NEXIL_CHARM_COLORS"}) {
      const char* v = getenv(n);
      // A variable that was not set is kept as nullopt, so TearDown removes it instead of leaving
      // it empty.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", box_.home.c_str(), 1);
    setenv("XDG_STATE_HOME", box_.state.c_str(), 1);
    unsetenv("NEXIL_CHARM_COLORS");
    // Text still buffered belongs to the old output and must leave before descriptor 1 changes.
    std::fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    std::FILE* f = std::fopen((box_.root / "stdout").c_str(), "w");
    dup2(fileno(f), STDOUT_FILENO);
    // Closes only f's own descriptor; descriptor 1 is a duplicate and keeps the file open.
    std::fclose(f);
  }
  void TearDown() override {
    std::fflush(stdout);
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
    for (auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  void palette(const std::string& colors, const std::string& terminal) {
    auto dir = box_.state / "quickshell/user/generated";
    testkit::write_file(dir / "colors.json", colors);
    testkit::write_file(dir / "terminal.json", terminal);
  }
  testkit::Sandbox box_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  int savedStdout_ = -1;
};

TEST_F(CurrentTheme, CompletePaletteGivesItsColours) {
  palette(completeColors(), terminalColors());
  Theme t = Current();
  // The values stand in the order of Theme's fields. Warning, #110000, comes from the terminal
  // file, the others from colors.json.
  EXPECT_EQ(t, (Theme{hex("#010101"), hex("#020202"), hex("#070707"), hex("#110000"), hex("#050505"),
                      hex("#060606"), hex("#080808"), hex("#090909"), hex("#0a0a0a")}));
  setenv("NEXIL_CHARM_COLORS", "", 1);  // empty counts as unset
  EXPECT_EQ(Current(), t);
}

TEST_F(CurrentTheme, StockWhenForcedOrIncomplete) {
  palette(completeColors(), terminalColors());
  setenv("NEXIL_CHARM_COLORS", "1", 1);
  EXPECT_EQ(Current(), Stock(true));  // output is a file: the dark column
  unsetenv("NEXIL_CHARM_COLORS");
  palette(completeColors(), terminalColors(/*skip=*/5));
  EXPECT_EQ(Current(), Stock(true));
  std::filesystem::remove_all(box_.state / "quickshell");
  EXPECT_EQ(Current(), Stock(true));
}

TEST(StockTheme, LightAndDarkColumns) {
  Theme light = Stock(false), dark = Stock(true);
  EXPECT_EQ(light.Accent, hex("#6B50FF"));
  EXPECT_EQ(dark.Accent, hex("#6B50FF"));
  EXPECT_EQ(light.Success, hex("#0CB37F"));
  EXPECT_EQ(dark.Success, hex("#12C78F"));
  EXPECT_EQ(light.Warning, hex("#FF985A"));
  EXPECT_EQ(dark.Warning, hex("#F5EF34"));
  EXPECT_EQ(light.Error, hex("#FF388B"));
  EXPECT_EQ(dark.Error, hex("#FF577D"));
  EXPECT_EQ(light.Text, hex("#3A3943"));
  EXPECT_EQ(dark.Text, hex("#DFDBDD"));
  EXPECT_EQ(light.OnAccent, hex("#F1EFEF"));
  EXPECT_EQ(light.OnError, hex("#FFFAF1"));
  // Muted and Faint swap.
  EXPECT_EQ(light.Muted, hex("#605F6B"));
  EXPECT_EQ(light.Faint, hex("#858392"));
  EXPECT_EQ(dark.Muted, light.Faint);
  EXPECT_EQ(dark.Faint, light.Muted);
}

}  // namespace
}  // namespace nexil::ui
