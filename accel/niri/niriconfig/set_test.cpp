// `set SECTION KEY VALUE` on the sample configuration and on small files
// that show one rule each: the line each key changes, every message, the
// values that never reach a file, and the edits of one animation type.
#include "accel/niri/niriconfig/set.h"

#include "accel/niri/niriconfig/outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// Calls set itself rather than run_cli, so that an exception stays visible as its type and message
// beside whatever was printed before it.
Caught<Outcome> run_set(std::vector<std::string> args) {
  return caught([&] { return set(args); });
}

// The message goes in without JSON escaping, so an expected message must hold no double quote,
// backslash or line break.
std::string error_doc(const std::string& message) { return "{\"error\": \"" + message + "\"}\n"; }

// The lines that differ between two texts, taken as one stretch between
// their common first and last lines.
struct Diff {
  std::size_t line = 0;  // 1-based, where the stretch begins
  // An insertion leaves `removed` empty and a deletion leaves `added` empty; `line` is then where
  // the new lines begin or the old ones began.
  std::vector<std::string> removed, added;
  // Equality covers the position as well as the lines, which is what tells apart edits of
  // identical lines in different blocks.
  bool operator==(const Diff&) const = default;
};

// Skips the equal lines at the front, then those at the back, and returns what is left in the
// middle. Two separate changes come out as one stretch with the untouched lines between them, so
// an unexpected second edit makes a case fail.
Diff diff(const std::string& before, const std::string& after) {
  const auto a = testkit::split_lines(before), b = testkit::split_lines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  return {head + 1, {a.begin() + head, a.end() - tail}, {b.begin() + head, b.end() - tail}};
}

// googletest finds this by argument-dependent lookup, so it has to stay in Diff's namespace; a
// failed comparison then shows the position and the lines instead of raw bytes.
void PrintTo(const Diff& d, std::ostream* os) {
  *os << "at " << d.line << " -" << testing::PrintToString(d.removed) << " +" << testing::PrintToString(d.added);
}

TEST(NiriSet, EachEditChangesExactlyItsLines) {
  // Three types carry this line in the sample: horizontal-view-movement, window-movement and
  // window-resize. Their cases differ in the expected line number, 21, 25 or 29, which shows whose
  // block was edited.
  const std::string spring = "        spring damping-ratio=1.0 stiffness=800 epsilon=0.0001";
  // Line numbers refer to the sample configuration, so adding or dropping a line there shifts
  // every later expectation for that file.
  const struct {
    std::vector<std::string> args;
    std::string file;
    // The expected lines show how a value is formed as well as where it lands: "1, 6" for
    // shadow.offset becomes x=1 y=6, and the strength light becomes the pair passes 2 and offset
    // 2.0. A value the file quotes, such as a colour or layout, arrives bare and is written with
    // quotes.
    Diff want;
  } cases[] = {
      // layout: whole keys, then PROP before SUB
      {{"layout", "gaps", "20"}, "20-layout-and-overview.kdl", {4, {"    gaps 16"}, {"    gaps 20"}}},
      // Words after VALUE are ignored.
      {{"layout", "gaps", "8", "16"}, "20-layout-and-overview.kdl", {4, {"    gaps 16"}, {"    gaps 8"}}},
      {{"layout", "overview.zoom", "0.7"}, "20-layout-and-overview.kdl", {46, {"    zoom 0.5"}, {"    zoom 0.7"}}},
      {{"layout", "overview-zoom", "0.6"}, "20-layout-and-overview.kdl", {46, {"    zoom 0.5"}, {"    zoom 0.6"}}},
      {{"layout", "center-focused-column", "always"},
       "20-layout-and-overview.kdl",
       {5, {"    center-focused-column \"never\""}, {"    center-focused-column \"always\""}}},
      {{"layout", "always-center-single-column", "on"},
       "20-layout-and-overview.kdl",
       // A flag line is added at the depth of a subsection, and the block's
       // closing brace takes the indentation the body ended with.
       {43, {"}"}, {"        always-center-single-column", "    }"}}},
      {{"layout", "focus-ring.width", "4"}, "20-layout-and-overview.kdl", {17, {"        width 2"}, {"        width 4"}}},
      {{"layout", "border.active-color", "#112233"},
       "20-layout-and-overview.kdl",
       {25, {"        active-color \"#ffc87f\""}, {"        active-color \"#112233\""}}},
      {{"layout", "border.enabled", "on"}, "20-layout-and-overview.kdl", {23, {"        off"}, {"        on"}}},
      {{"layout", "shadow.spread", "8"}, "20-layout-and-overview.kdl", {32, {"        spread 5"}, {"        spread 8"}}},
      {{"layout", "shadow.offset", "1, 6"},
       "20-layout-and-overview.kdl",
       {33, {"        offset x=0 y=5"}, {"        offset x=1 y=6"}}},
      {{"layout", "struts.top", "8"}, "20-layout-and-overview.kdl", {40, {"        top 0"}, {"        top 8"}}},
      // input: the subsections, xkb, flags and the top-level keys
      {{"input", "keyboard.layout", "us"},
       "10-input-and-cursor.kdl",
       {6, {"            layout \"us,de\""}, {"            layout \"us\""}}},
      {{"input", "keyboard.repeat-rate", "25"},
       "10-input-and-cursor.kdl",
       {11, {"        repeat-rate 40"}, {"        repeat-rate 25"}}},
      // Uncommenting the body's last line takes the white space after it, as
      // re.sub's `\s*$` does at the end of the body.
      {{"input", "keyboard.numlock", "on"},
       "10-input-and-cursor.kdl",
       {13, {"        // numlock", "    }"}, {"        numlock}"}}},
      {{"input", "touchpad.tap", "off"}, "10-input-and-cursor.kdl", {17, {"        tap"}, {}}},
      {{"input", "touchpad.drag-lock", "on"},
       "10-input-and-cursor.kdl",
       {20, {"        // drag-lock"}, {"        drag-lock"}}},
      {{"input", "touchpad.click-method", "button-areas"},
       "10-input-and-cursor.kdl",
       {24, {"        click-method \"clickfinger\""}, {"        click-method \"button-areas\""}}},
      {{"input", "mouse.accel-speed", "0.5"},
       "10-input-and-cursor.kdl",
       {30, {"        accel-speed -0.3"}, {"        accel-speed 0.5"}}},
      {{"input", "trackpoint.scroll-method", "edge"},
       "10-input-and-cursor.kdl",
       {36, {"        scroll-method \"on-button-down\""}, {"        scroll-method \"edge\""}}},
      {{"input", "focus-follows-mouse", "on"},
       "10-input-and-cursor.kdl",
       {39, {"    focus-follows-mouse max-scroll-amount=\"25%\""}, {"    focus-follows-mouse on"}}},
      {{"input", "focus-follows-mouse", ""},
       "10-input-and-cursor.kdl",
       {39, {"    focus-follows-mouse max-scroll-amount=\"25%\""}, {"    focus-follows-mouse"}}},
      {{"input", "focus-follows-mouse", "off"},
       "10-input-and-cursor.kdl",
       {39, {"    focus-follows-mouse max-scroll-amount=\"25%\""}, {}}},
      {{"input", "warp-mouse-to-focus", "center-xy-always"},
       "10-input-and-cursor.kdl",
       {40, {"    warp-mouse-to-focus mode=\"center-xy\""}, {"    warp-mouse-to-focus mode=\"center-xy-always\""}}},
      {{"input", "warp-mouse-to-focus", "yes"},
       "10-input-and-cursor.kdl",
       {40, {"    warp-mouse-to-focus mode=\"center-xy\""}, {"    warp-mouse-to-focus"}}},
      {{"input", "warp-mouse-to-focus", "off"},
       "10-input-and-cursor.kdl",
       {40, {"    warp-mouse-to-focus mode=\"center-xy\""}, {}}},
      {{"input", "workspace-auto-back-and-forth", "off"},
       "10-input-and-cursor.kdl",
       {41, {"    workspace-auto-back-and-forth"}, {}}},
      {{"input", "mod-key", "Alt"}, "10-input-and-cursor.kdl", {42, {"    mod-key \"Super\""}, {"    mod-key \"Alt\""}}},
      {{"input", "mod-key-nested", "Super"},
       "10-input-and-cursor.kdl",
       {43, {"    mod-key-nested \"Alt\""}, {"    mod-key-nested \"Super\""}}},
      {{"input", "cursor.hide-when-typing", "off"}, "10-input-and-cursor.kdl", {49, {"    hide-when-typing"}, {}}},
      // animations: the named type's own lines, even where an earlier type
      // carries the identical spring line
      {{"animations", "slowdown", "2.0"}, "60-animations.kdl", {4, {"    slowdown 1.0"}, {"    slowdown 2.0"}}},
      {{"animations", "workspace-switch.damping-ratio", "0.8"},
       "60-animations.kdl",
       {7,
        {"        spring damping-ratio=1.0 stiffness=1000 epsilon=0.0001"},
        {"        spring damping-ratio=0.8 stiffness=1000 epsilon=0.0001"}}},
      {{"animations", "horizontal-view-movement.stiffness", "900"},
       "60-animations.kdl",
       {21, {spring}, {"        spring damping-ratio=1.0 stiffness=900 epsilon=0.0001"}}},
      {{"animations", "window-movement.stiffness", "900"},
       "60-animations.kdl",
       {25, {spring}, {"        spring damping-ratio=1.0 stiffness=900 epsilon=0.0001"}}},
      {{"animations", "window-resize.epsilon", "0.001"},
       "60-animations.kdl",
       {29, {spring}, {"        spring damping-ratio=1.0 stiffness=800 epsilon=0.001"}}},
      {{"animations", "window-open.stiffness", "700"}, "60-animations.kdl", {11, {}, {"        spring stiffness=700"}}},
      {{"animations", "window-close.enabled", "off"}, "60-animations.kdl", {18, {}, {"        off"}}},
      {{"animations", "recent-windows-close.damping-ratio", "0.7"},
       "60-animations.kdl",
       {4, {}, {"    recent-windows-close {", "        spring damping-ratio=0.7", "    }"}}},
      {{"animations", "screenshot-ui-open.enabled", "off"},
       "60-animations.kdl",
       {4, {}, {"    screenshot-ui-open {", "        off", "    }"}}},
      // blur: the layer rules' own block
      {{"blur", "strength", "light"},
       "80-layer-rules.kdl",
       {17, {"    passes 3", "    offset 3.0"}, {"    passes 2", "    offset 2.0"}}},
      {{"blur", "noise", "0.05"}, "80-layer-rules.kdl", {19, {"    noise 0.02"}, {"    noise 0.05"}}},
      {{"blur", "saturation", "1e0"}, "80-layer-rules.kdl", {20, {"    saturation 1.5"}, {"    saturation 1e0"}}},
      {{"blur", "enabled", "off"}, "80-layer-rules.kdl", {21, {}, {"    off"}}},
  };
  for (const auto& c : cases) {
    // A fresh editor for each case keeps edits from adding up; otherwise a line inserted by one
    // case would move the line numbers of the next.
    Editor e;
    e.sample();
    const fs::path file = e.at("config.d/" + c.file);
    // Read ahead of the command, as the file is changed in place and the old text is needed for
    // the diff.
    const std::string before = read_file(file);
    const Caught<Outcome> p = run_set(c.args);
    const std::string where = testing::PrintToString(c.args);
    // An exception leaves no status to read, so the case has to stop here before the result is
    // dereferenced.
    ASSERT_TRUE(p.result) << where;
    EXPECT_EQ(*p.result, 0) << where << p.out;
    // blur answers with a document of its own that names no file; the other sections here report
    // the file they wrote.
    if (c.args[0] == "blur") {
      EXPECT_EQ(p.out, "{\"ok\": true}\n") << where;
    } else {
      EXPECT_EQ(p.out, "{\"success\": true, \"file\": \"" + file.string() + "\"}\n") << where;
    }
    EXPECT_EQ(diff(before, read_file(file)), c.want) << where;
  }
}

// Whole files are compared here, so indentation is part of what is held. In an input block without
// a trackpoint, accel-speed gets four spaces and a closing brace at column zero, while the flag
// natural-scroll gets eight spaces and an indented brace.
TEST(NiriSet, KeysThatCreateOrTakeTheirBlock) {
  const struct {
    std::vector<std::string> args;
    // Both texts are complete files. Where they are equal, as for gaps without a layout block, the
    // command still has to succeed. An empty keyboard.variant removes the line instead of writing
    // an empty string, and a commented `// off` counts neither as blur's flag nor as something to
    // delete.
    std::string before, after;
  } cases[] = {
      {{"input", "trackpoint.accel-speed", "0.3"},
       "input {\n    mouse {\n    }\n}\n",
       "input {\n    mouse {\n    }\n    trackpoint {\n    accel-speed 0.3\n}\n}\n"},
      {{"input", "trackpoint.natural-scroll", "on"},
       "input {\n}\n",
       "input {\n    trackpoint {\n        natural-scroll\n    }\n}\n"},
      {{"input", "keyboard.options", "caps:escape"},
       "input {\n    keyboard {\n        numlock\n    }\n}\n",
       "input {\n    keyboard {\n        numlock\n        xkb {\n            options \"caps:escape\"\n        }\n    }\n}\n"},
      {{"input", "keyboard.variant", ""},
       "input {\n    keyboard {\n        xkb {\n            layout \"de\"\n            variant \"nodeadkeys\"\n        }\n    }\n}\n",
       "input {\n    keyboard {\n        xkb {\n            layout \"de\"\n        }\n    }\n}\n"},
      {{"layout", "struts.left", "32"},
       "layout {\n    gaps 8\n}\n",
       "layout {\n    gaps 8\n    struts {\n    left 32\n}\n}\n"},
      // width is tried before the SUB names
      {{"layout", "shadow.width", "4"},
       "layout {\n    shadow {\n        on\n    }\n}\n",
       "layout {\n    shadow {\n        on\n    width 4\n}\n}\n"},
      // The first block of that name anywhere, not only at the top level.
      {{"layout", "tab-indicator.urgent-color", "red"},
       "layout {\n    tab-indicator {\n        width 4\n    }\n}\n",
       "layout {\n    tab-indicator {\n        width 4\n    urgent-color \"red\"\n}\n}\n"},
      // A value that is not `on` removes a flag, whatever it is.
      {{"input", "touchpad.dwt", "On"}, "input {\n    touchpad {\n        dwt\n    }\n}\n",
       "input {\n    touchpad {\n    }\n}\n"},
      // The block a key names missing: the text is written unchanged.
      {{"layout", "gaps", "8"}, "overview {\n}\n", "overview {\n}\n"},
      {{"animations", "window-open.enabled", "on"}, "animations {\n}\n", "animations {\n}\n"},
      // blur's block is added, commented, before the key is used.
      {{"blur", "strength", "balanced"},
       "layer-rule {\n}\n\n\n",
       "layer-rule {\n}\n\n// Niri's blur behind surfaces that ask for it (nexil glass set to Blur).\n"
       "blur {\n    passes 3\n    offset 3.0\n}\n"},
      {{"blur", "enabled", "on"}, "",
       "\n\n// Niri's blur behind surfaces that ask for it (nexil glass set to Blur).\nblur {\n}\n"},
      {{"blur", "enabled", "on"}, "blur {\n    // off\n    off\n}\n", "blur {\n    // off\n}\n"},
      {{"blur", "enabled", "off"}, "blur {\n    // off\n}\n", "blur {\n    // off\n    off\n}\n"},
  };
  // Keyed by the section word, args[0]. at() throws for a section that is not listed, so a case
  // for another section needs its file added here first.
  const std::map<std::string, std::string> files = {
      {"input", "config.d/10-input-and-cursor.kdl"},
      {"layout", "config.d/20-layout-and-overview.kdl"},
      {"animations", "config.d/60-animations.kdl"},
      {"blur", "config.d/80-layer-rules.kdl"},
  };
  for (const auto& c : cases) {
    Editor e;
    const std::string rel = files.at(c.args[0]);
    e.only(rel, c.before);
    const Caught<Outcome> p = run_set(c.args);
    const std::string where = testing::PrintToString(c.args);
    ASSERT_TRUE(p.result) << where;
    // Status 0 is expected even where the key found nothing to change; a missing block is no error
    // for these cases.
    EXPECT_EQ(*p.result, 0) << where << p.out;
    EXPECT_EQ(read_file(e.at(rel)), c.after) << where;
  }
}

TEST(NiriSet, WindowRuleKeysAndTheirTruth) {
  // A rule without a match line. This is the rule in which the blur, radius, clipping and
  // active-opacity cases expect their change.
  const std::string global = "window-rule {\n    geometry-corner-radius 16\n}\n";
  // A rule that matches games by app-id and sets its own opacity, to show what a change to the
  // general rule does to a more specific one.
  const std::string games = "\nwindow-rule {\n    match app-id=\"^steam_app_\"\n    opacity 1.0\n}\n";
  // The games rule after blur is turned on or active-opacity is set: it gains a background-effect
  // with blur false, and its own opacity stays 1.0. Clearing blur does not add this block.
  const std::string games_protected =
      "\nwindow-rule {\n    match app-id=\"^steam_app_\"\n    opacity 1.0\n"
      "    background-effect {\n        blur false\n    }\n}\n";
  // Serves twice: as the result of turning blur on, and as the starting text for the case that
  // clears it. Clearing takes the whole background-effect block away, not just the line in it.
  const std::string blurred =
      "window-rule {\n    geometry-corner-radius 16\n    background-effect {\n        blur true\n    }\n}\n";
  // Radii are cut toward zero, not rounded or floored: 12.7 gives 12 and " -3.9 " gives -3, with
  // the spaces around the number accepted. An opacity of 1 is written as 1.0.
  const struct {
    std::vector<std::string> args;
    // border-behind off deletes the line from each rule without a match, whether it says true or
    // false, and leaves the rule matched by title alone. inactive-opacity changes the
    // is-active=false rule if there is one; otherwise it appends one, and the blank lines at the
    // file's end shrink to a single one.
    std::string before, after;
  } cases[] = {
      {{"window-rules", "blur", "on"}, global + games, blurred + games_protected},
      {{"window-rules", "blur", "1"}, global + games, blurred + games_protected},
      {{"window-rules", "blur", "true"}, global + games, blurred + games_protected},
      // Case counts: True is not true, so blur is cleared and the games rule left alone.
      {{"window-rules", "blur", "True"}, blurred + games, global + games},
      {{"window-rules", "xray", "off"},
       global,
       "window-rule {\n    geometry-corner-radius 16\n    background-effect {\n        xray false\n    }\n}\n"},
      {{"window-rules", "xray", "on"}, global, global},
      {{"window-rules", "corner-radius", "12.7"}, global, "window-rule {\n    geometry-corner-radius 12\n}\n"},
      {{"window-rules", "corner-radius", " -3.9 "}, global, "window-rule {\n    geometry-corner-radius -3\n}\n"},
      {{"window-rules", "border-behind", "on"},
       global,
       "window-rule {\n    draw-border-with-background false\n    geometry-corner-radius 16\n}\n"},
      {{"window-rules", "border-behind", "off"},
       "window-rule {\n    draw-border-with-background false\n}\nwindow-rule {\n    match title=\"x\"\n"
       "    draw-border-with-background false\n}\nwindow-rule {\n    draw-border-with-background  true \n}\n",
       "window-rule {\n}\nwindow-rule {\n    match title=\"x\"\n    draw-border-with-background false\n}\n"
       "window-rule {\n}\n"},
      {{"window-rules", "active-opacity", "1"},
       global + games,
       "window-rule {\n    opacity 1.0\n    geometry-corner-radius 16\n}\n" + games_protected},
      {{"window-rules", "inactive-opacity", "0.7"},
       "window-rule {\n    match is-active=false\n    opacity 0.9\n}\n",
       "window-rule {\n    match is-active=false\n    opacity 0.7\n}\n"},
      {{"window-rules", "inactive-opacity", "0.7"},
       global + "\n\n",
       global + "\nwindow-rule {\n    match is-active=false\n    opacity 0.7\n}\n"},
      // Only the word true turns clipping on.
      {{"window-rules", "clip-to-geometry", "on"}, global,
       "window-rule {\n    clip-to-geometry false\n    geometry-corner-radius 16\n}\n"},
      {{"window-rules", "clip-to-geometry", "true"}, global,
       "window-rule {\n    clip-to-geometry true\n    geometry-corner-radius 16\n}\n"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.only("config.d/30-window-rules.kdl", c.before);
    const Caught<Outcome> p = run_set(c.args);
    const std::string where = testing::PrintToString(c.args);
    ASSERT_TRUE(p.result) << where;
    EXPECT_EQ(*p.result, 0) << where << p.out;
    // The whole file is compared, so a change that strays into the games rule or another block
    // shows up as well.
    EXPECT_EQ(read_file(e.at("config.d/30-window-rules.kdl")), c.after) << where;
  }
  // Numbers that do not convert end in Python's exception, nothing written.
  for (const std::string key : {"corner-radius", "active-opacity"}) {
    Editor e;
    e.only("config.d/30-window-rules.kdl", global);
    // Both keys convert through float first, which is why the radius reports the same message as
    // the opacity and why 12.7 is accepted as a radius at all.
    const Caught<Outcome> p = run_set({"window-rules", key, "wide"});
    ASSERT_FALSE(p.result) << key;
    EXPECT_EQ(p.result.error().type, "ValueError");
    EXPECT_EQ(p.result.error().message, "could not convert string to float: 'wide'");
    // No error document is printed: the exception leaves set, and turning it into output is left
    // to the caller.
    EXPECT_EQ(p.out, "");
    // The conversion has to come before any write, or a bad number would leave a half-made change
    // behind.
    EXPECT_EQ(read_file(e.at("config.d/30-window-rules.kdl")), global);
  }
}

// Every file below `dir`, named relative to it, with its text.
std::string tree(const fs::path& dir) {
  std::string all;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    // Names are relative to `dir`, so two sandboxes with different roots can be compared. The
    // texts are taken as they are: a sandbox path written inside a file would still make two trees
    // differ.
    if (f.is_regular_file()) all += fs::relative(f.path(), dir).string() + "\n" + read_file(f.path()) + "\n";
  }
  return all;
}

// The text with the sandbox's root written as ROOT, so that documents of
// two sandboxes compare.
std::string rooted(std::string text, const fs::path& root) {
  const std::string from = root.string();
  // The search resumes at the place just replaced, so a document that names the root several times
  // is rewritten throughout, from left to right.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), "ROOT");
  return text;
}

TEST(NiriSet, OutputIsPersistOutputsOwnChange) {
  // What set output prints and writes is what persist-output does with
  // NAME and PROP=VALUE, refusals included.
  const struct {
    // The same change in the words of each command: set takes "DP-1.scale" and "1.5" where
    // persist-output takes "DP-1" and "scale=1.5". The last cases, with a line break or a double
    // quote in them, hold that both commands treat such words alike too.
    std::vector<std::string> set, persist;
  } cases[] = {
      {{"output", "DP-1.scale", "1.5"}, {"DP-1", "scale=1.5"}},
      {{"output", "DP-1.mode", "1920x1080@59.951"}, {"DP-1", "mode=1920x1080@59.951"}},
      {{"output", "HDMI-A-1.vrr", "on-demand"}, {"HDMI-A-1", "vrr=on-demand"}},
      {{"output", "DP-1.transform", "90"}, {"DP-1", "transform=90"}},
      {{"output", "DP-1.position", "1920,0"}, {"DP-1", "position=1920,0"}},
      {{"output", "DP-1.scale", "2\n"}, {"DP-1", "scale=2\n"}},
      {{"output", "DP-1.mode", "1920x1080\" spawn"}, {"DP-1", "mode=1920x1080\" spawn"}},
      {{"output", "DP\"-1.scale", "2"}, {"DP\"-1", "scale=2"}},
  };
  for (const auto& c : cases) {
    std::string via_set, via_persist;
    Caught<Outcome> set_printed, persist_printed;
    {
      // Each command gets its own sandbox with the same sample, and the braces end the first
      // before the second begins. Run in one sandbox, the second command would start from the
      // first one's result.
      Editor e;
      e.sample();
      set_printed = run_set(c.set);
      // A printed document may name the file by its full path, which differs between the two
      // sandboxes; both outputs are therefore rewritten before they are compared.
      set_printed.out = rooted(set_printed.out, e.box.root);
      via_set = tree(e.dir);
    }
    {
      Editor e;
      e.sample();
      // persist_output is called directly instead of through caught, so its output is captured
      // here. The capture has to start before the call and be collected after it.
      testing::internal::CaptureStdout();
      Outcome r = persist_output(c.persist);
      persist_printed = {std::move(r), rooted(testing::internal::GetCapturedStdout(), e.box.root)};
      via_persist = tree(e.dir);
    }
    const std::string where = testing::PrintToString(c.set);
    ASSERT_TRUE(set_printed.result && persist_printed.result) << where;
    EXPECT_EQ(*set_printed.result, *persist_printed.result) << where;
    EXPECT_EQ(set_printed.out, persist_printed.out) << where;
    // Comparing whole trees rather than one file also shows a file that one command touches and
    // the other does not.
    EXPECT_EQ(via_set, via_persist) << where;
  }
}

TEST(NiriSet, OneAnimationTypeChangesWhereAnotherLooksAlike) {
  // recent-windows-close comes first and carries window-open's spring line.
  const std::string before =
      "animations {\n"
      "    recent-windows-close {\n"
      "        spring damping-ratio=1.0 stiffness=800 epsilon=0.0001\n"
      "    }\n"
      "    window-close {\n"
      "        duration-ms 150\n"
      "    }\n"
      "    window-open {\n"
      "        spring damping-ratio=1.0 stiffness=800 epsilon=0.0001\n"
      "    }\n"
      "}\n";
  const struct {
    std::vector<std::string> args;
    // The spring lines of window-open and recent-windows-close are identical in the text, so 9 and
    // 3 are what prove that the right block was edited.
    Diff want;
  } cases[] = {
      {{"animations", "window-open.stiffness", "600"},
       {9,
        {"        spring damping-ratio=1.0 stiffness=800 epsilon=0.0001"},
        {"        spring damping-ratio=1.0 stiffness=600 epsilon=0.0001"}}},
      {{"animations", "window-close.damping-ratio", "0.5"}, {6, {}, {"        spring damping-ratio=0.5"}}},
      {{"animations", "window-close.enabled", "off"}, {7, {}, {"        off"}}},
      {{"animations", "recent-windows-close.stiffness", "500"},
       {3,
        {"        spring damping-ratio=1.0 stiffness=800 epsilon=0.0001"},
        {"        spring damping-ratio=1.0 stiffness=500 epsilon=0.0001"}}},
  };
  for (const auto& c : cases) {
    Editor e;
    e.only("config.d/60-animations.kdl", before);
    const Caught<Outcome> p = run_set(c.args);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(*p.result, 0) << p.out;
    // `before` is shared by the cases and written anew for each, so the line numbers hold for
    // every one of them.
    EXPECT_EQ(diff(before, read_file(e.at("config.d/60-animations.kdl"))), c.want) << c.args[1];
  }
}

// These texts put something that looks like the target in front of the real block: a commented
// head, or a type block at the top level. An edit that took the first match in the whole file
// would change the wrong text.
TEST(NiriSet, AnimationEditsStayInsideTheAnimationsBlock) {
  const struct {
    std::string before;
    std::vector<std::string> args;
    // In the last two cases the top-level window-open keeps its off, while the one inside
    // animations gains or loses its own. Turning the type on removes the flag and keeps
    // duration-ms.
    std::string after;
  } cases[] = {
      // An earlier text that looks like the block's head is not it.
      {"// animations {\n//     old\n// }\nanimations {\n    slowdown 1.0\n}\n",
       {"animations", "window-open.enabled", "off"},
       "// animations {\n//     old\n// }\nanimations {\n    window-open {\n        off\n    }\n    slowdown 1.0\n}\n"},
      // No line break after the brace to take: the type goes right after it.
      {"animations { slowdown 2.0; }\n",
       {"animations", "window-open.damping-ratio", "0.9"},
       "animations {\n    window-open {\n        spring damping-ratio=0.9\n    }\n slowdown 2.0; }\n"},
      // A type block outside `animations` is not the type's.
      {"window-open {\n    off\n}\nanimations {\n    window-open {\n        duration-ms 100\n    }\n}\n",
       {"animations", "window-open.enabled", "off"},
       "window-open {\n    off\n}\nanimations {\n    window-open {\n        duration-ms 100\n        off\n    }\n}\n"},
      {"window-open {\n    off\n}\nanimations {\n    window-open {\n        duration-ms 100\n        off\n    }\n}\n",
       {"animations", "window-open.enabled", "on"},
       "window-open {\n    off\n}\nanimations {\n    window-open {\n        duration-ms 100\n    }\n}\n"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.only("config.d/60-animations.kdl", c.before);
    const Caught<Outcome> p = run_set(c.args);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(*p.result, 0) << p.out;
    EXPECT_EQ(read_file(e.at("config.d/60-animations.kdl")), c.after) << c.before;
  }
}

// Each case ends in an error document before niri is asked. Fewer than three words give the usage
// line, and section names count case, so Layout is unknown.
TEST(NiriSet, EveryMessageAndNothingWritten) {
  const struct {
    std::vector<std::string> args;
    // The dot in a key decides the wording: tap alone is an unknown key, pen.tap an unknown
    // subsection, and mouse.tap an unknown prop of a known one. An output key is split at its
    // first dot, so eDP.1.scale means the output eDP and the prop 1.scale.
    std::string message;
  } cases[] = {
      {{}, "Usage: set <section> <key> <value>"},
      {{"layout", "gaps"}, "Usage: set <section> <key> <value>"},
      {{"Layout", "gaps", "4"}, "Unknown section: Layout"},
      {{"blur", "strength", "huge"}, "unknown blur strength: huge"},
      {{"blur", "noise", "abc"}, "invalid noise: abc"},
      {{"blur", "saturation", "1.5x"}, "invalid saturation: 1.5x"},
      {{"blur", "passes", "3"}, "unknown blur key: passes"},
      {{"input", "tap", "on"}, "Unknown input key: tap"},
      {{"input", "pen.tap", "on"}, "Unknown input subsection: pen"},
      {{"input", "mouse.tap", "on"}, "Unknown mouse prop: tap"},
      {{"input", "trackpoint.tap", "on"}, "Unknown trackpoint prop: tap"},
      {{"input", "cursor.size", "24"}, "Unknown cursor prop: size"},
      {{"input", "keyboard.model", "pc105"}, "Unknown keyboard prop: model"},
      {{"input", "touchpad.speed", "1"}, "Unknown touchpad prop: speed"},
      {{"layout", "gap", "4"}, "Unknown layout key: gap"},
      {{"layout", "shadow.blur", "4"}, "Unknown layout sub-prop: shadow.blur"},
      {{"layout", "struts.middle", "4"}, "Unknown layout sub-prop: struts.middle"},
      {{"layout", "border.spread", "4"}, "Unknown layout sub-prop: border.spread"},
      {{"animations", "speed", "2"}, "Unknown animations key: speed"},
      {{"animations", "fade.stiffness", "2"}, "Unknown animation type: fade"},
      {{"animations", "window-open.duration-ms", "2"}, "Unknown spring param: duration-ms"},
      {{"window-rules", "opacity", "1"}, "Unknown window-rules key: opacity"},
      {{"output", "DP-1", "1.5"}, "output key must be <name>.<prop>"},
      {{"output", "DP-1.rate", "60"}, "Unknown output prop: rate"},
      {{"output", "eDP.1.scale", "2"}, "Unknown output prop: 1.scale"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.sample();
    // The fake records its calls; an empty record shows that the command gave up before any text
    // went to validation.
    auto niri = e.box.fake("niri");
    // blur writes without asking niri, so the empty call record would not reveal a wrong write of
    // this file. Its text is compared for that reason.
    const std::string before = read_file(e.at("config.d/80-layer-rules.kdl"));
    const Caught<Outcome> p = run_set(c.args);
    const std::string where = testing::PrintToString(c.args);
    ASSERT_TRUE(p.result) << where;
    EXPECT_EQ(*p.result, 1) << where;
    EXPECT_EQ(p.out, error_doc(c.message)) << where;
    EXPECT_TRUE(niri.calls().empty()) << where;
    EXPECT_EQ(read_file(e.at("config.d/80-layer-rules.kdl")), before) << where;
  }
}

// The key used below is unknown to each of these sections, so getting the message about the file
// proves that the file is looked for first.
TEST(NiriSet, AMissingFileIsReportedBeforeTheKey) {
  const struct {
    std::string section, message;
  } cases[] = {
      {"blur", "layer rules config file not found"},
      {"input", "input config file not found"},
      {"layout", "layout config file not found"},
      {"animations", "animations config file not found"},
      {"window-rules", "window rules config file not found"},
  };
  for (const auto& c : cases) {
    Editor e;
    // The directory exists but is empty, which leaves the missing file as the cause of the
    // message.
    fs::create_directories(e.dir / "config.d");
    const Caught<Outcome> p = run_set({c.section, "no-such-key", "1"});
    ASSERT_TRUE(p.result);
    EXPECT_EQ(*p.result, 1);
    EXPECT_EQ(p.out, error_doc(c.message));
    // A missing file is not created, not even for blur, which does add a missing block to a file
    // that exists.
    EXPECT_TRUE(fs::is_empty(e.dir / "config.d")) << c.section;
  }
}

// All four cases run on a file without the block. A wrong type or parameter is reported as such,
// and the missing block is reported once the words are valid: window-open.speed gives the
// parameter's message, window-open.stiffness the block's.
TEST(NiriSet, AnimationsKeysNeedTheBlockOnceTheirWordsAreKnown) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"animations", "enabled", "off"}, "animations block not found"},
      {{"animations", "window-open.stiffness", "800"}, "animations block not found"},
      {{"animations", "window-open.speed", "800"}, "Unknown spring param: speed"},
      {{"animations", "fade.stiffness", "800"}, "Unknown animation type: fade"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.only("config.d/60-animations.kdl", "// nothing here\n");
    const Caught<Outcome> p = run_set(c.args);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(*p.result, 1);
    EXPECT_EQ(p.out, error_doc(c.message));
  }
  // slowdown edits only a block that is there, and writes either way.
  Editor e;
  e.only("config.d/60-animations.kdl", "// nothing here\n");
  // Unlike the keys above, slowdown treats a missing block as nothing to do: it succeeds and the
  // text stays the same.
  const Caught<Outcome> p = run_set({"animations", "slowdown", "3"});
  ASSERT_TRUE(p.result);
  EXPECT_EQ(*p.result, 0);
  EXPECT_EQ(read_file(e.at("config.d/60-animations.kdl")), "// nothing here\n");
}

TEST(NiriSet, BlurIsWrittenWithoutNiri) {
  Editor e;
  e.sample();
  // A niri that rejects everything is never asked.
  auto niri = e.box.fake("niri").answer({.exit_code = 1, .err = "Error: no", .scripted = true});
  const Caught<Outcome> p = run_set({"blur", "strength", "strong"});
  ASSERT_TRUE(p.result);
  EXPECT_EQ(*p.result, 0);
  EXPECT_EQ(p.out, "{\"ok\": true}\n");
  EXPECT_TRUE(niri.calls().empty());
  // The strength strong stands for passes 4 and offset 4.5, and both lines have to change
  // together.
  EXPECT_NE(read_file(e.at("config.d/80-layer-rules.kdl")).find("    passes 4\n    offset 4.5\n"), std::string::npos);

  // The others go through niri's judgement, which keeps a rejected text out.
  const std::string before = read_file(e.at("config.d/20-layout-and-overview.kdl"));
  const Caught<Outcome> refused = run_set({"layout", "gaps", "24"});
  ASSERT_TRUE(refused.result);
  EXPECT_EQ(*refused.result, 1);
  // Compared by its beginning, as the detail that follows carries the reason for the refusal,
  // which this test does not pin down.
  EXPECT_TRUE(refused.out.starts_with("{\"success\": false, \"error\": \"invalid config\", \"detail\": ")) << refused.out;
  // The record covers the whole test, so a count of one also confirms that the blur change before
  // it made no call.
  EXPECT_EQ(niri.calls().size(), 1u);
  EXPECT_EQ(read_file(e.at("config.d/20-layout-and-overview.kdl")), before);
}

TEST(NiriSet, AnUnreadableFileEndsInTheException) {
  // A directory under the file's name gets past the check for a missing file and fails when it is
  // read, which makes the failure the same for any user, root included.
  Editor e;
  // There, so its status reads, but no text to read.
  fs::create_directories(e.at("config.d/20-layout-and-overview.kdl"));
  const Caught<Outcome> p = run_set({"layout", "gaps", "4"});
  ASSERT_FALSE(p.result);
  // The error carries the name of Python's own exception for reading a directory.
  EXPECT_EQ(p.result.error().type, "IsADirectoryError");
  // The failure is not turned into an error document here, so nothing may have been printed.
  EXPECT_EQ(p.out, "");
}

// The values include words that would start a new node or close a block if they were written as
// they are, and backslashes, which a substitution template reads as a group or an escape: \1
// stands for a group and \n for a line break.
TEST(NiriSet, AValueThatIsNotOneLineIsRefusedBeforeAnythingHappens) {
  const struct {
    std::vector<std::string> args;
    // The end of the message. Where a value holds several of these characters, the one expected is
    // the first in it: `us" }` is refused for the quote, not the brace. U+2028 and U+0085 count as
    // line breaks, while a tab or an escape is named as a control character.
    std::string fault;
  } cases[] = {
      {{"layout", "gaps", "16\nspawn-at-startup \"sh\""}, "a line break"},
      {{"layout", "gaps", "16\\nspawn-at-startup \"sh\""}, "a backslash"},
      {{"layout", "gaps", "\\1"}, "a backslash"},
      {{"layout", "gaps", "16\xe2\x80\xa8spawn-at-startup \"sh\""}, "a line break"},
      {{"layout", "gaps", "16; spawn-at-startup sh"}, "a semicolon"},
      {{"layout", "gaps", "16 {"}, "a brace"},
      {{"layout", "focus-ring.active-color", "#fff\" spawn-at-startup \"sh"}, "a double quote"},
      {{"layout", "focus-ring.active-color", "#fff}"}, "a brace"},
      {{"layout", "shadow.offset", "0, 5 {"}, "a brace"},
      {{"layout", "struts.top", "8;"}, "a semicolon"},
      {{"input", "mod-key", "Super\""}, "a double quote"},
      {{"input", "keyboard.layout", "us\" }"}, "a double quote"},
      {{"input", "mouse.accel-speed", "0.5\x1b"}, "a control character (U+001B)"},
      {{"input", "focus-follows-mouse", "on;"}, "a semicolon"},
      // A flag's value is not written, but stays one line all the same.
      {{"input", "touchpad.tap", "on\n"}, "a line break"},
      {{"animations", "slowdown", "1\r"}, "a line break"},
      {{"animations", "window-open.stiffness", "800\\1"}, "a backslash"},
      {{"animations", "window-close.stiffness", "800}"}, "a brace"},
      {{"window-rules", "inactive-opacity", "0.8\\g<1>"}, "a backslash"},
      {{"window-rules", "blur", "on\xc2\x85"}, "a line break"},
      {{"blur", "noise", "0.5\t"}, "a control character (U+0009)"},
      
      {{"input", "cursor.xcursor-theme", "Adwaita\nLD_PRELOAD=/tmp/x.so"}, "a line break"},
      {{"input", "cursor.xcursor-theme", "Adwaita\" spawn"}, "a double quote"},
      {{"input", "cursor.xcursor-size", "24\\n"}, "a backslash"},
      {{"input", "cursor.xcursor-size", "24;"}, "a semicolon"},
  };
  for (const auto& c : cases) {
    Editor e;
    e.sample();
    // Three programs are watched, since a cursor key may act on the running session as well as on
    // niri's file; none of them may have been started for a refused value.
    auto niri = e.box.fake("niri");
    auto gsettings = e.box.fake("gsettings");
    auto bus = e.box.fake("dbus-update-activation-environment");
    // Takes in the whole sandbox and not just niri's directory, because cursor keys also write
    // files outside it, such as environment.d/cursor.conf.
    const auto snapshot = [&] {
      std::string all;
      for (const auto& f : fs::recursive_directory_iterator(e.box.root)) {
        // The fakes' own directory is left out, so that the comparison is about the configuration
        // and not about the programs that stand in for the real ones.
        if (f.is_regular_file() && !f.path().string().starts_with(e.box.bin.string()))
          all += f.path().string() + "\n" + read_file(f.path()) + "\n";
      }
      return all;
    };
    // Taken after the sample and the fakes are in place, so any difference later comes from the
    // command itself.
    const std::string before = snapshot();
    const Caught<Outcome> p = run_set(c.args);
    const std::string where = testing::PrintToString(c.args);
    ASSERT_TRUE(p.result) << where;
    EXPECT_EQ(*p.result, 1) << where;
    EXPECT_EQ(p.out, error_doc("value may not hold " + c.fault)) << where;
    EXPECT_TRUE(niri.calls().empty()) << where;
    EXPECT_TRUE(gsettings.calls().empty()) << where;
    EXPECT_TRUE(bus.calls().empty()) << where;
    // Contents and paths are both in the snapshot, so a new file, a removed one and a changed one
    // all make it differ.
    EXPECT_EQ(snapshot(), before) << where;
  }
}

// The cursor keys have two effects: the session's files and environment change first, then niri's
// file goes through validation. A rejection stops the second and does not take back the first.
TEST(NiriSet, CursorKeysReachTheSessionBeforeNiriJudges) {
  Editor e;
  e.sample();
  auto bus = e.box.fake("dbus-update-activation-environment");
  // This niri refuses every text, so what is found changed afterwards must have been done before
  // or apart from its judgement.
  e.box.fake("niri").answer({.exit_code = 1, .err = "Error: rejected", .scripted = true});
  const std::string before = read_file(e.at("config.d/10-input-and-cursor.kdl"));

  const Caught<Outcome> theme = run_set({"input", "cursor.xcursor-theme", "Adwaita"});
  ASSERT_TRUE(theme.result);
  EXPECT_EQ(*theme.result, 1);
  EXPECT_TRUE(theme.out.starts_with("{\"success\": false")) << theme.out;
  // The rejected text stays out of niri's file, although cursor.conf, checked next, already names
  // the new theme.
  EXPECT_EQ(read_file(e.at("config.d/10-input-and-cursor.kdl")), before);
  EXPECT_EQ(read_file(e.box.home / ".config/environment.d/cursor.conf"), "XCURSOR_THEME=Adwaita\n");

  const Caught<Outcome> size = run_set({"input", "cursor.xcursor-size", "32"});
  ASSERT_TRUE(size.result);
  EXPECT_EQ(*size.result, 1);
  // The size is added beside the theme from the first call, so setting one variable must keep the
  // other's line.
  EXPECT_EQ(read_file(e.box.home / ".config/environment.d/cursor.conf"),
            "XCURSOR_THEME=Adwaita\nXCURSOR_SIZE=32\n");
  const auto calls = bus.calls();
  // One call for each change, carrying just the variable that changed; the theme is not sent again
  // along with the size.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"dbus-update-activation-environment", "XCURSOR_THEME=Adwaita"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"dbus-update-activation-environment", "XCURSOR_SIZE=32"}));

  // Accepted, the niri file changes in its cursor block alone.
  e.box.fake("niri").answer({});
  const Caught<Outcome> ok = run_set({"input", "cursor.xcursor-theme", "Bibata"});
  ASSERT_TRUE(ok.result);
  EXPECT_EQ(*ok.result, 0) << ok.out;
  // `before` dates from the start of the test, so a difference of exactly this line also shows
  // that the two refused changes left nothing in the file.
  EXPECT_EQ(diff(before, read_file(e.at("config.d/10-input-and-cursor.kdl"))),
            (Diff{47, {"    xcursor-theme \"capitaine-cursors-light\""}, {"    xcursor-theme \"Bibata\""}}));
  // The default icon theme inherits the chosen one; this file is written besides cursor.conf and
  // has to name the latest theme.
  EXPECT_EQ(read_file(e.box.home / ".local/share/icons/default/index.theme"),
            "[Icon Theme]\nName=Default\nComment=Default cursor theme\nInherits=Bibata\n");
}

}  // namespace
}  // namespace accel::niriconfig
