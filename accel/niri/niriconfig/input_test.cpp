// get-input: the defaults and the sample configuration as Python's
// json.dumps writes them, the reader's edge cases, its failures as
// tracebacks, and its patterns against Python's re.
#include "accel/niri/niriconfig/input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// The document's text as the Part's tables give it, through Python.
const char* const kDefaultsPy = R"(
pointer = lambda scroll: {"natural_scroll": False, "left_handed": False, "middle_emulation": False,
                          "scroll_button_lock": False, "accel_profile": "flat", "accel_speed": 0.0,
                          "scroll_method": scroll}
doc = {
    "keyboard": {"layout": "us", "variant": "", "options": "", "track_layout": "global", "repeat_delay": 250,
                 "repeat_rate": 50, "numlock": False},
    "touchpad": {"tap": True, "natural_scroll": False, "dwt": False, "dwtp": False, "drag_lock": False,
                 "disabled_on_external_mouse": False, "left_handed": False, "middle_emulation": False,
                 "accel_profile": "adaptive", "accel_speed": 0.0, "tap_button_map": "left-right-middle",
                 "click_method": "button-areas", "scroll_method": "two-finger", "scroll_button_lock": False},
    "mouse": pointer("no-scroll"),
    "trackpoint": pointer("on-button-down"),
    "cursor": {"theme": "capitaine-cursors-light", "size": 24, "hide_when_typing": True},
    "general": {"disable_power_key_handling": False, "warp_mouse_to_focus": False,
                "warp_mouse_to_focus_mode": "separate", "focus_follows_mouse": False,
                "focus_follows_mouse_max_scroll": 0, "workspace_auto_back_and_forth": False, "mod_key": "Super",
                "mod_key_nested": "Alt"},
}
)";

TEST(NiriInput, DefaultsWithoutConfigurationAsPython) {
  Editor env;
  // The extra words must change nothing, neither the status nor the document.
  const Printed p = cli({"get-input", "ignored", "words"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  // The comparison is on the whole output, so key order, spacing, the final newline and the
  // difference between `0` and `0.0` all count.
  EXPECT_EQ(p.out, testkit::python(std::string(kDefaultsPy) + "import json\nprint(json.dumps(doc))\n"));
}

TEST(NiriInput, SampleConfigurationAsPython) {
  Editor env;
  env.sample();
  const Printed p = cli({"get-input"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  // Python's `update` keeps the position of keys that exist, so only values differ from the
  // defaults and the order is still checked. Whatever the sample states beyond the defaults has to
  // be listed here; `tap` stays true, for instance, only because the sample's touchpad block has
  // it.
  EXPECT_EQ(p.out, testkit::python(std::string(kDefaultsPy) + R"(
import json
doc["keyboard"].update(layout="us,de", options="grp:alt_shift_toggle,caps:escape", track_layout="window",
                       repeat_delay=300, repeat_rate=40)
doc["touchpad"].update(natural_scroll=True, dwt=True, accel_speed=0.2, click_method="clickfinger")
doc["mouse"].update(accel_speed=-0.3)
doc["general"].update(warp_mouse_to_focus=True, warp_mouse_to_focus_mode="center-xy", focus_follows_mouse=True,
                      focus_follows_mouse_max_scroll=25, workspace_auto_back_and_forth=True)
print(json.dumps(doc))
)"));
}

TEST(NiriInput, ReadsTheFileTheSectionLivesIn) {
  Editor env;
  env.sample();
  // Without its include line the section file is not read, config.kdl is.
  const std::string config = testkit::read_file(env.dir / "config.kdl");
  // The newline belongs to the search text so that the whole line is cut out and no blank one is
  // left behind.
  const std::string line = "include \"config.d/10-input-and-cursor.kdl\"\n";
  // Joins what stands before the include line, what stands after it, and a cursor block at top
  // level, so config.kdl now has a setting of its own to be found.
  testkit::write_file(env.dir / "config.kdl", config.substr(0, config.find(line)) +
                                                  config.substr(config.find(line) + line.size()) +
                                                  "cursor {\n    xcursor-size 48\n}\n");
  const Printed p = cli({"get-input"});
  EXPECT_EQ(p.status, 0);
  // The size comes from the added block and the theme from the defaults. `hide_when_typing` is
  // false because the block exists but does not have that line.
  EXPECT_NE(
      p.out.find("\"cursor\": {\"theme\": \"capitaine-cursors-light\", \"size\": 48, \"hide_when_typing\": false}"),
      std::string::npos)
      << p.out;
  // The sample's section file sets `us,de`. The closing quote right after `us` in the search text
  // rules that value out, so a match shows that the section file was not read.
  EXPECT_NE(p.out.find("\"layout\": \"us\","), std::string::npos) << p.out;
}

// What one key of the document holds, as json.dumps writes it.
std::string value_of(const py::Json& doc, std::string_view group, std::string_view key) {
  const py::Json* g = doc.get(group);
  const py::Json* v = g ? g->get(key) : nullptr;
  // Cannot be mistaken for a value: a JSON string would come with its quotes. A missing group and
  // a missing key read the same.
  if (!v) return "<missing>";
  std::string out;
  // The JSON spelling also shows the kind of number, so a speed stored as an integer would give
  // `1` and fail against `1.0`.
  py::dumps_into(*v, out);
  return out;
}

TEST(NiriInput, EdgeCases) {
  struct Case {
    std::string text;
    // Only the keys a case is about; keys that are not listed go unchecked for their value.
    std::vector<std::array<std::string, 3>> want;  // group, key, json.dumps of the value
  };
  // The cases come in groups: empty against blank blocks, flags with optional arguments, numbers,
  // comments, words that begin alike, nesting, and the xkb lines. Where two keys are listed, the
  // second often shows what must not change, such as the trackpoint's speed staying 0.0 when the
  // mouse's is set. `xrepeat-rate` is taken because that pattern is not bound to a line start, and
  // `\x1c` counts as whitespace there. `mylayout` is passed over because the xkb pattern is bound
  // to one.
  const std::vector<Case> cases = {
      {"input {\n    touchpad {}\n}", {{"touchpad", "tap", "true"}}},
      {"input {\n    touchpad { }\n}", {{"touchpad", "tap", "false"}, {"touchpad", "accel_profile", "\"adaptive\""}}},
      {"input {\n    touchpad { natural-scroll }\n}",
       {{"touchpad", "tap", "false"}, {"touchpad", "natural_scroll", "true"}}},
      {"input {\n    warp-mouse-to-focus\n}",
       {{"general", "warp_mouse_to_focus", "true"}, {"general", "warp_mouse_to_focus_mode", "\"separate\""}}},
      {"input {\n    warp-mouse-to-focus mode=\"center-xy\"\n}",
       {{"general", "warp_mouse_to_focus", "true"}, {"general", "warp_mouse_to_focus_mode", "\"center-xy\""}}},
      {"input {\n    warp-mouse-to-focus mode=\"\"\n}",
       {{"general", "warp_mouse_to_focus", "true"}, {"general", "warp_mouse_to_focus_mode", "\"separate\""}}},
      {"input {\n    warp-mouse-to-focus mode=\"x\" y\n}", {{"general", "warp_mouse_to_focus", "false"}}},
      {"input {\n    focus-follows-mouse max-scroll-amount=\"25%\"\n}",
       {{"general", "focus_follows_mouse", "true"}, {"general", "focus_follows_mouse_max_scroll", "25"}}},
      {"input {\n    focus-follows-mouse\n}",
       {{"general", "focus_follows_mouse", "true"}, {"general", "focus_follows_mouse_max_scroll", "0"}}},
      {"input {\n    touchpad {\n        accel-speed 1\n    }\n    mouse {\n        accel-speed -0.5\n    }\n}",
       {{"touchpad", "accel_speed", "1.0"}, {"mouse", "accel_speed", "-0.5"}, {"trackpoint", "accel_speed", "0.0"}}},
      {"input {\n    touchpad {\n        // tap\n        dwt\n    }\n}", {{"touchpad", "tap", "false"}}},
      {"input {\n    touchpad {\n        tap // comment\n    }\n}", {{"touchpad", "tap", "true"}}},
      {"input {\n    touchpad {\n        dwtp\n    }\n    mod-key-nested \"Super\"\n}",
       {{"touchpad", "dwt", "false"},
        {"touchpad", "dwtp", "true"},
        {"general", "mod_key", "\"Super\""},
        {"general", "mod_key_nested", "\"Super\""}}},
      {"layout {\n    input {\n        touchpad {\n            dwt\n        }\n    }\n}",
       {{"touchpad", "dwt", "false"}}},
      {"input {\n    devices {\n        touchpad {\n            dwt\n        }\n    }\n    keyboard {\n        mod-key "
       "\"Alt\"\n    }\n}",
       {{"touchpad", "dwt", "true"}, {"general", "mod_key", "\"Alt\""}}},
      {"input { keyboard { xkb { layout \"de\" } } }", {{"keyboard", "layout", "\"de\""}}},
      {"input { keyboard { xkb { options \"caps:escape\"; layout \"de\" } } }",
       {{"keyboard", "layout", "\"us\""}, {"keyboard", "options", "\"caps:escape\""}}},
      {"input {\n    keyboard {\n        xkb {\n"
       "            mylayout \"fr\"\n\t layout \"\xc3\xa9\\\\\"\n        }\n    }\n}",
       {{"keyboard", "layout", "\"\\u00e9\\\\\\\\\""}}},
      {"input {\n    keyboard {\n        layout \"fr\"\n        repeat-delay 0600\n        xrepeat-rate\x1c"
       "7\n    }\n}",
       {{"keyboard", "layout", "\"us\""},
        {"keyboard", "repeat_delay", "600"},
        {"keyboard", "repeat_rate", "7"},
        {"keyboard", "numlock", "false"}}},
      {"input {\n    keyboard {\n        numlock\n        track-layout \"window\"\n    }\n}",
       {{"keyboard", "numlock", "true"}, {"keyboard", "track_layout", "\"window\""}}},
      {"input {\n    trackpoint {\n        scroll-method \"no-scroll\"\n        left-handed\n    }\n}",
       {{"trackpoint", "scroll_method", "\"no-scroll\""},
        {"trackpoint", "left_handed", "true"},
        {"mouse", "scroll_method", "\"no-scroll\""},
        {"trackpoint", "natural_scroll", "false"}}},
      {"cursor {\n    xcursor-size 32\n}\ninput {\n    cursor {\n        xcursor-size 8\n    }\n}",
       {{"cursor", "size", "32"}, {"cursor", "hide_when_typing", "false"}}},
      {"cursor {}", {{"cursor", "hide_when_typing", "true"}}},
      {"cursor {\n    xcursor-theme \"\"\n    hide-when-typing  \n}",
       {{"cursor", "theme", "\"\""}, {"cursor", "hide_when_typing", "true"}}},
      {"input {\n    disable-power-key-handling\n    // workspace-auto-back-and-forth\n}",
       {{"general", "disable_power_key_handling", "true"}, {"general", "workspace_auto_back_and_forth", "false"}}},
      {"input {\n    touchpad {\n        click-method \"clickfinger\" // \"x\"\n        tap-button-map \"a\"\n    }\n}",
       {{"touchpad", "click_method", "\"clickfinger\""}, {"touchpad", "tap_button_map", "\"a\""}}},
  };
  for (const auto& c : cases) {
    auto doc = input_settings(c.text);
    // Has to stop the test, since `*doc` is used below and holds nothing after an error.
    ASSERT_TRUE(doc) << doc.error().type << ": " << doc.error().message;
    for (const auto& [group, key, want] : c.want)
      EXPECT_EQ(value_of(*doc, group, key), want) << group << "." << key << " of " << testkit::hex(c.text);
    // Whatever the text, the groups and keys are those of the defaults.
    const py::Json defaults = input_defaults();
    // An equal count together with equal names at each position shows that no put added a key,
    // dropped one or moved one. A misspelled group or key in the reader would turn up here as an
    // extra entry.
    ASSERT_EQ(doc->entries().size(), defaults.entries().size());
    for (std::size_t g = 0; g < defaults.entries().size(); ++g) {
      const auto& [name, keys] = defaults.entries()[g];
      EXPECT_EQ(doc->entries()[g].key, name);
      const auto& got = doc->entries()[g].value.entries();
      // The sizes must agree before the inner loop, which indexes both lists with the same `k`.
      ASSERT_EQ(got.size(), keys.entries().size());
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].key, keys.entries()[k].key);
    }
  }
}

TEST(NiriInput, NumbersPythonRefusesAreTracebacks) {
  // A 1 with 39 zeros, 40 digits in all. The largest 128-bit number has 39 digits, so the reader
  // refuses this one, with the wording of Python's `int()`.
  const std::string huge = "1" + std::string(39, '0');
  // Each integer reader and each real reader is driven to fail from a different block, so every
  // path that hands an error upwards is walked. The speeds are texts that the pattern accepts but
  // that are no numbers: a lone `-`, a lone `.`, and two dots in `1.2.3`.
  const struct {
    std::string text, line;
  } cases[] = {
      {"input {\n    keyboard {\n        repeat-delay " + huge + "\n    }\n}",
       "ValueError: invalid literal for int() with base 10: '" + huge + "'"},
      {"cursor {\n    xcursor-size " + huge + "\n}",
       "ValueError: invalid literal for int() with base 10: '" + huge + "'"},
      {"input {\n    focus-follows-mouse max-scroll-amount=\"" + huge + "%\"\n}",
       "ValueError: invalid literal for int() with base 10: '" + huge + "'"},
      {"input {\n    touchpad {\n        accel-speed -\n    }\n}",
       "ValueError: could not convert string to float: '-'"},
      {"input {\n    mouse {\n        accel-speed .\n    }\n}", "ValueError: could not convert string to float: '.'"},
      {"input {\n    trackpoint {\n        accel-speed 1.2.3\n    }\n}",
       "ValueError: could not convert string to float: '1.2.3'"},
      // The first failure in the reading order is the one reported.
      {"input {\n    touchpad {\n        accel-speed -\n    }\n    keyboard {\n        repeat-rate " + huge +
           "\n    }\n}",
       "ValueError: invalid literal for int() with base 10: '" + huge + "'"},
  };
  Editor env;
  fs::create_directories(env.dir);
  for (const auto& c : cases) {
    // The blocks stand in config.kdl itself with no include line, so this is the file that gets
    // read. Each case overwrites the one before.
    testkit::write_file(env.dir / "config.kdl", c.text);
    const Printed p = cli({"get-input"});
    EXPECT_EQ(p.status, 1);
    // Nothing may be printed before the failure, even when the bad number comes in the last block
    // read, as with the cursor size.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, traceback(c.line));
  }
  // A digit string that fits 128 bits is a number, as in Python.
  testkit::write_file(env.dir / "config.kdl", "cursor {\n    xcursor-size " + std::string(38, '9') + "\n}");
  // 38 nines are just under 10^38, and a signed 128-bit number reaches about 1.7 * 10^38. The
  // comma in the search text makes sure that no digit follows.
  EXPECT_NE(cli({"get-input"}).out.find("\"size\": " + std::string(38, '9') + ","), std::string::npos);
}

TEST(NiriInput, UnreadableFileIsTraceback) {
  Editor env;
  fs::create_directories(env.dir / "config.d");
  const fs::path file = env.dir / "config.d" / "10-input-and-cursor.kdl";
  // With the include line in place the section file is the one to be read, so the failures below
  // come from that file and not from config.kdl.
  testkit::write_file(env.dir / "config.kdl", "include \"config.d/10-input-and-cursor.kdl\"\n");
  // A byte that can start no character: the one message the runtime gives.
  const std::string bytes = "input {\n    // caf\xff\n}\n";
  testkit::write_file(file, bytes);
  // Python decodes the same bytes and words the error itself, so the reported position, byte 18
  // here, comes from the reference and not from a constant in the test.
  const std::string want = testkit::python(
      "try:\n    bytes.fromhex('" + testkit::hex(bytes) +
      "').decode('utf-8')\nexcept UnicodeDecodeError as e:\n    print(type(e).__name__ + ': ' + str(e))\n");
  Printed p = cli({"get-input"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  // `want` already ends with the newline that Python's `print` wrote, so none is added.
  EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\n" + want);

  // A directory in the file's place exists but cannot be read.
  fs::remove(file);
  // Takes the same path as the file just removed. Its status can be read, so it does not count as
  // a missing file and must not fall back to the defaults.
  fs::create_directory(file);
  p = cli({"get-input"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  // The message names the full path in quotes, as Python's own exception does.
  EXPECT_EQ(p.err, traceback("IsADirectoryError: [Errno 21] Is a directory: '" + file.string() + "'"));
}

TEST(NiriInput, PatternsMatchAsPythonsRe) {
  const std::vector<std::string_view> fixed = {
      detail::kTrackLayout,       detail::kRepeatDelay,  detail::kRepeatRate,     detail::kAccelProfile,
      detail::kAccelSpeed,        detail::kTapButtonMap, detail::kClickMethod,    detail::kScrollMethod,
      detail::kCursorTheme,       detail::kCursorSize,   detail::kHideWhenTyping, detail::kWarpMouse,
      detail::kFocusFollowsMouse, detail::kModKey,       detail::kModKeyNested};
  // The xkb words go in as they are, the flags escaped.
  std::vector<std::string> patterns(fixed.begin(), fixed.end());
  for (std::string_view word : {"layout", "variant", "options"}) {
    std::string p(detail::kXkbValue);
    // Filled in the same way as the reader does it, by replacing the `{}` with the unescaped word,
    // so the patterns tested are the ones used.
    patterns.push_back(p.replace(p.find("{}"), 2, word));
  }
  // The last three are no settings. They are there for the escaping: unescaped, `a.b` would match
  // `axb`, `x+` would match `xx`, and `\s` would match a blank.
  const std::vector<std::string> flags = {
      "tap", "dwt", "natural-scroll", "numlock", "disable-power-key-handling", "a.b", "x+", "\\s"};
  for (const auto& f : flags) patterns.push_back(detail::pattern(detail::kFlag, f));

  // Pieces chosen to meet the patterns halfway: the keywords, quoted and bare values, broken
  // numbers, and many kinds of blanks and line ends. The blanks matter most, because `\s` in
  // Python takes characters such as `\x1c`, while `^` in multi-line mode starts a line only after
  // `\n`.
  static const std::vector<std::string> fragments = {
      " ",
      "\t",
      "\n",
      "\r\n",
      "\r",
      "\x1c",
      "\x1d",
      "\x1f",
      "\xe2\x80\xa8",
      "\xc2\x85",
      "\xc2\xa0",
      "\xe1\xa0\x8e",
      "\"",
      "\"\"",
      "\"us\"",
      "\"a b\"",
      "%",
      "25",
      "0600",
      "-0.5",
      "1.2.3",
      ".",
      "-",
      "\xd9\xa3",
      "=",
      "layout",
      "variant",
      "options",
      "xkb",
      "track-layout",
      "repeat-delay",
      "repeat-rate",
      "accel-profile",
      "accel-speed",
      "tap-button-map",
      "click-method",
      "scroll-method",
      "xcursor-theme",
      "xcursor-size",
      "hide-when-typing",
      "warp-mouse-to-focus",
      "mode=",
      "mode=\"center-xy\"",
      "focus-follows-mouse",
      "max-scroll-amount=\"25%\"",
      "max-scroll-amount=",
      "mod-key",
      "mod-key-nested",
      "tap",
      "dwt",
      "dwtp",
      "natural-scroll",
      "numlock",
      "a.b",
      "axb",
      "x+",
      "xx",
      "\\s",
      " s",
      "\xc3\xa9",
      "{",
      "}",
  };
  // The seed is fixed, so the same texts come up in every run and a failing one can be found
  // again.
  std::mt19937 rng(1112);
  // Texts that chance might not produce: no text at all, a word with no line end, a word between
  // line feeds, and a flag followed by a separator that is whitespace but no line feed.
  std::vector<std::string> texts = {"", "tap", "\ntap\n", "  warp-mouse-to-focus\n", "focus-follows-mouse\x1c"};
  for (int k = 0; k < 600; ++k) {
    std::string t;
    // Between 1 and 12 pieces. Short texts leave a fair chance that a keyword and its value end up
    // side by side.
    const unsigned length = 1 + rng() % 12;
    for (unsigned i = 0; i < length; ++i) t += fragments[rng() % fragments.size()];
    texts.push_back(t);
  }
  // Every pattern meets every text: 15 fixed ones, 3 for xkb and 8 flags against 605 texts, 15730
  // pairs. They are collected first and compared in a single call.
  std::vector<testkit::FinditerCase> cases;
  for (const auto& p : patterns)
    for (const auto& t : texts) cases.push_back({p, t});
  expect_finditer_as_python(cases);
}

}  // namespace
}  // namespace accel::niriconfig
