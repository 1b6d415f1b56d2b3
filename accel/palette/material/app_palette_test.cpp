/*
 * Checks the palette builder from three sides: fixed inputs with known results, properties such as
 * contrast and tone distance measured on the output, and random inputs compared with a Python
 * reference. Expected values are mostly rebuilt from the same colour helpers the builder uses, so
 * these tests cover how roles are chosen and combined rather than the helpers themselves. Key
 * order is part of the result and is compared along with the values.
 */
#include "accel/palette/material/app_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/routines.h"
#include "accel/runtime/py/json.h"
#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// The sequence is significant: it is the order in which the builder sets its entries, and
// therefore the key order of a palette built from an empty dictionary.
const std::vector<std::string> kAppKeys = {
    "background",
    "on_background",
    "surface",
    "on_surface",
    "surface_dim",
    "surface_bright",
    "surface_container_lowest",
    "surface_container_low",
    "surface_container",
    "surface_container_high",
    "surface_container_highest",
    "outline",
    "outline_variant",
    "app_background",
    "app_foreground",
    "app_subtext",
    "app_surface",
    "app_surface_hover",
    "app_surface_active",
    "app_surface_elevated",
    "app_surface_elevated_hover",
    "app_surface_elevated_active",
    "app_surface_popup",
    "app_surface_popup_hover",
    "app_surface_popup_active",
    "app_on_surface",
    "app_on_surface_elevated",
    "app_on_surface_popup",
    "app_on_surface_highest",
    "app_border",
    "app_border_subtle",
    "app_accent",
    "app_on_accent",
    "app_accent_container",
    "app_selection",
    "app_selection_hover",
    "app_on_selection",
    "app_success",
    "app_warning",
    "app_error",
    "app_on_status",
    "app_window_bg",
    "app_view_bg",
    "app_headerbar_bg",
    "app_sidebar_bg",
    "app_card_bg",
    "app_popover_bg",
    "app_dialog_bg",
    "app_thumbnail_bg",
};

std::string hct_hex(double hue, double chroma, double tone) { return rgb_hex(Hct::from_hct(hue, chroma, tone).argb); }

// The key must exist and hold a colour that parses, since both lookups are dereferenced without a
// check.
Hct hct(const Dict& d, const std::string& key) { return Hct::from_int(*hex_to_argb(*d.get(key))); }

// Follows the dictionary's own iteration order, so comparing the result checks positions as well
// as presence.
std::vector<std::string> keys(const Dict& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

// Snake-case roles of a dark (or light) scheme with accent hue `hue`.
Dict roles(bool dark, double hue = 280) {
  // Tones are written for the dark scheme and mirrored for the light one: a background of 6
  // becomes 94 and text of 90 becomes 10.
  auto t = [&](double dark_tone) { return dark ? dark_tone : 100 - dark_tone; };
  Dict r;
  r.set("primary", hct_hex(hue, 40, t(80)));
  r.set("on_primary", hct_hex(hue, 40, t(20)));
  r.set("primary_container", hct_hex(hue, 40, t(30)));
  r.set("tertiary", hct_hex(340, 24, t(80)));
  r.set("background", hct_hex(hue, 6, t(6)));
  r.set("on_background", hct_hex(hue, 6, t(90)));
  r.set("surface", hct_hex(hue, 6, t(6)));
  r.set("on_surface", hct_hex(hue, 6, t(90)));
  r.set("surface_container_low", hct_hex(hue, 6, t(10)));
  r.set("surface_container", hct_hex(hue, 6, t(12)));
  r.set("surface_container_high", hct_hex(hue, 6, t(17)));
  r.set("surface_container_highest", hct_hex(hue, 6, t(22)));
  r.set("on_surface_variant", hct_hex(hue, 10, t(80)));
  r.set("outline", hct_hex(hue, 10, t(60)));
  r.set("outline_variant", hct_hex(hue, 10, t(30)));
  r.set("error", hct_hex(25, 60, t(80)));
  return r;
}

// With no roles given, the fallback chains end in their constants: a black background, white text
// and the default accent. The surface layers then all collapse to black.
TEST(BuildAppPalette, AnEmptyDictionaryGetsEveryKeyFromTheDefaults) {
  std::optional<Dict> p = build_app_palette(Dict{});
  ASSERT_TRUE(p);
  EXPECT_EQ(keys(*p), kAppKeys);
  for (const char* key : {"background", "surface", "surface_dim", "surface_bright", "surface_container_lowest",
                          "surface_container_low", "surface_container", "surface_container_high",
                          "surface_container_highest", "app_surface", "app_on_status", "app_thumbnail_bg"})
    EXPECT_EQ(*p->get(key), "#000000") << key;
  EXPECT_EQ(*p->get("app_accent"), "#6750A4");
  EXPECT_EQ(*p->get("app_foreground"), "#FFFFFF");
  EXPECT_EQ(*p->get("outline"), "#FFFFFF");  // sub, then fg
  // Dark: the selection sits at least 12 tones above the black background.
  EXPECT_GE(hct(*p, "app_selection").tone, 11.5);
  // Black counts as dark, so the subtext only has to reach 3.0, measured on app_surface, which is
  // black here too.
  EXPECT_GE(contrast_ratio(*hex_to_argb(*p->get("app_subtext")), 0xFF000000), 3.0);
}

// Runs the same scheme in both modes, because the subtext and selection rules take a different
// branch in each.
TEST(BuildAppPalette, DerivesReadableLayersFromTheRoles) {
  for (bool dark : {true, false}) {
    Dict r = roles(dark);
    std::optional<Dict> p = build_app_palette(r);
    ASSERT_TRUE(p);
    const std::string& bg = *r.get("background");
    // The re-derived surfaces collapse onto the background.
    EXPECT_EQ(*p->get("surface_dim"), bg);
    EXPECT_EQ(*p->get("surface_container_lowest"), bg);
    EXPECT_EQ(*p->get("surface_bright"), *r.get("surface_container_high"));
    EXPECT_EQ(*p->get("app_card_bg"), *r.get("surface_container_low"));
    EXPECT_EQ(*p->get("app_on_accent"), *r.get("on_primary"));
    EXPECT_EQ(*p->get("app_border_subtle"), *r.get("outline_variant"));
    // Text on each layer reaches its minimum.
    struct Pair {
      const char* text;
      const char* on;
      double ratio;
    };
    // Only the subtext row depends on the mode, following the builder: dark is measured on the
    // resting surface, light on the active one.
    const Pair pairs[] = {
        {"app_foreground", "app_background", 4.5},   {"app_on_surface", "app_surface", 4.5},
        {"app_on_surface_elevated", "app_surface_elevated", 4.5},
        {"app_on_surface_popup", "app_surface_popup", 4.5},
        {"app_on_surface_highest", "app_thumbnail_bg", 4.5}, {"app_on_selection", "app_selection", 4.5},
        {"app_success", "app_background", 4.5},      {"app_warning", "app_background", 4.5},
        {"app_error", "app_background", 4.5},
        {"app_subtext", dark ? "app_surface" : "app_surface_active", dark ? 3.0 : 4.5},
    };
    for (const Pair& q : pairs)
      EXPECT_GE(contrast_ratio(*hex_to_argb(*p->get(q.text)), *hex_to_argb(*p->get(q.on))), q.ratio)
          << q.text << " on " << q.on << (dark ? " dark" : " light");
    // Hover and active states step from the surface towards its text.
    auto distance = [&](const char* a, const char* b) { return std::fabs(hct(*p, a).tone - hct(*p, b).tone); };
    // Only the order of the two steps is checked. The text carries a weight of 0.08 in hover and
    // 0.15 in active, so active must lie further from the surface.
    EXPECT_LT(distance("app_surface", "app_surface_hover"), distance("app_surface", "app_surface_active"));
    // The selection: 12 above (dark) or 10 below (light) the background
    // unless the accent container lies further out; chroma at most 20/26.
    const double bt = hct(r, "background").tone, ct = hct(r, "primary_container").tone;
    // In this scheme the container decides in both modes: max(6 + 12, 30) is 30 in dark, and
    // min(94 - 10, 70) is 70 in light. The half tone of slack is for rounding to 8-bit channels.
    EXPECT_NEAR(hct(*p, "app_selection").tone, dark ? std::max(bt + 12, ct) : std::min(bt - 10, ct), 0.5);
    // The container is requested with chroma 40, above both limits, so the limits of 20 and 26 are
    // what is being measured, plus half a unit for rounding.
    EXPECT_LE(hct(*p, "app_selection").chroma, 20.5);
    EXPECT_LE(hct(*p, "app_selection_hover").chroma, 26.5);
  }
}

// Mixes keys the builder sets with keys it does not know, in an order unlike its own, to show that
// the input order survives and that only known keys change.
TEST(BuildAppPalette, KeepsUnnamedKeysInPlaceAndOverwritesNamedOnes) {
  Dict r;
  r.set("tertiary", "#abcdef");
  r.set("surface_dim", "#FFFFFF");
  r.set("background", "#0a0b0c");  // copied as written, lower case kept
  r.set("error_fill", "#123456");
  std::optional<Dict> p = build_app_palette(r);
  ASSERT_TRUE(p);
  std::vector<std::string> want = {"tertiary", "surface_dim", "background", "error_fill"};
  // Keys missing from the input follow after it in the builder's order. Those already present are
  // skipped here because they keep their earlier place.
  for (const std::string& k : kAppKeys)
    if (std::find(want.begin(), want.end(), k) == want.end()) want.push_back(k);
  EXPECT_EQ(keys(*p), want);
  EXPECT_EQ(*p->get("tertiary"), "#abcdef");
  EXPECT_EQ(*p->get("error_fill"), "#123456");
  EXPECT_EQ(*p->get("surface_dim"), "#0a0b0c");
  EXPECT_EQ(*p->get("app_window_bg"), "#0a0b0c");
}

// Each emptied role takes a different kind of fallback: on_primary is made from the text colour,
// surface_container is copied from the layer below, and outline_variant is mixed from two other
// roles.
TEST(BuildAppPalette, EmptyValuesCountAsMissing) {
  Dict r = roles(true);
  r.set("on_primary", "");
  r.set("surface_container", "");
  r.set("outline_variant", "");
  std::optional<Dict> p = build_app_palette(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->get("app_on_accent"), *readable_hex(*r.get("on_surface"), *r.get("primary"), 4.5));
  EXPECT_EQ(*p->get("surface_container"), *r.get("surface_container_low"));  // mid = low
  EXPECT_EQ(*p->get("outline_variant"), *mix_hex(*r.get("surface_container_low"), *r.get("outline"), 0.72));
}

TEST(BuildAppPalette, TheModeFollowsTheBackgroundToneAroundFifty) {
  // Greys just either side of tone 50: dark below it, light from it on.
  const Hct below = Hct::from_int(0xFF767676), above = Hct::from_int(0xFF787878);
  // These two checks guard the premise of the test: without a grey on each side of 50, the loop
  // would not exercise both modes.
  ASSERT_LT(below.tone, 50);
  ASSERT_GE(above.tone, 50);
  for (const Hct& bg : {below, above}) {
    Dict r;
    r.set("background", rgb_hex(bg.argb));
    // A container tone of 45 never wins: in dark mode the background plus 12 is about 62, and in
    // light mode the background minus 10 is about 40. The selection therefore shows which branch
    // was taken.
    r.set("primary_container", hct_hex(280, 40, 45));
    std::optional<Dict> p = build_app_palette(r);
    ASSERT_TRUE(p);
    const bool dark = bg.tone < 50;
    // The status colours start at tone 80 (dark) or 40 (light).
    EXPECT_EQ(hct(*p, "app_success").tone > 50, dark) << bg.tone;
    EXPECT_NEAR(hct(*p, "app_selection").tone, dark ? std::max(bg.tone + 12, 45.0) : bg.tone - 10, 0.5);
  }
}

// Covers both limited and unlimited shifts. For accent hue 20, success has d = 55 and a shift of
// -31.25, cut to -15, giving 130; warning has d = 125 and a shift of -13.75, giving 61.25.
TEST(BuildAppPalette, StatusHuesLeanTowardsTheAccentByAtMostFifteenDegrees) {
  struct Case {
    double accent_hue;
    double success_hue;  // target 145
    double warning_hue;  // target 75
  };
  // d = (accent - target + 180) mod 360; shift = (d - 180) / 4 within 15.
  const Case cases[] = {{160, 148.75, 90}, {20, 130, 61.25}, {300, 160, 60}, {75, 130, 75}};
  for (const Case& c : cases) {
    Dict r = roles(true, c.accent_hue);
    // Emptying the error role makes the builder fall back to a status colour; otherwise the fixed
    // hue of the role would hide the lean.
    r.set("error", "");
    std::optional<Dict> p = build_app_palette(r);
    ASSERT_TRUE(p);
    // The hue is read back from an 8-bit colour, which does not keep it exactly, hence the
    // tolerance of 2.5 degrees.
    EXPECT_NEAR(hct(*p, "app_success").hue, c.success_hue, 2.5) << c.accent_hue;
    EXPECT_NEAR(hct(*p, "app_warning").hue, c.warning_hue, 2.5) << c.accent_hue;
    // Without an error role the error colour is a status colour at hue 25.
    double err_hue = hct(*p, "app_error").hue;
    // The same formula with target 25: accent hue 20 gives 535 mod 360 = 175 and a shift of -1.25,
    // so 23.75 is wanted; accent hue 300 gives 95 and a shift limited to -15, so 10.
    double d = std::fmod(c.accent_hue - 25 + 180 + 360, 360);
    double want = 25 + std::clamp((d - 180) * 0.25, -15.0, 15.0);
    EXPECT_NEAR(std::fmod(err_hue + 360, 360), std::fmod(want + 360, 360), 2.5) << c.accent_hue;
  }
}

// One role at a time is spoiled, and the failures fall at different stages: background at the
// first readable text, surface_container at the text of its own layer, primary only when its hue
// is needed for the status colours, and error at the last conversion.
TEST(BuildAppPalette, ATextThatIsNotAColourGivesNothing) {
  struct Case {
    const char* key;
    const char* value;
    const char* part;
  };
  const Case cases[] = {
      {"surface_container", "#GG0000", "GG"},
      {"background", "#00zz00", "zz"},
      {"primary", "#0000-x", "-x"},
      {"error", "red", ""},
  };
  for (const Case& c : cases) {
    Dict r = roles(true);
    r.set(c.key, c.value);
    // The whole captured output is compared, so the test also proves that the builder stops at the
    // first failure: a second traceback would break the match.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(build_app_palette(r)) << c.key;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n"
                          "ValueError: invalid literal for int() with base 16: '") +
                  c.part + "'\n")
        << c.key;
  }
}

// Random role dictionaries (gaps, empty values, extra keys, either case)
// against the same steps run by Debian's python3 on the reference HCT.
TEST(BuildAppPalette, MatchesThePythonReference) {
  // A fixed seed repeats the same inputs on a rerun, so the index in a failure message still
  // points to the same case.
  std::mt19937 rng(4242);
  // on_primary_container, tertiary, error_fill and on_error_fill are neither read nor set by the
  // builder, so they check that foreign keys pass through unchanged.
  const char* names[] = {"primary", "on_primary", "primary_container", "on_primary_container", "tertiary",
                         "background", "on_background", "surface", "on_surface", "surface_dim", "surface_bright",
                         "surface_container_lowest", "surface_container_low", "surface_container",
                         "surface_container_high", "surface_container_highest", "on_surface_variant", "outline",
                         "outline_variant", "error", "error_fill", "on_error_fill"};
  std::vector<Dict> cases;
  std::string requests;
  for (int n = 0; n < 60; ++n) {
    Dict r;
    // Half the cases look like a scheme (dark or light surfaces), half are
    // arbitrary colours.
    const bool scheme_like = n % 2 == 0;
    // Scheme-like cases have an even n, and this splits them evenly: of the 30, 15 are dark and 15
    // light. For odd n the flag is not used.
    const bool dark = n % 4 == 0;
    const double hue = static_cast<double>(rng() % 360);
    for (const char* name : names) {
      // About one role in twenty is left out and another one in twenty is set to empty text, so
      // both forms of a missing value reach the fallback chains.
      const unsigned roll = rng() % 20;
      if (roll == 0) continue;
      if (roll == 1) {
        r.set(name, "");
        continue;
      }
      std::string value;
      if (scheme_like) {
        const std::string key = name;
        // Surface keys and the background get a tone from 4 to 23, text on surfaces gets 90, and
        // the rest, on_background included, gets 20 to 89. Light cases mirror the tone in the call
        // below.
        double tone = key.find("surface") != std::string::npos || key == "background"
                          ? (key.rfind("on_", 0) == 0 ? 90.0 : 4.0 + (rng() % 20))
                          : 20.0 + (rng() % 70);
        value = hct_hex(hue + (rng() % 40), static_cast<double>(rng() % 50), dark ? tone : 100 - tone);
      } else {
        // Eight bytes are exactly the hash, six digits and the terminating zero. The format string
        // is drawn per value, so upper and lower case both occur.
        char buf[8];
        std::snprintf(buf, sizeof buf, rng() % 2 ? "#%02x%02x%02x" : "#%02X%02X%02X", static_cast<int>(rng() % 256),
                      static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
        value = buf;
      }
      r.set(name, value);
    }
    // Each request becomes one line of JSON, and the batch is sent in a single call, so answers
    // are matched to cases by position alone.
    py::Json req = py::Json::object();
    req.set("kind", "app");
    req.set("roles", r.json());
    py::dumps_into(req, requests);
    requests += "\n";
    cases.push_back(std::move(r));
  }
  auto res = testkit::material::terminal_reference(requests);
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<std::string> want = testkit::split_lines(res.out);
  // The counts must agree before the loop, which indexes the answers by case number.
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::optional<Dict> p = build_app_palette(cases[i]);
    ASSERT_TRUE(p) << i;
    std::string got;
    // Comparing the serialised text covers key order and letter case as well as the colours
    // themselves.
    py::dumps_into(p->json(), got);
    EXPECT_EQ(got, want[i]) << "case " << i;
  }
}

// The dark half starts with onSuccess already present: it is overwritten in its first place, and
// the three new keys land after primary. The light half starts empty and so shows the plain order
// of insertion.
TEST(SuccessColours, SetsTheFourRolesOfTheMode) {
  Dict d;
  d.set("onSuccess", "old");
  d.set("primary", "#111111");
  success_colours(d, true);
  EXPECT_EQ(keys(d), (std::vector<std::string>{"onSuccess", "primary", "success", "successContainer",
                                               "onSuccessContainer"}));
  EXPECT_EQ(*d.get("success"), "#B5CCBA");
  EXPECT_EQ(*d.get("onSuccess"), "#213528");
  EXPECT_EQ(*d.get("successContainer"), "#374B3E");
  EXPECT_EQ(*d.get("onSuccessContainer"), "#D1E9D6");
  Dict l;
  success_colours(l, false);
  EXPECT_EQ(keys(l), (std::vector<std::string>{"success", "onSuccess", "successContainer", "onSuccessContainer"}));
  EXPECT_EQ(*l.get("success"), "#4F6354");
  EXPECT_EQ(*l.get("onSuccess"), "#FFFFFF");
  EXPECT_EQ(*l.get("successContainer"), "#D1E8D5");
  EXPECT_EQ(*l.get("onSuccessContainer"), "#0C1F13");
}

}  // namespace
}  // namespace accel::material::script
