// The animations reader and the defaults table behind it, byte for byte
// against the documents the animation page reads.
#include "accel/niri/niriconfig/animations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "accel/niri/niriconfig/testing.h"
#include "accel/niri/niriconfig/tables.h"
#include "accel/runtime/py/json.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;
using py::Json;

// The name must equal the one get_animations passes to section_file, or the cases would place
// their text where the command does not look.
constexpr const char* kSection = "config.d/60-animations.kdl";

// niri's defaults as the page receives them, in report order.
const std::pair<std::string, std::string> kDefaults[] = {
    {"workspace-switch", R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001})"},
    {"window-open", R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001})"},
    {"window-close", R"({"mode": "spring", "damping_ratio": 0.18, "stiffness": 300, "epsilon": 0.0001})"},
    {"horizontal-view-movement", R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001})"},
    {"window-movement", R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 900, "epsilon": 0.0001})"},
    {"window-resize", R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001})"},
    {"config-notification-open-close",
     R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001})"},
    {"exit-confirmation-open-close", R"({"mode": "spring", "damping_ratio": 0.6, "stiffness": 500, "epsilon": 0.01})"},
    {"screenshot-ui-open", R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001})"},
    {"overview-open-close", R"({"mode": "spring", "damping_ratio": 1.0, "stiffness": 800, "epsilon": 0.0001})"},
    {"recent-windows-close", R"({"mode": "spring", "damping_ratio": 1.0, "stiffness": 800, "epsilon": 0.001})"},
};

// The whole document: the defaults, with `changed` types in their place.
std::string document(const std::string& enabled, const std::string& slowdown,
                     const std::map<std::string, std::string>& changed = {}) {
  // Both values come as text, so that `2.0` and `2` are told apart; the separators are a comma and
  // a colon each followed by a space, as the command prints them.
  std::string out = "{\"enabled\": " + enabled + ", \"slowdown\": " + slowdown + ", \"types\": {";
  bool first = true;
  for (const auto& [type, entry] : kDefaults) {
    if (!first) out += ", ";
    first = false;
    // A name in `changed` that is not in kDefaults is never looked up and adds nothing, so it must
    // be spelled as it is there.
    const auto it = changed.find(type);
    out += "\"" + type + "\": " + (it == changed.end() ? entry : it->second);
  }
  return out + "}}\n";
}

// Holds the table's three functions against kDefaults: the names and their order, each type's
// entry alone, and all entries as one object.
TEST(NiriAnimationDefaults, ElevenTypesInReportOrder) {
  const auto types = animation_types();
  // Fatal, since the loop indexes kDefaults by the positions of `types`.
  ASSERT_EQ(types.size(), std::size(kDefaults));
  std::string all;
  py::dumps_into(default_types(), all);
  std::string want = "{";
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], kDefaults[i].first);
    std::string one;
    Json entry = Json::object();
    // Keys are set in the order the table gives them, so the text compared below checks that order
    // too.
    for (auto& [key, value] : animation_default(types[i])) entry.set(std::string(key), value);
    py::dumps_into(entry, one);
    EXPECT_EQ(one, kDefaults[i].second) << types[i];
    // Builds the text of default_types() as it goes: the first turn adds "workspace-switch" and
    // its entry right after the brace, later ones put a comma and a space first.
    want += (i ? ", \"" : "\"") + kDefaults[i].first + "\": " + kDefaults[i].second;
  }
  EXPECT_EQ(all, want + "}");
  // A name must match whole: these are empty, differ by letter case or a trailing space, or are
  // only a part of a known name, and each gets an empty answer.
  for (const char* other : {"", "Window-Open", "window-open ", "recent-windows", "open"})
    EXPECT_TRUE(animation_default(other).empty()) << other;
}

// The first call also carries a spare word, which the command ignores.
TEST(NiriAnimations, NoSectionFileGivesTheDefaults) {
  SectionEditor e;
  const std::string want = document("true", "1.0");
  // Nothing at all, then a config.kdl without the section.
  Printed p = cli({"get-animations", "ignored"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, want);
  EXPECT_EQ(p.err, "");
  // This file has a block, but none called `animations`, so the answer stays the same.
  testkit::write_file(e.dir / "config.kdl", "layout {\n    gaps 8\n}\n");
  p = cli({"get-animations"});
  EXPECT_EQ(p.out, want);
}

// Each case lists in `changed` only the types its text alters; document() fills in the rest with
// defaults, so a setting that leaks into another type fails too.
TEST(NiriAnimations, BlocksAsTheFileHoldsThem) {
  const struct {
    const char* name;
    std::string text;
    std::string enabled, slowdown;
    std::map<std::string, std::string> changed;
  } cases[] = {
      {"no animations block", "layout {\n}\n", "true", "1.0", {}},
      {"empty block", "animations {}\n", "true", "1.0", {}},
      {"off alone", "animations {\n    off\n}\n", "false", "1.0", {}},
      {"commented off", "animations {\n    // off\n    slowdown 3\n}\n", "true", "3.0", {}},
      {"off of a nested block is not the switch",
       "animations {\n    window-open {\n        off\n    }\n}\n",
       "true",
       "1.0",
       {{"window-open",
         R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.0001, "off": true})"}}},
      {"nested animations block is not read", "outer {\n    animations {\n        off\n    }\n}\n", "true", "1.0", {}},
      {"spring read as floats, unread epsilon kept",
       "animations {\n    window-open { spring damping-ratio=0.5 stiffness=800 }\n}\n",
       "true",
       "1.0",
       {{"window-open", R"({"mode": "spring", "damping_ratio": 0.5, "stiffness": 800.0, "epsilon": 0.0001})"}}},
      {"duration alone",
       "animations {\n    window-close { duration-ms 200 }\n}\n",
       "true",
       "1.0",
       {{"window-close", R"({"mode": "easing", "duration_ms": 200, "curve": "ease-out-expo", "curve_args": ""})"}}},
      {"curve with arguments alone",
       "animations {\n    window-open {\n        curve \"cubic-bezier\" 0.05 0.7 0.1 1  \n    }\n}\n",
       "true",
       "1.0",
       {{"window-open",
         R"({"mode": "easing", "duration_ms": 150, "curve": "cubic-bezier", "curve_args": "0.05 0.7 0.1 1"})"}}},
      {"spring wins over duration and curve, off last",
       "animations {\n    slowdown 0.5\n    window-resize {\n        duration-ms 90\n        curve \"linear\"\n"
       "        spring epsilon=0.01\n        off\n    }\n}\n",
       "true",
       "0.5",
       {{"window-resize",
         R"({"mode": "spring", "damping_ratio": 0.98, "stiffness": 300, "epsilon": 0.01, "off": true})"}}},
      {"recent-windows-close is not window-close",
       "animations {\n    recent-windows-close {\n        duration-ms 300\n    }\n}\n",
       "true",
       "1.0",
       {{"recent-windows-close",
         R"({"mode": "easing", "duration_ms": 300, "curve": "ease-out-expo", "curve_args": ""})"}}},
      {"a comment hides a line",
       "animations {\n    window-movement {\n        // spring stiffness=1\n        duration-ms 70 // fast\n    }\n}\n",
       "true",
       "1.0",
       {{"window-movement", R"({"mode": "easing", "duration_ms": 70, "curve": "ease-out-expo", "curve_args": ""})"}}},
      {"an empty type block is the default",
       "animations {\n    slowdown 2\n    window-open {}\n    off\n}\n",
       "false",
       "2.0",
       {}},
  };
  // The same text must give the same answer from the section's own file and from config.kdl.
  for (const Place where : {Place::ConfigD, Place::ConfigKdl}) {
    for (const auto& c : cases) {
      // A fresh editor for each case, so that no file of the one before is read.
      SectionEditor e;
      e.place(where, kSection, c.text);
      const Printed p = cli({"get-animations"});
      EXPECT_EQ(p.status, 0) << c.name << " in " << name_of(where);
      // The whole output is compared, key order and number form included: `stiffness=800` must
      // come back as 800.0 while an unread stiffness stays 300.
      EXPECT_EQ(p.out, document(c.enabled, c.slowdown, c.changed)) << c.name << " in " << name_of(where);
      EXPECT_EQ(p.err, "") << c.name;
    }
  }
}

// Runs the reader over a whole configuration tree; the types the expected document does not list
// (exit-confirmation-open-close, screenshot-ui-open and recent-windows-close) keep their defaults.
TEST(NiriAnimations, TheSampleConfiguration) {
  SectionEditor e;
  fs::copy(testkit::fixture("niri"), e.dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const Printed p = cli({"get-animations"});
  EXPECT_EQ(p.status, 0);
  // The float tells a value read from the file from a default: overview-open-close has 800 in the
  // table, so 800.0 shows that its spring line was read.
  const std::string spring_800 = R"({"mode": "spring", "damping_ratio": 1.0, "stiffness": 800.0, "epsilon": 0.0001})";
  EXPECT_EQ(p.out,
            document("true", "1.0",
                     {{"workspace-switch",
                       R"({"mode": "spring", "damping_ratio": 1.0, "stiffness": 1000.0, "epsilon": 0.0001})"},
                      {"window-open",
                       R"({"mode": "easing", "duration_ms": 200, "curve": "ease-out-expo", "curve_args": ""})"},
                      {"window-close",
                       R"({"mode": "easing", "duration_ms": 150, "curve": "ease-out-quad", "curve_args": ""})"},
                      {"horizontal-view-movement", spring_800},
                      {"window-movement", spring_800},
                      {"window-resize", spring_800},
                      {"config-notification-open-close",
                       R"({"mode": "spring", "damping_ratio": 0.6, "stiffness": 1000.0, "epsilon": 0.001})"},
                      {"overview-open-close", spring_800}}));
}

// A value that cannot be read ends the command with status 1 and a traceback, not with defaults.
// The number cases match the reader's patterns, as `1.2.3` matches `[0-9.]+`, and fail only when
// converted.
TEST(NiriAnimations, WhatPythonCouldNotReadEndsAsItsTraceback) {
  const struct {
    std::string text;
    // The last line of the traceback. For the bad byte the position counts from 0: 13 bytes for
    // the opening line, 8 for `off` and 2 for the closing brace put 0xff at 23.
    std::string exception;
  } cases[] = {
      {"animations {\n    slowdown 1.2.3\n}\n", "ValueError: could not convert string to float: '1.2.3'"},
      {"animations {\n    slowdown .\n}\n", "ValueError: could not convert string to float: '.'"},
      {"animations {\n    window-open { spring damping-ratio=0..5 }\n}\n",
       "ValueError: could not convert string to float: '0..5'"},
      {"animations {\n    window-open { duration-ms " + std::string(60, '9') + " }\n}\n",
       "ValueError: invalid literal for int() with base 10: '" + std::string(60, '9') + "'"},
      {"animations {\n    off\n}\n\xff\n",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 23: invalid start byte"},
  };
  for (const Place where : {Place::ConfigD, Place::ConfigKdl}) {
    for (const auto& c : cases) {
      SectionEditor e;
      e.place(where, kSection, c.text);
      const Printed p = cli({"get-animations"});
      EXPECT_EQ(p.status, 1) << c.exception;
      // Nothing is printed before every type has been read, so a failure in the middle leaves no
      // half document.
      EXPECT_EQ(p.out, "") << c.exception;
      EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\n" + c.exception + "\n");
    }
  }
}

}  // namespace
}  // namespace accel::niriconfig
