/*
 * Pins down the parts of the call path that need no live shell: both argument parsers, the help
 * and suggestion texts, and the reading of the equaliser setting. Tables drive the parsers and the
 * setting; the text tests share one hand-made registry and compare output captured in a
 * StringWriter, so a change in spacing or wording shows up here.
 */
#include "nexil/cmd/ipc.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

// The cases cover repeated options, a missing or empty path, `--`, help and an empty function
// name. They also show that a target alone parses, leaving dispatchIPC to answer it with help.
TEST(NamedIPCArgs, Table) {
  struct Case {
    V args;
    bool ok;
    V call = {};
    std::string config = "";
    bool help = false;
  } cases[] = {
      {{}, false},
      {{"overview"}, true, {"overview"}},
      {{"overview", "toggle", "-x"}, true, {"overview", "toggle", "-x"}},
      {{"overview", "-c", "/a", "--config", "/b", "toggle"}, true, {"overview", "toggle"}, "/b"},
      {{"overview", "-c"}, false},
      {{"overview", "-c", "", "toggle"}, false},
      {{"overview", "--", "-x", "y"}, true, {"overview", "-x", "y"}},
      {{"overview", "-h", "ignored"}, true, {"overview"}, "", true},
      {{"overview", "-c", "/d", "--help"}, true, {"overview"}, "/d", true},
      {{"overview", "-x"}, false},
      {{"overview", ""}, true, {"overview", ""}},
  };
  for (const auto& c : cases) {
    NamedCall n = namedIPCArgs(c.args);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(n.ok, c.ok) << what;
    // After a failed parse the other fields may be half filled, so nothing is promised about them.
    if (!c.ok) continue;
    EXPECT_EQ(n.call, c.call) << what;
    EXPECT_EQ(n.configPath, c.config) << what;
    EXPECT_EQ(n.help, c.help) << what;
  }
}

// Unlike the named form, a target without a function fails here, and `--` does not excuse a
// leading dash. Two empty words pass, because only the count and the dashes are checked.
TEST(IpcArgs, Table) {
  struct Case {
    V args;
    bool ok;
    V call = {};
    std::string config = "";
  } cases[] = {
      {{"overview", "toggle"}, true, {"overview", "toggle"}},
      {{"-c", "/s", "overview", "toggle", "-x"}, true, {"overview", "toggle", "-x"}, "/s"},
      {{"--", "-c", "toggle"}, false},
      {{"--", "overview", "toggle"}, true, {"overview", "toggle"}},
      {{"overview"}, false},
      {{"-c"}, false},
      {{"-c", "", "a", "b"}, false},
      {{"overview", "-x"}, false},
      {{"", ""}, true, {"", ""}},
  };
  for (const auto& c : cases) {
    NamedCall n = ipcArgs(c.args);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(n.ok, c.ok) << what;
    if (!c.ok) continue;
    EXPECT_EQ(n.call, c.call) << what;
    EXPECT_EQ(n.configPath, c.config) << what;
  }
}

// `overview` and `overlay` share three letters to exercise suggestions, the non-ASCII function
// tests padding, and `bar` has neither family, example nor functions.
ipc::Registry sample() {
  ipc::Registry r;
  r.Schema = 1;
  r.Targets = {
      {"overview", "shared", "Window overview. Shows every window.", "bind Mod+Tab\nbind Mod+O",
       {{"toggle", {}, "Toggle the overview", {}}, {"open", {"screen", "mode"}, "Open on a screen", {}}}},
      {"overlay", "vl", "Overlay widgets", "", {{"größe", {"wert"}, "Ändert die Größe", {}}}},
      {"bar", "", "The bar", "", {}},
  };
  // The registry is built without Load, so the name index has to be filled by hand to match the
  // positions in Targets.
  for (size_t i = 0; i < r.Targets.size(); ++i) r.byName[r.Targets[i].Name] = i;
  return r;
}

TEST(PrintTargetHelp, Layout) {
  ipc::Registry r = sample();
  base::proc::StringWriter w;
  printTargetHelp(w, r.Targets[0]);
  EXPECT_EQ(w.text(),
            "overview — Window overview. Shows every window.\n\nAvailable functions:\n"
            "  toggle                       Toggle the overview\n"
            "  open screen mode             Open on a screen\n"
            "\nFamily: shared\n"
            "\nExample keybind:\n  bind Mod+Tab\n  bind Mod+O\n");
  base::proc::StringWriter u;
  printTargetHelp(u, r.Targets[1]);
  // Padding counts characters, not bytes.
  EXPECT_NE(u.text().find("  größe wert                   Ändert die Größe\n"), std::string::npos) << u.text();
  // Empty family and example leave out their headings, but the line announcing the functions stays
  // even with none to list.
  base::proc::StringWriter bare;
  printTargetHelp(bare, r.Targets[2]);
  EXPECT_EQ(bare.text(), "bar — The bar\n\nAvailable functions:\n");
}

TEST(UnknownTarget, Suggestions) {
  ipc::Registry r = sample();
  base::proc::StringWriter w;
  // The misspelling is in capitals and contained in no name; it matches two targets by `ove` alone
  // once lowered. The expected text also shows the description of `overview` cut at its first full
  // stop.
  unknownTarget(w, "OVERVEW", &r);
  EXPECT_EQ(w.text(),
            "Unknown command: 'OVERVEW'\n\nDid you mean?\n"
            "  overview                 Window overview\n"
            "  overlay                  Overlay widgets\n"
            "Run 'nexil help' for all commands.\n");
  base::proc::StringWriter sub;
  unknownTarget(sub, "ar", &r);  // contained in "bar"
  EXPECT_EQ(sub.text(), "Unknown command: 'ar'\n\nDid you mean?\n  bar                      The bar\nRun 'nexil help' for all commands.\n");
  // A registry without a match must print no `Did you mean?` heading, the same text as with no
  // registry at all.
  base::proc::StringWriter none;
  unknownTarget(none, "zzz", &r);
  EXPECT_EQ(none.text(), "Unknown command: 'zzz'\n\nRun 'nexil help' for all commands.\n");
  base::proc::StringWriter noRegistry;
  unknownTarget(noRegistry, "overview", nullptr);
  EXPECT_EQ(noRegistry.text(), "Unknown command: 'overview'\n\nRun 'nexil help' for all commands.\n");
}

// Only a missing file and a list naming the panel leave the equaliser on; the other shapes, broken
// JSON included, read as off.
TEST(EqualizerDisabled, Table) {
  testkit::Sandbox box;
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    bool disabled;
  } cases[] = {
      {std::nullopt, false},
      {R"({"enabledPanels": ["vlBar", "vlEqualizer"]})", false},
      {R"({"enabledPanels": ["vlBar"]})", true},
      {R"({"enabledPanels": []})", true},
      {R"({})", true},
      {R"({"enabledPanels": "vlEqualizer"})", true},
      {R"({"enabledPanels": [1, "vlEqualizer"]})", true},
      {R"([])", true},
      {"{broken", true},
  };
  // Each case gets its own file name, so the case without text really finds no file rather than
  // one left by an earlier case.
  int n = 0;
  for (const auto& c : cases) {
    auto path = box.root / ("config-" + std::to_string(++n) + ".json");
    if (c.text) testkit::write_file(path, *c.text);
    EXPECT_EQ(equalizerDisabled(path.string()), c.disabled) << c.text.value_or("(no file)");
  }
  // A file that exists but cannot be read counts as off.
  std::filesystem::create_directories(box.root / "dir.json");
  // A directory stands in for the unreadable file: its path exists, so the exception for a missing
  // file does not apply.
  EXPECT_TRUE(equalizerDisabled((box.root / "dir.json").string()));
}

}  // namespace
}  // namespace nexil::cmd
