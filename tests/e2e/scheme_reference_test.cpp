// The accelerator's dynamic schemes against a second implementation written
// in Python (tests/fixtures/scheme_reference.py): every role colour of every
// variant, in both modes, for seeds chosen where the colour science has its
// corners. Two doors are checked: the probe that prints the bare scheme (its
// 59 roles and the six palettes' tones) and `material-colors`, whose SCSS
// file carries the roles after the generation's accent-tone step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/testkit/material.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

struct Seed {
  std::uint32_t argb;
  const char* why;
};

// Hues are CAM16 hues as the reference computes them.
const Seed kSeeds[] = {
    {0xffd00070, "hue 359.93: the rotation tables and the temperature walk wrap"},
    {0xffe0207c, "hue 0.002, just past the wrap"},
    {0xffd5006e, "hue 1.3: the error hue's first band"},
    {0xffff0000, "pure red, chroma far beyond most palettes"},
    {0xffb00020, "hue 20.7, just above the eccentricity's 20.14 switch"},
    {0xffffeb3b, "light yellow, hue 104.0, tone 92"},
    {0xffc0a000, "disliked hue 95.9 but tone 66.8, kept"},
    {0xff8a7a00, "disliked: hue 101.5, chroma 46, tone 51"},
    {0xff6b6b00, "hue 111.04, the last disliked degree, and yellow"},
    {0xffa59a2e, "hue 104.997, a hair below the yellow band"},
    {0xfffffdf5, "near white with a yellow hue 124.4"},
    {0xff808080, "mid grey, chroma 1.9"},
    {0xff7a7d80, "cool grey, chroma 4.9"},
    {0xff101418, "near black with a blue cast"},
    {0xff000000, "black: hue 0, chroma 0"},
    {0xff010101, "the darkest grey above black"},
    {0xff2a0a0a, "dark red, tone 6.6"},
    {0xffffffff, "white: chroma 2.87, tone 100"},
    {0xfffefefe, "near white, tone 99.66"},
    {0xff4285f4, "blue, hue 266 (the neutral variant's blue band)"},
    {0xff00bcd4, "cyan-blue, hue 212"},
    {0xff006064, "dark cyan, hue 201 (inside the cyan band)"},
    {0xff00ff00, "pure green, out-of-gamut requests galore"},
    {0xff6750a4, "violet, hue 299"},
};

// Case::variant is an index into this list, and the names are passed unchanged to the reference
// and to the program.
const char* const kVariants[] = {
    "scheme-monochrome", "scheme-neutral", "scheme-tonal-spot", "scheme-vibrant", "scheme-expressive",
    "scheme-fidelity",   "scheme-content", "scheme-rainbow",    "scheme-fruit-salad",
};

// Binding by reference keeps the array type, which std::size needs on the next line.
const auto& kRoles = testkit::material::kSchemeRoles;
constexpr std::size_t kRoleCount = std::size(kRoles);

const char* const kPalettes[] = {"primary", "secondary", "tertiary", "neutral", "neutralVariant", "error"};
const int kTones[] = {0, 4, 10, 20, 25, 30, 40, 50, 60, 70, 80, 90, 95, 98, 99, 100};
// Palette colours form one flat list of 6 x 16 = 96 entries, all tones of one palette before the
// next. Entry 37 is palette 37 / 16 = 2, tertiary, at tone index 37 % 16 = 5, tone 30. Reordering
// either array changes what each position means.
constexpr std::size_t kPaletteColours = std::size(kPalettes) * std::size(kTones);

// The program builds every scheme at the standard contrast; it has no
// option for another level, so that is the one level both sides can share.
const char* const kContrast = "0.0";

// One scheme to compare. Its position in all_cases() is also the position of its answer in
// reference().
struct Case {
  std::uint32_t seed;
  std::size_t variant;
  bool dark;
};

// The reference's answer for one case, with every colour already as text, so that comparing is
// plain string equality.
struct Expected {
  std::vector<std::string> roles;     // the bare scheme, kRoles order
  std::vector<std::string> palettes;  // kPalettes x kTones
  std::vector<std::string> generated; // after the accent-tone step
};

// The mask drops the alpha byte, so 0xffd00070 becomes "#D00070". It also keeps the text at seven
// characters, which with the ending zero fills the buffer exactly.
std::string hex(std::uint32_t argb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(argb & 0xffffffu));
  return buf;
}

// Turns the probe's decimal ARGB into the reference's form: "4291821680" is 0xffd00070 and gives
// "#D00070". A word with trailing characters or more than 32 bits comes back as "bad:" plus the
// word, which then shows up as a mismatch. A word that does not start with a number makes
// std::stoull throw.
std::string hex_of_decimal(const std::string& word) {
  std::size_t used = 0;
  unsigned long long v = std::stoull(word, &used);
  if (used != word.size() || v > 0xffffffffull) return "bad:" + word;
  return hex(static_cast<std::uint32_t>(v));
}

// Lists 9 variants x 2 modes x 24 seeds = 432 cases, with seeds changing fastest, then the mode,
// light first. Dark scheme-neutral with the fourth seed is at (1 * 2 + 1) * 24 + 3 = 75. The probe
// test relies on this order.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (std::size_t v = 0; v < std::size(kVariants); ++v)
    for (bool dark : {false, true})
      for (const Seed& s : kSeeds) cases.push_back({s.argb, v, dark});
  return cases;
}

std::string label(const Case& c) {
  return hex(c.seed) + " " + kVariants[c.variant] + (c.dark ? " dark" : " light") +
         " contrast " + kContrast;
}

// One run of the reference for every case.
const std::vector<Expected>& reference() {
  // The static runs the reference once per process and both tests share the result. A failure is
  // kept as well: the list stays empty, and the fatal check at the start of each test stops it.
  static const std::vector<Expected> expected = [] {
    std::vector<Expected> out;
    if (!fs::exists(testkit::kPython)) {
      ADD_FAILURE() << testkit::kPython << " is missing: the scheme reference runs on Debian's python3";
      return out;
    }
    std::vector<testkit::material::SchemeCase> cases;
    for (const Case& c : all_cases()) cases.push_back({c.seed, kVariants[c.variant], c.dark, kContrast});
    for (auto& parts : testkit::material::scheme_reference(cases)) {
      // One malformed line discards all answers, because results are matched to cases by position
      // alone.
      if (parts.size() != 3) {
        ADD_FAILURE() << "the reference answered a line of " << parts.size() << " sections";
        return std::vector<Expected>{};
      }
      out.push_back({parts[0], parts[1], parts[2]});
    }
    return out;
  }();
  return expected;
}

// Reports the differences, the first few in full.
void expect_no_mismatch(const std::vector<std::string>& mismatches) {
  // Prints at most 40 differences and counts the rest, so 45 mismatches end in "... and 5 more". A
  // systematic error would otherwise flood the log.
  std::string shown;
  for (std::size_t i = 0; i < mismatches.size() && i < 40; ++i) shown += mismatches[i] + "\n";
  if (mismatches.size() > 40) shown += "... and " + std::to_string(mismatches.size() - 40) + " more\n";
  EXPECT_TRUE(mismatches.empty()) << shown;
}

// Collects a difference instead of failing at once, so one run shows every role and seed affected.
void compare(const Case& c, const std::string& what, const std::string& want, const std::string& got,
             std::vector<std::string>& mismatches) {
  if (want != got) mismatches.push_back(label(c) + " " + what + ": reference " + want + ", program " + got);
}

TEST(SchemeReferenceE2E, ProbedSchemesMatchTheReference) {
  const auto& expected = reference();
  ASSERT_FALSE(expected.empty());
  const auto cases = all_cases();
  testkit::Sandbox box;
  // Gathered over all variants and modes and reported once at the end; only a broken run or a
  // malformed line stops the test early.
  std::vector<std::string> mismatches;
  // The probe takes many colours for one variant and mode: one run each.
  std::size_t at = 0;
  // These loops must nest as in all_cases(), since the index only moves forward by one for each
  // output line and is never worked out from the variant, mode or seed.
  for (std::size_t v = 0; v < std::size(kVariants); ++v) {
    for (bool dark : {false, true}) {
      std::vector<std::string> args = {"__material-probe", "scheme", kVariants[v], dark ? "1" : "0"};
      for (const Seed& s : kSeeds) args.push_back(std::to_string(s.argb));
      auto r = box.run("nexil-accel", args);
      ASSERT_EQ(r.status, 0) << r.err;
      auto lines = testkit::split_lines(r.out);
      // One line per seed is required before any is read. A missing or extra line would shift the
      // index and compare every later scheme with the wrong answer.
      ASSERT_EQ(lines.size(), std::size(kSeeds)) << r.out;
      for (const std::string& line : lines) {
        const Case& c = cases[at];
        const Expected& e = expected[at];
        ++at;
        auto parts = testkit::material::scheme_sections(line);
        // The section count and both lengths are checked first, because the loops below index into
        // the sections without further tests.
        ASSERT_EQ(parts.size(), 2u) << line;
        ASSERT_EQ(parts[0].size(), kRoleCount) << line;
        ASSERT_EQ(parts[1].size(), kPaletteColours) << line;
        for (std::size_t i = 0; i < kRoleCount; ++i)
          compare(c, kRoles[i], e.roles[i], hex_of_decimal(parts[0][i]), mismatches);
        for (std::size_t i = 0; i < kPaletteColours; ++i)
          compare(c, std::string(kPalettes[i / std::size(kTones)]) + " palette tone " +
                         std::to_string(kTones[i % std::size(kTones)]),
                  e.palettes[i], hex_of_decimal(parts[1][i]), mismatches);
      }
    }
  }
  expect_no_mismatch(mismatches);
}

// Unlike the probe, this command is given one colour and one output file per run, so the program
// starts once for each case.
TEST(SchemeReferenceE2E, GeneratedRolesMatchTheReference) {
  const auto& expected = reference();
  ASSERT_FALSE(expected.empty());
  const auto cases = all_cases();
  testkit::Sandbox box;
  const fs::path scss = box.root / "material_colors.scss";
  testkit::RunOptions in_root;
  in_root.cwd = box.root;
  std::vector<std::string> mismatches;
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const Case& c = cases[at];
    // All cases share one output path. Without the removal, a run that succeeded but wrote nothing
    // would be compared using the previous case's colours.
    fs::remove(scss);
    auto r = box.run("nexil-accel", {"material-colors", "--color", hex(c.seed), "--scheme", kVariants[c.variant],
                                     "--mode", c.dark ? "dark" : "light", "--scss-output", scss.string()},
                     in_root);
    ASSERT_EQ(r.status, 0) << label(c) << ": " << r.err;
    const auto got = testkit::material::scss_values(testkit::read_file(scss));
    for (std::size_t i = 0; i < kRoleCount; ++i) {
      // A role missing from the file is recorded as "(absent)" and so counts as a mismatch. Extra
      // names in the file are not looked at.
      auto it = got.find(kRoles[i]);
      compare(c, kRoles[i], expected[at].generated[i], it == got.end() ? "(absent)" : it->second, mismatches);
    }
  }
  expect_no_mismatch(mismatches);
}

}  // namespace
