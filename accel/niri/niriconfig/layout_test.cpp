// The layout reader, byte for byte against the document the layout page
// reads, over a table of layout blocks placed in config.d and in
// config.kdl alone.
#include "accel/niri/niriconfig/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/testing.h"
#include "accel/runtime/py/json.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;
using py::Json;

// Matches the path get_layout passes to section_file; the two have to change together.
constexpr const char* kSection = "config.d/20-layout-and-overview.kdl";

// Spacing, key order and the closing newline are all part of the expectation. The other expected
// documents are derived from this text, so a changed default in layout.cpp has to be repeated
// here.
const std::string kDefaults =
    R"({"gaps": 25, "center_focused": "never", "always_center_single_column": true, )"
    R"("empty_workspace_above_first": false, "default_column_display": "normal", )"
    R"("border": {"enabled": false, "width": 4, "active_color": "#707070", "inactive_color": "#d0d0d0", )"
    R"("urgent_color": "#cc4444"}, )"
    R"("focus_ring": {"enabled": false, "width": 1, "active_color": "#808080", "inactive_color": "#505050"}, )"
    R"("shadow": {"enabled": true, "softness": 30, "spread": 5, "offset_x": 0, "offset_y": 5, "color": "#0007"}, )"
    R"("struts": {"left": 0, "right": 0, "top": 0, "bottom": 0}, "overview_zoom": 0.75})"
    "\n";

// One key of the document (a nested one as "object.key") and its JSON.
struct Change {
  std::string path;
  // JSON source text, not a plain value: a string carries its own quotes, as in "\"tabbed\"",
  // while a number or flag is written bare.
  std::string json;
};

// The defaults with `changes` made in place: no key moves.
std::string document(const std::vector<Change>& changes) {
  Json doc = *py::parse_document(kDefaults);
  for (const Change& c : changes) {
    // Only the first dot splits the path, which is enough for a document nested one level deep:
    // "border.width" becomes border and then width.
    const std::size_t dot = c.path.find('.');
    Json* at = dot == std::string::npos ? doc.get(c.path) : doc.get(c.path.substr(0, dot))->get(c.path.substr(dot + 1));
    EXPECT_NE(at, nullptr) << c.path;
    // Assigning through the pointer replaces the value where it stands, which keeps the key order.
    // The check above reports a misspelt key, and this guard keeps the test from writing through
    // null.
    if (at != nullptr) *at = *py::parse_document(c.json);
  }
  std::string out;
  py::dumps_into(doc, out);
  // The serialized document has no line end of its own, so the one that closes the command's
  // output is added back.
  return out + "\n";
}

TEST(NiriLayout, NoSectionFileGivesTheDefaults) {
  SectionEditor e;
  Printed p = cli({"get-layout", "ignored"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, kDefaults);
  EXPECT_EQ(p.err, "");
  // The off line sits in an unrelated block, so it must not reach the border, focus ring or shadow
  // switches.
  testkit::write_file(e.dir / "config.kdl", "animations {\n    off\n}\n");
  p = cli({"get-layout"});
  EXPECT_EQ(p.out, kDefaults);
}

TEST(NiriLayout, BlocksAsTheFileHoldsThem) {
  const struct {
    const char* name;
    std::string text;
    // Lists the differences from kDefaults. A row may name a value equal to its default, such as
    // shadow.enabled true, to make the point visible; leaving it out would expect the same output.
    std::vector<Change> changes;
  } cases[] = {
      {"no layout block keeps centring on", "prefer-no-csd\n", {}},
      {"empty layout block keeps everything", "layout {}\n", {}},
      {"a line break is a body", "layout {\n}\n", {{"always_center_single_column", "false"}}},
      {"any layout block decides both flags", "layout {\n    gaps 16\n}\n",
       {{"gaps", "16"}, {"always_center_single_column", "false"}}},
      {"gaps truncated, flags set",
       "layout {\n    gaps 12.9\n    always-center-single-column\n    empty-workspace-above-first true\n"
       "    center-focused-column \"on-overflow\"\n    default-column-display \"tabbed\"\n}\n",
       {{"gaps", "12"}, {"center_focused", "\"on-overflow\""}, {"empty_workspace_above_first", "true"},
        {"default_column_display", "\"tabbed\""}}},
      {"a false flag is not set", "layout {\n    always-center-single-column false\n}\n",
       {{"always_center_single_column", "false"}}},
      {"focus ring without a switch is on, border off",
       "layout {\n    focus-ring {\n        width 2\n    }\n    border {\n        width 2\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"focus_ring.enabled", "true"}, {"focus_ring.width", "2"},
        {"border.width", "2"}}},
      {"the last switch decides, comments do not count",
       "layout {\n    border {\n        on\n        off\n    }\n    shadow {\n        on\n        // off\n    }\n"
       "    focus-ring {\n        off // for now\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"shadow.enabled", "true"}}},
      {"a shadow block without a switch is off", "layout {\n    shadow {\n        softness 12.5\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"shadow.enabled", "false"}, {"shadow.softness", "12"}}},
      {"keys an object lacks are not reported",
       "layout {\n    focus-ring {\n        urgent-color \"#ff0000\"\n    }\n    shadow {\n        width 9\n"
       "        urgent-color \"#00ff00\"\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"focus_ring.enabled", "true"}, {"shadow.enabled", "false"}}},
      {"an inactive colour before the active one is read as the file says",
       "layout {\n    border {\n        inactive-color \"#111111\"\n        active-color \"#222222\"\n"
       "        urgent-color \"#333333\"\n    }\n    focus-ring {\n        inactive-color \"#444444\"\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"border.active_color", "\"#222222\""},
        {"border.inactive_color", "\"#111111\""}, {"border.urgent_color", "\"#333333\""},
        {"focus_ring.enabled", "true"}, {"focus_ring.inactive_color", "\"#444444\""}}},
      {"the shadow colour is not the tail of another name",
       "layout {\n    shadow {\n        on\n        inactive-color \"#abcdef\"\n        color \"#00000080\"\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"shadow.color", "\"#00000080\""}}},
      {"a colour without its own line keeps its default",
       "layout {\n    shadow {\n        on\n        inactive-color \"#abcdef\"\n    }\n}\n",
       {{"always_center_single_column", "false"}}},
      {"colours are captured verbatim",
       "layout {\n    focus-ring {\n        active-color \"rgb(1 2 3 / 50%)\"   inactive-color \"\\u{41}\"\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"focus_ring.enabled", "true"},
        {"focus_ring.active_color", "\"rgb(1 2 3 / 50%)\""}, {"focus_ring.inactive_color", "\"\\\\u{41}\""}}},
      {"shadow numbers and offsets",
       "layout {\n    shadow {\n        on\n        softness -3.7\n        spread 2\n        offset x=-4.5 y=10\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"shadow.softness", "-3"}, {"shadow.spread", "2"},
        {"shadow.offset_x", "-4"}, {"shadow.offset_y", "10"}}},
      {"an offset naming only x keeps both",
       "layout {\n    shadow {\n        on\n        offset x=7\n    }\n}\n",
       {{"always_center_single_column", "false"}}},
      {"struts, empty or partial",
       "layout {\n    struts {\n        left 4\n        bottom 16\n    }\n}\n",
       {{"always_center_single_column", "false"}, {"struts.left", "4"}, {"struts.bottom", "16"}}},
      {"empty struts keep the zeros", "layout {\n    struts { }\n}\n", {{"always_center_single_column", "false"}}},
      {"the overview without a layout block", "overview {\n    zoom 0.5\n}\n", {{"overview_zoom", "0.5"}}},
      {"a nested overview is not read", "layout {\n    overview {\n        zoom 0.3\n    }\n}\n",
       {{"always_center_single_column", "false"}}},
      {"commented values do not count",
       "layout {\n    // gaps 40\n    gaps 8 // not 9\n}\noverview {\n    // zoom 0.1\n}\n",
       {{"gaps", "8"}, {"always_center_single_column", "false"}}},
  };
  // The same text has to give the same document from the section file and from config.kdl alone,
  // so each row runs once per place.
  for (const Place where : {Place::ConfigD, Place::ConfigKdl}) {
    for (const auto& c : cases) {
      // Constructed inside the inner loop so that a row starts from its own editor rather than
      // from the text placed for the previous one.
      SectionEditor e;
      e.place(where, kSection, c.text);
      const Printed p = cli({"get-layout"});
      EXPECT_EQ(p.status, 0) << c.name << " in " << name_of(where);
      // Compares the whole document, so a setting that leaks into a key the row does not list
      // fails too.
      EXPECT_EQ(p.out, document(c.changes)) << c.name << " in " << name_of(where);
      EXPECT_EQ(p.err, "") << c.name;
    }
  }
}

// Runs the reader over a complete configuration directory instead of a single block, where the
// layout settings sit among unrelated ones.
TEST(NiriLayout, TheSampleConfiguration) {
  SectionEditor e;
  // Copies the fixture tree over the editor's directory; overwrite_existing lets it replace files
  // that are already there.
  fs::copy(testkit::fixture("niri"), e.dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const Printed p = cli({"get-layout"});
  EXPECT_EQ(p.status, 0);
  // A key missing from this list is expected at its default, so editing the layout or overview
  // settings of the fixture means updating the list as well.
  EXPECT_EQ(p.out, document({{"gaps", "16"},
                             {"always_center_single_column", "false"},
                             {"border.active_color", "\"#ffc87f\""},
                             {"border.inactive_color", "\"#505050\""},
                             {"focus_ring.enabled", "true"},
                             {"focus_ring.width", "2"},
                             {"focus_ring.active_color", "\"#7fc8ff\""},
                             {"overview_zoom", "0.5"}}));
}

// Each text gets past the patterns, or fails before them, and must end in the exact Python-style
// message. The digit 1 with 400 zeros exceeds the range of a double, reads as infinity and fails
// at truncation, while the fifty sevens fail in the integer conversion. The last row fails while
// the file is being read: the bytes before \xff are eight for "layout {", then a newline, a brace
// and a newline, which puts it at position 11.
TEST(NiriLayout, WhatPythonCouldNotReadEndsAsItsTraceback) {
  const struct {
    std::string text;
    std::string exception;
  } cases[] = {
      {"layout {\n    gaps 1.2.3\n}\n", "ValueError: could not convert string to float: '1.2.3'"},
      {"layout {\n    gaps 1" + std::string(400, '0') + "\n}\n",
       "OverflowError: cannot convert float infinity to integer"},
      {"layout {\n    shadow {\n        spread -\n    }\n}\n", "ValueError: could not convert string to float: '-'"},
      {"layout {\n    shadow {\n        offset x=1 y=.\n    }\n}\n",
       "ValueError: could not convert string to float: '.'"},
      {"layout {\n    border {\n        width " + std::string(50, '7') + "\n    }\n}\n",
       "ValueError: invalid literal for int() with base 10: '" + std::string(50, '7') + "'"},
      {"overview {\n    zoom 0.5.\n}\n", "ValueError: could not convert string to float: '0.5.'"},
      {"layout {\n}\n\xff\n",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 11: invalid start byte"},
  };
  // The messages carry no file name, so one expectation serves both places. The byte position in
  // the decoding error also has to agree between them.
  for (const Place where : {Place::ConfigD, Place::ConfigKdl}) {
    for (const auto& c : cases) {
      SectionEditor e;
      e.place(where, kSection, c.text);
      const Printed p = cli({"get-layout"});
      EXPECT_EQ(p.status, 1) << c.exception;
      // Stdout stays empty even when earlier settings were read successfully, because the document
      // is emitted only at the end.
      EXPECT_EQ(p.out, "") << c.exception;
      // The header lines are fixed, and only the final line varies with the row.
      EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\n" + c.exception + "\n");
    }
  }
}

}  // namespace
}  // namespace accel::niriconfig
