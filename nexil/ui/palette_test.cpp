/*
 * Writes colors.json and terminal.json into a sandboxed state directory and checks what the
 * palette reader makes of them. Tests on the Palette fixture hand that directory straight to
 * detail::generatedFrom, so the environment plays no part in finding it. Tests on PaletteEnv go
 * through generatedDir and Generated instead, which is why that fixture saves HOME and
 * XDG_STATE_HOME and restores them afterwards. Most cases start from the complete JSON objects and
 * change a key or a file, so a failure points at that change.
 */
#include "nexil/ui/palette.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace nexil::ui {
namespace {

using nlohmann::json;

// Every key the palette needs, split as the colour generation writes them.
json fullColors() {
  // surface and background differ so that a test can tell which one was used. "unrelated" holds a
  // number: an extra key of another type must not spoil the palette.
  return json{{"primary", "#6750a4"},  {"on_primary", "#ffffff"},      {"secondary", "#625b71"},
              {"tertiary", "#7d5260"}, {"error", "#b3261e"},           {"on_error", "#ffffff"},
              {"success", "#386a20"},  {"on_surface", "#1c1b1f"},      {"on_surface_variant", "#49454f"},
              {"outline", "#79747e"},  {"outline_variant", "#cac4d0"}, {"surface", "#fffbfe"},
              {"surface_container", "#f3edf7"}, {"background", "#fefefe"}, {"unrelated", 5}};
}

// Colour i carries i in its blue channel, so term11 is #00000b and reads back as RGB(0, 0, 11). A
// slot filled from the wrong key therefore shows.
json fullTerminal() {
  json t = json::object();
  for (int i = 0; i < 16; ++i) t["term" + std::to_string(i)] = fmt::format("#0000{:02x}", i);
  return t;
}

class Palette : public ::testing::Test {
 protected:
  // A null object leaves its file unwritten but does not delete one from an earlier call, so a
  // test that needs a file gone removes dir() first.
  void write(const json& colors, const json& terminal) {
    if (!colors.is_null()) testkit::write_file(dir() / "colors.json", colors.dump());
    if (!terminal.is_null()) testkit::write_file(dir() / "terminal.json", terminal.dump());
  }
  std::filesystem::path dir() const { return box_.state / "quickshell" / "user" / "generated"; }
  std::pair<GeneratedPalette, bool> read() const { return detail::generatedFrom(dir()); }
  testkit::Sandbox box_;
};

TEST_F(Palette, CompletePaletteFillsEverySlot) {
  write(fullColors(), fullTerminal());
  auto [p, full] = read();
  ASSERT_TRUE(full);
  EXPECT_EQ(p.Primary, Color::RGB(0x67, 0x50, 0xa4));
  EXPECT_EQ(p.Success, Color::RGB(0x38, 0x6a, 0x20));
  EXPECT_EQ(p.Surface, Color::RGB(0xff, 0xfb, 0xfe));  // surface wins over background
  EXPECT_EQ(p.SurfaceContainer, Color::RGB(0xf3, 0xed, 0xf7));
  EXPECT_EQ(p.Warning, Color::RGB(0, 0, 11));  // terminal colour 11
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.Terminal[static_cast<std::size_t>(i)], Color::RGB(0, 0, static_cast<std::uint8_t>(i)));
}

// Both files define term10 with different values, so the expectations show which file each slot
// was read from.
TEST_F(Palette, FallbackKeys) {
  json colors = fullColors();
  colors.erase("success");
  colors["term10"] = "#00aa00";
  colors.erase("surface");
  json terminal = fullTerminal();
  terminal["term10"] = "#123456";  // terminal.json's own wins for the terminal slot
  write(colors, terminal);
  auto [p, full] = read();
  ASSERT_TRUE(full);
  EXPECT_EQ(p.Success, Color::RGB(0, 0xaa, 0));  // colors.json's term10
  EXPECT_EQ(p.Terminal[10], Color::RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(p.Surface, Color::RGB(0xfe, 0xfe, 0xfe));  // background stands in
}

// The palette is all or nothing: one bad or missing key must clear the slots that were read well,
// too.
TEST_F(Palette, IncompleteOrBrokenGivesNothing) {
  struct Case {
    const char* why;
    std::function<void(json&, json&)> change;
  };
  // A colour must be a string of # and exactly six hex digits. In the term3 and term4 case, term3
  // moves to colors.json, where it still counts, so the missing term4 alone causes the failure.
  const Case cases[] = {
      {"success only as terminal.json's term10", [](json& c, json&) { c.erase("success"); }},
      {"one terminal colour missing", [](json&, json& t) { t.erase("term7"); }},
      {"three hex digits", [](json& c, json&) { c["primary"] = "#fff"; }},
      {"eight hex digits", [](json& c, json&) { c["primary"] = "#ffffffff"; }},
      {"not hex", [](json& c, json&) { c["outline"] = "#gggggg"; }},
      {"not a string", [](json& c, json&) { c["error"] = 0xb3261e; }},
      {"no surface nor background", [](json& c, json&) { c.erase("surface"), c.erase("background"); }},
      {"a terminal colour in neither file",
       [](json& c, json& t) { c["term3"] = t["term3"]; t.erase("term3"); t.erase("term4"); }},
      {"colors.json is an array", [](json& c, json&) { c = json::array({1, 2}); }},
  };
  for (const auto& c : cases) {
    json colors = fullColors(), terminal = fullTerminal();
    c.change(colors, terminal);
    std::filesystem::remove_all(dir());
    write(colors, terminal);
    auto [p, full] = read();
    EXPECT_FALSE(full) << c.why;
    EXPECT_EQ(p, GeneratedPalette{}) << c.why;  // no colour at all
  }
}

// Together with FallbackKeys this fixes the order for a terminal slot: terminal.json first, then
// the same key in colors.json.
TEST_F(Palette, TerminalColourFromColorsJsonCounts) {
  json colors = fullColors(), terminal = fullTerminal();
  colors["term3"] = "#333333";
  terminal.erase("term3");
  write(colors, terminal);
  auto [p, full] = read();
  EXPECT_TRUE(full);
  EXPECT_EQ(p.Terminal[3], Color::RGB(0x33, 0x33, 0x33));
}

TEST_F(Palette, MissingOrUnreadableFiles) {
  write(fullColors(), json());
  EXPECT_FALSE(read().second);  // no terminal.json
  // Without this the colors.json written above would complete the next set and the palette would
  // be full.
  std::filesystem::remove_all(dir());
  write(json(), fullTerminal());
  EXPECT_FALSE(read().second);  // no colors.json
  // terminal.json is still there from the step above, so the truncated JSON is the only thing
  // wrong.
  testkit::write_file(dir() / "colors.json", "{\"primary\": ");
  EXPECT_FALSE(read().second);  // truncated
}

// Generated() finds the directory through the environment.
class PaletteEnv : public Palette {
 protected:
  // The values are copied into strings because a later setenv may invalidate what getenv returned.
  // nullopt records a variable that was unset, which differs from one set to "".
  void SetUp() override {
    for (const char* n : {"HOME", "XDG_STATE_HOME"}) {
      const char* v = getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PaletteEnv, StateHomeThenHome) {
  const auto alt = box_.root / "alt-state";
  const auto altDir = alt / "quickshell/user/generated";
  testkit::write_file(altDir / "colors.json", fullColors().dump());
  testkit::write_file(altDir / "terminal.json", fullTerminal().dump());
  setenv("HOME", box_.home.c_str(), 1);
  setenv("XDG_STATE_HOME", alt.c_str(), 1);
  EXPECT_EQ(detail::generatedDir(), altDir);
  EXPECT_TRUE(Generated().second);

  setenv("XDG_STATE_HOME", "", 1);  // empty: ~/.local/state
  EXPECT_EQ(detail::generatedDir(), box_.home / ".local/state/quickshell/user/generated");
  EXPECT_FALSE(Generated().second);
  // write fills dir() under box_.state, and Generated() then has to find it through HOME, so this
  // relies on box_.state being box_.home/.local/state.
  write(fullColors(), fullTerminal());
  EXPECT_TRUE(Generated().second);

  // Without HOME, below the password database's home; without that, none.
  unsetenv("HOME");
  unsetenv("XDG_STATE_HOME");
  testkit::ScopedEnv standIn;
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  EXPECT_EQ(detail::generatedDir(), std::filesystem::path("/pw/.local/state/quickshell/user/generated"));
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
  EXPECT_EQ(detail::generatedDir(), std::nullopt);
  EXPECT_FALSE(Generated().second);
}


// The colours are read only while the set is one run's whole set: a
// publication that holds the lock now, or a journal left between two
// renames (by a live or a dead publication), gives the default colours,
// and so does a lock name that is no lock file. A stage whose renames
// have not begun, or have ended, changes nothing.
TEST_F(PaletteEnv, ReadOnlyWhileNoPublicationStandsBetweenRenames) {
  // Makes dir(), write and Generated() all mean the same directory.
  setenv("XDG_STATE_HOME", box_.state.c_str(), 1);
  write(fullColors(), fullTerminal());
  ASSERT_TRUE(Generated().second);  // no lock file yet
  const auto lock = dir() / "palette-generation.lock";
  testkit::write_file(lock, "");
  EXPECT_TRUE(Generated().second);

  {
    // flock locks belong to the open file description, so this lock conflicts with one taken
    // through another open of the same file, even within one process. Closing the descriptor
    // releases it.
    int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(Generated().second);
    ::close(held);
  }
  EXPECT_TRUE(Generated().second);

  const auto stage = dir() / ".palette-stage-1-2";
  testkit::write_file(stage / "colors.json", fullColors().dump());
  EXPECT_TRUE(Generated().second);
  // Each mark alone must stop the reading, so it is removed before the next one is tried.
  for (const char* mark : {".publishing", ".publishing-chromium"}) {
    SCOPED_TRACE(mark);
    testkit::write_file(stage / mark, "");
    EXPECT_FALSE(Generated().second);
    std::filesystem::remove(stage / mark);
  }
  EXPECT_TRUE(Generated().second);

  std::filesystem::remove(lock);
  // The old file has to go first, since mkfifo fails on an existing name. A plain blocking open of
  // a fifo for reading waits for a writer, so this also shows that Generated() returns instead of
  // hanging.
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  EXPECT_FALSE(Generated().second);
}

}  // namespace
}  // namespace nexil::ui
