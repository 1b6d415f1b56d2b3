/*
 * Feeds hand-off texts through a file, as a run does, and applies them to the roles of a generated
 * scheme. Reading is tested first, then the conditions, re-toning, accent and contrast steps of a
 * generation hand-off, and last the plain roles file with its silent and its failing cases.
 * Expected colours are partly fixed texts and partly worked out again with the HCT functions. The
 * fixture keeps one Args, so seeds and the file path set by one step hold for the next step of the
 * same test.
 */
#include "accel/palette/material/handoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/files.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/scheme/role.h"
#include "accel/palette/scheme/scheme.h"
#include "accel/palette/scheme/variant.h"
#include "tests/testkit/material.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;
using scheme::Role;
using scheme::Scheme;
using scheme::Variant;
using scheme::all_colors;
using scheme::kRoleCount;
using scheme::role_name;

namespace {

namespace fs = std::filesystem;

using testkit::material::traceback;

// The roles of a plain run, as the flow has them before the hand-off.
Dict scheme_roles(bool dark) {
  Scheme scheme = Scheme::create(Hct::from_int(0xFF6750A4), Variant::TonalSpot, dark);
  auto colours = all_colors(scheme);
  Dict roles;
  // Name and colour are paired by index, so all_colors() must follow the order of Role.
  for (int i = 0; i < kRoleCount; ++i) roles.set(role_name(static_cast<Role>(i)), rgb_hex(colours[i].argb));
  return roles;
}

// Both helpers dereference the parsed colour, so they are for texts already known to be colours.
double tone_of(const std::string& hex) { return Hct::from_int(*hex_to_argb(hex)).tone; }
double ratio(const std::string& a, const std::string& b) { return contrast_ratio(*hex_to_argb(a), *hex_to_argb(b)); }

// The surfaces of a hand-off solved on #1A1B1C, one step apart each.
const char* const kSolvedSurfaces = R"(
    "background": "#1A1B1C", "surface": "#1A1B1C", "surfaceDim": "#141516", "surfaceBright": "#3A3B3C",
    "surfaceVariant": "#45464A", "surfaceContainerLowest": "#0F1011", "surfaceContainerLow": "#222324",
    "surfaceContainer": "#26272A", "surfaceContainerHigh": "#303134", "surfaceContainerHighest": "#3B3C3F",
    "onSurface": "#E3E3E6", "onBackground": "#E3E3E6", "onSurfaceVariant": "#C5C6CA", "outline": "#8F9094",
    "outlineVariant": "#45464A", "inverseSurface": "#E3E3E6", "inverseOnSurface": "#2F3033")";

struct Handoff : ::testing::Test {
  testkit::Sandbox box;
  Args args;

  // Also points --kozra-roles at the file, because apply_handoff() opens a plain roles file a
  // second time through that option.
  std::optional<py::Json> file(const std::string& text) {
    fs::path p = box.root / "nexil-surface.json";
    testkit::write_file(p, text);
    args.kozra_roles = p.string();
    return read_handoff(args);
  }
  // A failed step is reported here and then looks like nullopt, so the test that expects failures
  // calls apply_handoff() itself.
  std::optional<std::string> apply(Dict& roles, bool dark, const std::string& text) {
    auto doc = file(text);
    auto r = apply_handoff(roles, dark, args, doc);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
};

TEST_F(Handoff, ReadingIsSilentAndStrictAboutTheWholeText) {
  EXPECT_FALSE(read_handoff(args));
  args.kozra_roles = (box.root / "missing.json").string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_handoff(args));
  // Trailing text, a cut-off object and a byte that is not UTF-8 each spoil the whole document.
  EXPECT_FALSE(file("{\"generation\": \"g\"} x"));
  EXPECT_FALSE(file("{\"generation\": "));
  EXPECT_FALSE(file("\xff{}"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // White space around the value is allowed, and so is NaN, which Python's json module takes as
  // well.
  auto doc = file(" \r\n\t{\"generation\": \"g\", \"n\": NaN}\r\n ");
  ASSERT_TRUE(doc);
  EXPECT_EQ(field(*doc, "generation"), "g");
}

// Each check that must hold before a generation hand-off replaces anything.
TEST_F(Handoff, AGenerationHandOffIsTakenOnlyWhenItAgreesWithTheRun) {
  struct Case {
    const char* name;
    std::string doc;
    std::optional<std::string> surface_seed, accent_seed;
    bool dark;
    // Empty for a refusal. It is kept apart from changes because a hand-off with neither seed nor
    // accent is accepted and still changes nothing.
    std::optional<std::string> generation;
    bool changes;
  };
  // The roles go in unquoted as raw JSON, so a case can pass a list instead of an object.
  auto doc = [](std::string mode, std::string seed, std::string accent, std::string roles) {
    return R"({"generation": "gen-1", "mode": ")" + mode + R"(", "seed": ")" + seed + R"(", "accent": ")" + accent +
           R"(", "roles": )" + roles + "}";
  };
  const std::string roles = std::string("{") + kSolvedSurfaces + "}";
  std::string no_dim = roles;
  const std::string dim = "\"surfaceDim\": \"#141516\", ";
  // The member is cut with its comma and blank to keep the JSON valid. The text must match
  // kSolvedSurfaces letter for letter, or replace() throws.
  no_dim.replace(no_dim.find(dim), dim.size(), "");
  // In the surfaceDim case both seeds agree, but the missing surface refuses the whole hand-off,
  // accent included.
  const Case cases[] = {
      {"light hand-off in a dark run", doc("light", "#1A1B1C", "", roles), "1a1b1c", {}, true, "", false},
      {"seeds agree ignoring case and #", doc("dark", "#1A1B1C", "", roles), " 1a1b1c ", {}, true, "gen-1", true},
      {"no --surface-seed for a seed", doc("dark", "#1A1B1C", "", roles), {}, {}, true, "", false},
      {"a seed but another --surface-seed", doc("dark", "#1A1B1C", "", roles), "#1A1B1D", {}, true, "", false},
      {"--surface-seed but no seed", doc("dark", "", "", roles), "#1A1B1C", {}, true, "", false},
      {"accent without --accent-seed", doc("dark", "", "#AA3355", roles), {}, {}, true, "", false},
      {"roles lack surfaceDim", doc("dark", "#1A1B1C", "#AA3355", no_dim), "#1A1B1C", "#aa3355", true, "", false},
      {"roles not an object", doc("dark", "#1A1B1C", "", "[]"), "#1A1B1C", {}, true, "", false},
      {"a light seed in a dark run", doc("dark", "#E0E0E0", "", roles), "#E0E0E0", {}, true, "", false},
      {"no seed, no accent", doc("dark", "", "", "{}"), {}, {}, true, "gen-1", false},
      {"mode not a string", R"({"generation": "gen-1", "mode": 1})", {}, {}, true, "", false},
      {"dark seed in a light run", doc("light", "#1A1B1C", "", roles), "#1A1B1C", {}, false, "", false},
  };
  for (const Case& c : cases) {
    args.surface_seed = c.surface_seed;
    args.accent_seed = c.accent_seed;
    // Fresh roles for each case, so one that was applied cannot hide what the next one does.
    Dict roles_dict = scheme_roles(c.dark);
    const Dict before = roles_dict;
    EXPECT_EQ(apply(roles_dict, c.dark, c.doc), c.generation) << c.name;
    EXPECT_EQ(roles_dict.entries() != before.entries(), c.changes) << c.name;
  }
}

TEST_F(Handoff, SurfacesAreRetonedOntoTheSeedAndTextKeptReadable) {
  args.surface_seed = "#1a1b1c";
  // Solved for another seed: the surfaces keep their tone steps from the
  // background but take the run's seed.
  std::string solved_elsewhere = std::string(kSolvedSurfaces);
  // The same colour also stands under surface, so the member is matched together with its name.
  const std::string bg_member = "\"background\": \"#1A1B1C\"";
  solved_elsewhere.replace(solved_elsewhere.find(bg_member), bg_member.size(), "\"background\": \"#202428\"");
  Dict roles = scheme_roles(true);
  ASSERT_EQ(apply(roles, true,
                  R"({"generation": "g", "mode": "dark", "seed": "#1a1b1c", "roles": {)" + solved_elsewhere + "}}"),
            "g");
  EXPECT_EQ(*roles.get("background"), "#1a1b1c") << "the hand-off's text, unchanged";
  EXPECT_EQ(*roles.get("surface"), "#1a1b1c");
  const Hct seed = Hct::from_int(0xFF1A1B1C);
  // This background has a tone of about 14 and the seed about 10, so the surfaces move down by
  // about 4.
  const double bg = tone_of("#202428");
  for (auto [key, solved] : {std::pair{"surfaceDim", "#141516"}, {"surfaceBright", "#3A3B3C"},
                             {"surfaceContainerHighest", "#3B3C3F"}}) {
    double want = std::clamp(tone_of(solved) + seed.tone - bg, 0.0, 100.0);
    EXPECT_EQ(*roles.get(key), rgb_hex(Hct::from_hct(seed.hue, seed.chroma, want).argb)) << key;
  }
  EXPECT_EQ(*roles.get("outlineVariant"), "#45464A") << "copied, not repaired";

  // Solved on this very seed: the surfaces are taken as they are.
  roles = scheme_roles(true);
  // The added surfaceBright repeats a member of kSolvedSurfaces in lower case; its letters also
  // show that the text is copied, not computed.
  ASSERT_EQ(apply(roles, true,
                  R"({"generation": "g", "mode": "dark", "seed": "#1A1B1C", "roles": {)" +
                      std::string(kSolvedSurfaces) + R"(, "surfaceBright": "#3a3b3c"}})"),
            "g");
  EXPECT_EQ(*roles.get("surfaceDim"), "#141516");
  EXPECT_EQ(*roles.get("surfaceBright"), "#3a3b3c") << "a repeated member reads as its last value, as in Python";
  EXPECT_EQ(*roles.get("onSurface"), "#E3E3E6");
  // Text and accents are readable on the lightest surface they meet.
  const std::string worst = "#3B3C3F";
  // surfaceContainerHighest is the lightest candidate. surfaceVariant, #45464A, is lighter still
  // but is not among the surfaces measured against.
  for (const char* key : {"onBackground", "onSurface", "onSurfaceVariant", "primary", "secondary", "tertiary", "error"})
    EXPECT_GE(ratio(*roles.get(key), worst), 4.5) << key;
  EXPECT_GE(ratio(*roles.get("outline"), worst), 3.0);
  EXPECT_EQ(*roles.get("surfaceTint"), *roles.get("primary"));
}

TEST_F(Handoff, TheAccentBecomesPrimaryAndOnColoursAreRepaired) {
  // Without a surface seed no surfaces are required, so the document can carry just the accent's
  // roles.
  args.accent_seed = "#F0A0B0";
  Dict roles = scheme_roles(true);
  // Gives a contrast of 1:1, so the check of the pairs below cannot pass without a repair.
  roles.set("onSecondary", *roles.get("secondary"));  // unreadable on its own base
  const std::string doc = R"({"generation": "g2", "mode": "dark", "accent": "#f0a0b0", "roles": {
      "primary": "#F0A0B0", "onPrimary": "#1F0004", "primaryContainer": "#12345G", "inversePrimary": "#8A2A3A"}})";
  ASSERT_EQ(apply(roles, true, doc), "g2");
  const Hct accent = Hct::from_int(0xFFF0A0B0);
  // The key colour keeps the hand-off's text, while primary goes through the contrast step.
  EXPECT_EQ(*roles.get("primaryPaletteKeyColor"), "#f0a0b0");
  EXPECT_EQ(*roles.get("primary"), "#F0A0B0") << "already readable: only upper-cased";
  EXPECT_EQ(*roles.get("surfaceTint"), "#F0A0B0");
  EXPECT_EQ(*roles.get("onPrimary"), "#1F0004") << "copied from the hand-off and readable";
  // The containers took the accent's hue (a text that is no colour is not
  // copied, the generated container is turned instead).
  for (const char* key : {"primaryContainer", "primaryFixed", "primaryFixedDim"}) {
    Hct h = Hct::from_int(*hex_to_argb(*roles.get(key)));
    // Hues of 355 and 5 give 180 - |350 - 180| = 10. The limit of 3 lies above the 2 degrees that
    // are left alone, which allows for rounding to eight-bit channels.
    double apart = 180 - std::fabs(std::fabs(h.hue - accent.hue) - 180);
    EXPECT_LT(apart, 3.0) << key;
  }
  const std::pair<const char*, const char*> pairs[] = {
      {"onPrimary", "primary"},     {"onPrimaryContainer", "primaryContainer"}, {"onSecondary", "secondary"},
      {"onTertiary", "tertiary"},   {"onError", "error"},                       {"inverseOnSurface", "inverseSurface"},
      {"inversePrimary", "inverseSurface"},
  };
  for (auto [on, base] : pairs) EXPECT_GE(ratio(*roles.get(on), *roles.get(base)), 4.5) << on;
  // The surfaces are the generated ones.
  EXPECT_EQ(*roles.get("background"), *scheme_roles(true).get("background"));
}

TEST_F(Handoff, ARolesFileIsCopiedAsItIs) {
  Dict roles = scheme_roles(true);
  EXPECT_EQ(apply(roles, true,
                  R"({"roles": {"background": "#101010", "primary": "#ff0000", "errorFill": "#AA0000",
                      "onPrimary": "#12345", "note": 3}})"),
            std::nullopt);
  EXPECT_EQ(*roles.get("background"), "#101010");
  EXPECT_EQ(*roles.get("primary"), "#ff0000");
  EXPECT_EQ(*roles.get("errorFill"), "#AA0000");
  // The five-digit text is skipped, while the good colours around it are taken.
  EXPECT_EQ(*roles.get("onPrimary"), *scheme_roles(true).get("onPrimary"));
  // The scheme has no role of this name, so it lands behind the generated ones; palette_dict()
  // then gives it in snake case.
  EXPECT_EQ(roles.entries().back().first, "errorFill");
  EXPECT_EQ(*palette_dict(roles).get("error_fill"), "#AA0000");

  // Nothing to take, silently.
  for (const char* text : {R"({"roles": []})", R"({"roles": null})", R"({"roles": 0})", R"({"roles": 0.0})",
                           R"({"roles": false})", R"({"roles": ""})", R"({"other": 1})",
                           R"({"roles": {"primary": "#ff0000"}})", R"({"roles": {"background": "#10101"}})",
                           R"({"roles": {"background": "#F0F0F0", "primary": "#ff0000"}})", "not json"}) {
    // Each text is dropped whole: the last JSON one has a good primary, but its background is
    // light in a dark run.
    Dict r = scheme_roles(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(apply(r, true, text), std::nullopt) << text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
    EXPECT_EQ(r.entries(), scheme_roles(true).entries()) << text;
  }
  // A light background suits a light run.
  Dict light = scheme_roles(false);
  // The same document was dropped in the dark run above, so the mode alone makes the difference.
  apply(light, false, R"({"roles": {"background": "#F0F0F0", "primary": "#ff0000"}})");
  EXPECT_EQ(*light.get("primary"), "#ff0000");
}

TEST_F(Handoff, ARolesFileOfTheWrongShapeEndsTheRun) {
  // The values true and "x" are truthy in Python, so they get past the quiet exit and fail as
  // non-objects; false and "" in the test above do not get that far.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "AttributeError: object has no attribute 'get'"},
      {R"({"roles": [1]})", "AttributeError: object has no attribute 'get'"},
      {R"({"roles": true})", "AttributeError: object has no attribute 'get'"},
      {R"({"roles": "x"})", "AttributeError: object has no attribute 'get'"},
      {R"({"roles": {"background": 16}})", "TypeError: expected string or bytes-like object"},
  };
  for (auto [text, line] : cases) {
    Dict roles = scheme_roles(true);
    // Read before the capture starts, so the compared text comes from apply_handoff() alone.
    auto doc = file(text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply_handoff(roles, true, args, doc).has_value()) << text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), traceback(line)) << text;
  }
}

}  // namespace
}  // namespace accel::material::script
