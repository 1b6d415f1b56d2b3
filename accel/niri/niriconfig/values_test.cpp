/*
 * Runs refusal over a table of values, each tried in all three places, and compares the exact
 * message or its absence. A second test varies the name given to the value, which the table keeps
 * fixed at "value".
 */
#include "accel/niri/niriconfig/values.h"

#include <gtest/gtest.h>

#include <string>

namespace accel::niriconfig {
namespace {

TEST(NiriConfigValues, WhatEachPlaceRefuses) {
  // "" is a value that may stand there.
  const struct {
    // A std::string, so the row with a NUL can give its length, 3; from a plain literal it would
    // end after the a. Some literals are split before a b because a hex escape takes in every hex
    // digit that follows, and b is one.
    std::string value;
    // What follows "may not hold " in the message, for each place.
    std::string own, bare, quoted;
  } cases[] = {
      {"16", "", "", ""},
      {"", "", "", ""},
      {"Adwaita Dark", "", "", ""},
      {"1920x1080@59.951", "", "", ""},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x90\x88", "", "", ""},
      {"16\ngaps 2", "a line break", "a line break", "a line break"},
      {"16\r", "a line break", "a line break", "a line break"},
      {"a\vb", "a line break", "a line break", "a line break"},
      {"a\fb", "a line break", "a line break", "a line break"},
      {"a\xc2\x85" "b", "a line break", "a line break", "a line break"},
      {"a\xe2\x80\xa8" "b", "a line break", "a line break", "a line break"},
      {"a\xe2\x80\xa9" "b", "a line break", "a line break", "a line break"},
      {"a\tb", "a control character (U+0009)", "a control character (U+0009)", "a control character (U+0009)"},
      {std::string("a\0b", 3), "a control character (U+0000)", "a control character (U+0000)",
       "a control character (U+0000)"},
      {"\x1b[31m", "a control character (U+001B)", "a control character (U+001B)", "a control character (U+001B)"},
      {"a\x7f", "a control character (U+007F)", "a control character (U+007F)", "a control character (U+007F)"},
      {"a\xc2\x9b", "a control character (U+009B)", "a control character (U+009B)", "a control character (U+009B)"},
      // Written as two characters it is still a line break once a template reads it.
      {"16\\ngaps 2", "", "a backslash", "a backslash"},
      {"\\1", "", "a backslash", "a backslash"},
      {"x\" spawn-at-startup \"sh", "", "", "a double quote"},
      {"}", "", "a brace", "a brace"},
      {"{", "", "a brace", "a brace"},
      {"16; spawn-at-startup sh", "", "a semicolon", ""},
      {"a;b", "", "a semicolon", ""},
      // The first fault is the one named.
      {"\\\n", "a line break", "a backslash", "a backslash"},
      // Bytes that are not UTF-8 are no character of either kind.
      {"a\x85" "b", "", "", ""},
      {"a\xe2\x80" "b", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto expect = [&](Stands where, const std::string& fault) {
      const auto got = refusal("value", c.value, where);
      if (fault.empty()) {
        EXPECT_FALSE(got) << testing::PrintToString(c.value) << ": " << got.value_or("");
      } else {
        // A value wrongly let through compares as "(accepted)", so the failure shows it without
        // reading an empty optional. For } in Bare, the whole expected message is "value may not
        // hold a brace".
        EXPECT_EQ(got.value_or("(accepted)"), "value may not hold " + fault) << testing::PrintToString(c.value);
      }
    };
    expect(Stands::Own, c.own);
    expect(Stands::Bare, c.bare);
    expect(Stands::Quoted, c.quoted);
  }
}

TEST(NiriConfigValues, TheMessageNamesTheValue) {
  // An empty optional never equals a string, so this also fails if the value is accepted. The
  // quote is a fault here because the place is Quoted; Bare and Own let it stand.
  EXPECT_EQ(refusal("output name", "DP-1\"", Stands::Quoted), "output name may not hold a double quote");
  EXPECT_EQ(refusal("key combination", "Mod+T\n", Stands::Own), "key combination may not hold a line break");
}

}  // namespace
}  // namespace accel::niriconfig
