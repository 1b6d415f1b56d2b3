/*
 * Checks the terminal colours through their one public call: the tests build roles and scheme
 * files, run terminal_colors and look at the dictionary and, where it matters, the text on
 * standard error. The tests worked out by hand use roles(), whose hues and chromas are fixed. The
 * fixture writes the schemes into a sandbox and captures the error output. Two tests take their
 * expected values from Python instead: the background gradient and a batch of random whole runs.
 */
#include "accel/palette/material/terminal_colors.h"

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
#include "accel/runtime/py/py.h"
#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// The colour is rounded to 8-bit channels here, so hue, chroma and tone read back later are
// slightly off; hence the tolerances in the tests.
std::string hct_hex(double hue, double chroma, double tone) { return rgb_hex(Hct::from_hct(hue, chroma, tone).argb); }

// EXPECT and not ASSERT, because an ASSERT returns without a value and does not compile in a
// function that returns one. A missing key is reported and a default colour stands in.
Hct hct(const Dict& d, const std::string& key) {
  const std::string* v = d.get(key);
  EXPECT_NE(v, nullptr) << key;
  return v ? Hct::from_int(*hex_to_argb(*v)) : Hct{};
}

std::vector<std::string> keys(const Dict& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

// Camel-case roles as the flow hands them over; `light` flips the tones.
Dict roles(bool light = false) {
  // Tone 6 becomes 94 in light mode. Hue and chroma stay the same, so both modes are pulled
  // towards the same hue.
  auto t = [&](double dark_tone) { return light ? 100 - dark_tone : dark_tone; };
  Dict r;
  r.set("background", hct_hex(270, 6, t(6)));
  r.set("surfaceContainerLowest", hct_hex(270, 6, t(4)));
  r.set("surfaceContainerLow", hct_hex(270, 6, t(10)));
  r.set("surfaceContainer", hct_hex(270, 6, t(12)));
  r.set("surfaceContainerHigh", hct_hex(270, 6, t(17)));
  r.set("surfaceContainerHighest", hct_hex(270, 6, t(22)));
  r.set("onSurface", hct_hex(270, 6, t(90)));
  r.set("surfaceVariant", hct_hex(270, 10, t(30)));
  r.set("onSurfaceVariant", hct_hex(270, 10, t(80)));
  r.set("outline", hct_hex(270, 10, t(60)));
  r.set("primary", hct_hex(280, 40, t(80)));
  // Tried before primary as the harmonisation target. It skips t because 50 would mirror to
  // itself.
  r.set("primaryPaletteKeyColor", hct_hex(280, 48, 50));
  r.set("secondary", hct_hex(270, 16, t(80)));
  r.set("tertiary", hct_hex(340, 24, t(80)));
  r.set("error", hct_hex(25, 60, t(80)));
  return r;
}

class TerminalColors : public testing::Test {
 protected:
  testkit::Sandbox box;

  // Each call writes the same scheme.json, so an Args made earlier reads the newest content: run
  // it before calling this again with another scheme.
  Args scheme_args(const std::string& content) {
    Args a;
    a.termscheme = (box.root / "scheme.json").string();
    testkit::write_file(*a.termscheme, content);
    return a;
  }

  // The run's result and what it printed on standard error.
  std::pair<std::optional<Dict>, std::string> run(const Args& a, const Dict& r, bool dark, bool soften = false) {
    // GoogleTest allows one capture at a time, so this one has to end before the next run. A
    // failed run returns nullopt and reaches the next line like a good one.
    testing::internal::CaptureStderr();
    std::optional<Dict> out = terminal_colors(a, r, dark, soften);
    return {std::move(out), testing::internal::GetCapturedStderr()};
  }
};

std::string traceback(const std::string& line) {
  return "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n" + line + "\n";
}

TEST_F(TerminalColors, WithoutASchemeTheRolesFillTheTableInOrder) {
  Dict r = roles();
  Dict partial;
  // Only two roles, so term0, term4 and term12 show a copied role while term1 and term15 show the
  // fixed colours.
  partial.set("surfaceVariant", "#123456");
  partial.set("primary", "#abcdef");
  auto [out, err] = run(Args{}, partial, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(err, "");
  std::vector<std::string> want_keys;
  for (int i = 0; i < 16; ++i) want_keys.push_back("term" + std::to_string(i));
  EXPECT_EQ(keys(*out), want_keys);
  // Copied as written, no contrast pass and no dark solver.
  EXPECT_EQ(*out->get("term0"), "#123456");
  EXPECT_EQ(*out->get("term4"), "#abcdef");
  EXPECT_EQ(*out->get("term12"), "#abcdef");
  EXPECT_EQ(*out->get("term1"), "#CC241D");
  EXPECT_EQ(*out->get("term15"), "#EBDBB2");

  auto [full, _] = run(Args{}, r, true);
  EXPECT_EQ(*full->get("term0"), *r.get("surfaceVariant"));
  EXPECT_EQ(*full->get("term7"), *r.get("onSurfaceVariant"));
  EXPECT_EQ(*full->get("term15"), *r.get("onSurface"));

  // No roles and no scheme give an empty dictionary, which differs from the nullopt of a failure.
  auto [none, err2] = run(Args{}, Dict{}, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TerminalColors, AnEmptyModeObjectFallsBackToTheTable) {
  auto [out, err] = run(scheme_args(R"({"dark": {}, "light": {"term1": "#ff0000"}})"), roles(), true);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 16u);
  EXPECT_EQ(*out->get("term0"), *roles().get("surfaceVariant"));
}

TEST_F(TerminalColors, SchemeFileFailuresPrintTheScriptsTraceback) {
  struct Case {
    std::string content;
    bool dark;
    std::string line;
  };
  // #12345G splits into 12, 34 and 5G, so the message names only the third channel. A missing
  // closing brace and text after a complete document give the same decode error.
  const Case cases[] = {
      {R"({"dark": [1, 2]})", true, "KeyError: 'dark'"},
      {R"([{"dark": {}}])", true, "KeyError: 'dark'"},
      {R"({"dark": {"term1": "#ff0000"}})", false, "KeyError: 'light'"},
      {R"({"dark": {"term1": "#ff0000", "term3": 3}})", true, "TypeError: 'int' object is not subscriptable"},
      {R"({"dark": {"term3": 2.5}})", true, "TypeError: 'float' object is not subscriptable"},
      {R"({"dark": {"term3": "#12345G"}})", true, "ValueError: invalid literal for int() with base 16: '5G'"},
      {R"({"dark": {"term3": "#123456"})", true, "json.decoder.JSONDecodeError: Expecting value"},
      {R"({"dark": {}} x)", true, "json.decoder.JSONDecodeError: Expecting value"},
      {"{\"dark\": {\"term1\": \"\xff\"}}", true, "UnicodeDecodeError: 'utf-8' codec can't decode"},
  };
  for (const Case& c : cases) {
    auto [out, err] = run(scheme_args(c.content), roles(), c.dark);
    EXPECT_FALSE(out) << c.content;
    EXPECT_EQ(err, traceback(c.line)) << c.content;
  }

  // The primary colour is read before an empty mode object falls back.
  Dict bad_primary = roles();
  bad_primary.set("primaryPaletteKeyColor", "#zz0000");
  auto [none, why] = run(scheme_args(R"({"dark": {}})"), bad_primary, true);
  EXPECT_FALSE(none);
  EXPECT_EQ(why, traceback("ValueError: invalid literal for int() with base 16: 'zz'"));

  Args missing;
  missing.termscheme = (box.root / "absent.json").string();
  auto [out, err] = run(missing, roles(), true);
  EXPECT_FALSE(out);
  EXPECT_EQ(err, traceback("FileNotFoundError: [Errno 2] No such file or directory: '" + *missing.termscheme + "'"));
}

TEST_F(TerminalColors, BackgroundForegroundAndTerm8IgnoreTheirSchemeValues) {
  // Light mode: neither the contrast pass nor the dark solver touches term0.
  Dict r = roles(true);
  // Numbers and null would raise a TypeError under any other key; term1 is the one value here that
  // is read.
  Args a = scheme_args(R"({"light": {"term15": 15, "term0": 0, "term1": "#cc3333", "term8": null}})");
  a.term_bg_brightness = 0;
  auto [out, err] = run(a, r, false);
  ASSERT_TRUE(out) << err;
  EXPECT_EQ(keys(*out), (std::vector<std::string>{"term15", "term0", "term1", "term8"}));
  // term8 is not compared in this run, because the contrast pass has rebuilt it as a grey.
  EXPECT_EQ(*out->get("term0"), *r.get("background"));
  EXPECT_EQ(*out->get("term15"), *r.get("onSurface"));

  // Without term0 there is no contrast pass: term8 is the outline as given.
  auto [plain, err2] = run(scheme_args(R"({"light": {"term8": 8, "term15": true}})"), r, false);
  ASSERT_TRUE(plain) << err2;
  EXPECT_EQ(*plain->get("term8"), *r.get("outline"));
  // With no onSurface role, term15 takes its fixed colour.
  Dict bare;
  bare.set("primary", "#6750A4");
  auto [fallback, err3] = run(scheme_args(R"({"light": {"term15": 1}})"), bare, false);
  EXPECT_EQ(*fallback->get("term15"), "#e0e0e0");
}

// The gradient between the containers, computed by Python's own arithmetic.
TEST_F(TerminalColors, BackgroundPositionsWalkTheContainers) {
  Dict r = roles(true);
  const char* stops[] = {"background", "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer",
                         "surfaceContainerHigh", "surfaceContainerHighest"};
  std::string stop_list;
  for (const char* s : stops) stop_list += "'" + *r.get(s) + "',";
  // Works out one colour in Python. For x = 0.5 it picks i = 3 and a fraction of about 0.5,
  // halfway from surfaceContainerLow to surfaceContainer. int() cuts the fraction off each channel
  // instead of rounding it.
  auto python_gradient = [&](double x) {
    std::string script = "stops = [" + stop_list + "]\npos = [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]\nx = " +
                         py::float_repr(x) + R"(
if x <= 0.0:
    print(stops[0])
else:
    i = next((k for k in range(1, 6) if pos[k] >= x), 5)
    f = (x - pos[i - 1]) / (pos[i] - pos[i - 1])
    lo, hi = stops[i - 1], stops[i]
    print('#' + ''.join('%02X' % int(int(lo[j:j+2], 16) + (int(hi[j:j+2], 16) - int(lo[j:j+2], 16)) * f) for j in (1, 3, 5)))
)";
    std::string out = testkit::python(script);
    return out.substr(0, out.size() - 1);
  };

  struct Case {
    double bgb;
    bool dark;
    const char* key;
    double position;  // the position the key is taken at
  };
  // Terms such as 0.5 - 0.45 stay written out because the result in binary is not exactly 0.05;
  // the same subtraction gives the same double as the code.
  const Case cases[] = {
      {0.5, false, "term0", 0.5},  {0.3, false, "term0", 0.3},  {1.0, false, "term0", 1.0},
      {0.5, true, "term8", 0.5 + 0.45},  {0.5, false, "term8", 0.5 - 0.45}, {0.2, false, "term8", 0.0},
      {0.9, true, "term8", 1.0},
      // Outside 0..1 the position is held at the ends instead of
      // extrapolating past the last container.
      {1.7, false, "term0", 1.0},  {-0.4, false, "term0", 0.0}, {1.7, false, "term8", 1.0},
      {-2.0, true, "term8", 0.0},
  };
  // term8 takes the outline role when there is one, so that role has to go for term8 to come from
  // the gradient.
  Dict no_outline = r;
  no_outline = [&] {
    Dict d;
    for (const auto& [k, v] : r)
      if (k != "outline") d.set(k, v);
    return d;
  }();
  for (const Case& c : cases) {
    // The scheme holds just one key, so nothing needs fitting and, with term0 alone, the contrast
    // pass finds no colour to repair. The empty value is not read.
    Args a = scheme_args(std::string("{\"") + (c.dark ? "dark" : "light") + "\": {\"" + c.key + "\": \"\"}}");
    a.term_bg_brightness = c.bgb;
    auto [out, err] = run(a, no_outline, c.dark);
    ASSERT_TRUE(out) << err;
    EXPECT_EQ(*out->get(c.key), python_gradient(c.position)) << c.key << " at " << c.bgb;
  }
}

TEST_F(TerminalColors, OtherKeysAreFittedAndKeepTheirFilePlace) {
  Dict r = roles();
  auto [out, err] = run(
      scheme_args(R"({"dark": {"foo": "#336699", "term16": "#996633", "term1": "#aa0000", "foo": "#112233"}})"), r,
      true);
  ASSERT_TRUE(out) << err;
  EXPECT_EQ(keys(*out), (std::vector<std::string>{"foo", "term16", "term1"}));
  // A repeated key keeps its first place and takes its last value.
  auto [single, err2] = run(scheme_args(R"({"dark": {"term16": "#112233"}})"), r, true);
  // Neither foo nor term16 is term7 or a bright key, so both go through the same fitting; equal
  // results show that #112233, the last value of foo, was used.
  EXPECT_EQ(*out->get("foo"), *single->get("term16"));
}

TEST_F(TerminalColors, SchemeColoursAreHarmonisedAndFittedToTheOptions) {
  // No term0, so no contrast pass: the fitted colours show as they are.
  const std::string scheme = "{\"dark\": {\"term1\": \"" + hct_hex(250, 34, 70) + "\", \"term9\": \"" +
                             hct_hex(250, 34, 70) + "\", \"term7\": \"" + hct_hex(250, 34, 70) +
                             "\", \"term2\": \"#808080\", \"term3\": \"" + hct_hex(25, 34, 50) + "\"}}";
  Dict r = roles();  // primary key colour hue 280
  auto [out, err] = run(scheme_args(scheme), r, true);
  ASSERT_TRUE(out) << err;
  // Turned 12 degrees (threshold 0.12 x 100) towards the primary; term7
  // by 0.4 x 0.4 of the 30-degree distance.
  EXPECT_NEAR(hct(*out, "term1").hue, 262, 1.5);
  EXPECT_NEAR(hct(*out, "term7").hue, 254.8, 1.5);
  // Dark tone caps: 76 for normal colours, 84 for bright ones; term7 keeps
  // its tone.
  EXPECT_NEAR(hct(*out, "term1").tone, 76, 0.5);
  // 70 x 1.1675 is about 81.7, which is below the cap of 84, while term1 with the same input is
  // held at 76.
  EXPECT_NEAR(hct(*out, "term9").tone, 70 * 1.1675, 0.5);
  EXPECT_NEAR(hct(*out, "term7").tone, 70, 0.5);
  // Chroma multiplied by 2 x 0.65, between the floor of 40 and the
  // ceiling of 36 x 0.65 + 24 = 47.4; a grey is lifted to the floor;
  // term7 takes 1.2 x 0.65.
  EXPECT_NEAR(hct(*out, "term3").chroma, 34 * 1.3, 1.5);
  EXPECT_NEAR(hct(*out, "term2").chroma, 40, 1.5);
  EXPECT_NEAR(hct(*out, "term7").chroma, 34 * 1.2 * 0.65, 1.5);

  Args vivid = scheme_args(scheme);
  vivid.term_saturation = 1.0;
  auto [v, err2] = run(vivid, r, true);
  EXPECT_NEAR(hct(*v, "term3").chroma, 60, 1.5);  // 34 x 2, held at the ceiling of 60
  // At 0.2 the grey is first raised to 40, then lowered to 36 x 0.2 + 24 = 31.2.
  Args dull = scheme_args(scheme);
  dull.term_saturation = 0.2;
  auto [d, err3] = run(dull, r, true);
  EXPECT_NEAR(hct(*d, "term2").chroma, 31.2, 1.5);  // the ceiling wins over the floor
  // About 44.2 x 0.55 = 24.3, below the floor of 40, because softening comes after the limits.
  auto [soft, err4] = run(scheme_args(scheme), r, true, true);
  EXPECT_NEAR(hct(*soft, "term3").chroma, hct(*out, "term3").chroma * 0.55, 1.5);

  // Light mode: tones scaled by 1 - 0.0875 - 0.08, capped at 95.
  const std::string light = "{\"light\": {\"term1\": \"" + hct_hex(250, 30, 60) + "\"}}";
  auto [l, err5] = run(scheme_args(light), roles(true), false);
  EXPECT_NEAR(hct(*l, "term1").tone, 60 * 0.8325, 0.5);
}

// A complete scheme as the shell ships them.
std::string full_scheme(const char* mode) {
  const char* colours[] = {"#282828", "#cc241d", "#98971a", "#d79921", "#458588", "#b16286",
                           "#689d6a", "#a89984", "#928374", "#fb4934", "#b8bb26", "#fabd2f",
                           "#83a598", "#d3869b", "#8ec07c", "#ebdbb2"};
  std::string s = std::string("{\"") + mode + "\": {";
  for (int i = 0; i < 16; ++i) s += (i ? ", " : "") + ("\"term" + std::to_string(i) + "\": \"" + colours[i] + "\"");
  return s + "}}";
}

TEST_F(TerminalColors, EveryColourIsReadableOnTheBackground) {
  for (bool dark : {true, false}) {
    auto [out, err] = run(scheme_args(full_scheme(dark ? "dark" : "light")), roles(!dark), dark);
    ASSERT_TRUE(out) << err;
    ASSERT_EQ(out->size(), 16u);
    // Read from the result, because the dark solver may have moved term0 away from its gradient
    // colour.
    const std::uint32_t bg = *hex_to_argb(*out->get("term0"));
    for (int i = 1; i <= 14; ++i) {
      if (i == 7 || i == 8) continue;
      // Groups as (i < 7 || !dark) ? 4.5 : 3.5, so only the bright colours in dark mode may go
      // down to 3.5.
      const double need = i < 7 || !dark ? 4.5 : 3.5;
      EXPECT_GE(contrast_ratio(*hex_to_argb(*out->get("term" + std::to_string(i))), bg), need)
          << "term" << i << (dark ? " dark" : " light");
    }
    Hct t0 = hct(*out, "term0");
    if (dark) {
      // The dark solver had the last word.
      EXPECT_GE(t0.tone, 5.5);
      EXPECT_LE(t0.tone, 16.5);
      EXPECT_GE(contrast_ratio(*hex_to_argb(*out->get("term15")), bg), 7.0);
    } else {
      // term7 and term8 are greys of the background's hue.
      EXPECT_NEAR(hct(*out, "term7").tone, 35, 0.5);
      EXPECT_LE(hct(*out, "term7").chroma, 10.5);
      EXPECT_EQ(*out->get("term15"), *roles(true).get("onSurface"));
    }
  }
}

// Whole runs against the same steps run by Debian's python3 on the
// reference HCT: random schemes (keys shuffled, an extra key, sometimes
// none or an empty one), random roles with gaps, and options inside and
// outside their usual ranges, in both modes, softened or not.
TEST_F(TerminalColors, MatchesThePythonReference) {
  // The results of std::shuffle and uniform_real_distribution are left to each standard library,
  // so the same seed can give other cases elsewhere. That does no harm, as the reference answers
  // the very requests built here.
  std::mt19937 rng(77);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto colour = [&](bool lower) {
    char buf[8];
    std::snprintf(buf, sizeof buf, lower ? "#%02x%02x%02x" : "#%02X%02X%02X", static_cast<int>(rng() % 256),
                  static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
    return std::string(buf);
  };
  const char* role_names[] = {"background", "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer",
                              "surfaceContainerHigh", "surfaceContainerHighest", "onSurface", "surfaceVariant",
                              "onSurfaceVariant", "outline", "primary", "primaryPaletteKeyColor",
                              "secondary", "tertiary", "error"};
  struct Run {
    Args args;
    Dict roles;
    bool dark;
    bool soften;
  };
  std::vector<Run> runs;
  std::string requests;
  for (int n = 0; n < 48; ++n) {
    Run run{Args{}, Dict{}, n % 2 == 0, n % 5 == 1};
    for (const char* role : role_names)
      if (rng() % 10 != 0) run.roles.set(role, colour(false));
    py::Json opts = py::Json::object();
    // Every third run leaves harmonize_threshold at its default, which the request states as 100;
    // the two have to agree.
    if (n % 3 == 0) {
      opts.set("thr", 100);
    } else {
      run.args.harmonize_threshold = IntOrReal::of_real(uniform(0, 200));
      opts.set("thr", run.args.harmonize_threshold.real);
    }
    run.args.harmony = uniform(0, 1);
    run.args.term_saturation = uniform(0.1, 1.3);
    run.args.term_brightness = uniform(0, 1);
    // A seventh of the runs may leave 0..1, which exercises the clamp on the background position.
    run.args.term_bg_brightness = n % 7 == 3 ? uniform(-0.6, 1.6) : uniform(0, 1);
    run.args.term_fg_boost = uniform(-0.2, 1.2);
    opts.set("harmony", run.args.harmony);
    opts.set("sat", run.args.term_saturation);
    opts.set("bright", run.args.term_brightness);
    opts.set("bgb", run.args.term_bg_brightness);
    opts.set("boost", run.args.term_fg_boost);

    // Stays null for n % 11 == 5, which tells the reference that there is no scheme;
    // args.termscheme is then unset too.
    py::Json source = nullptr;
    if (n % 11 != 5) {
      std::vector<std::string> keys;
      // term0 and term15 stay in, so the contrast pass and, in dark mode, the solver get to run;
      // the others drop out about once in nine. For n % 11 == 7 none is kept, which leaves an
      // empty scheme except at n = 18, where foo is added.
      for (int i = 0; i < 16; ++i)
        if (n % 11 != 7 && (i == 0 || i == 15 || rng() % 9 != 0)) keys.push_back("term" + std::to_string(i));
      if (n % 4 == 2) keys.push_back("foo");
      std::shuffle(keys.begin(), keys.end(), rng);
      source = py::Json::object();
      for (const std::string& k : keys) source.set(k, colour(rng() % 2 == 0));
      py::Json file = py::Json::object();
      file.set(run.dark ? "dark" : "light", source);
      std::string text;
      py::dump_into(file, 0, text);
      // The runs start only after this loop, so each needs a file of its own.
      run.args.termscheme = (box.root / ("scheme" + std::to_string(n) + ".json")).string();
      testkit::write_file(*run.args.termscheme, text);
    }
    py::Json req = py::Json::object();
    req.set("kind", "term");
    req.set("source", source);
    req.set("roles", run.roles.json());
    req.set("dark", run.dark);
    req.set("soften", run.soften);
    req.set("opts", opts);
    // One request per line, all handed to the reference in a single call after the loop.
    py::dumps_into(req, requests);
    requests += "\n";
    runs.push_back(std::move(run));
  }
  auto r = testkit::material::terminal_reference(requests);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = testkit::split_lines(r.out);
  ASSERT_EQ(want.size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto [out, err] = run(runs[i].args, runs[i].roles, runs[i].dark, runs[i].soften);
    ASSERT_TRUE(out) << err;
    std::string got;
    py::dumps_into(out->json(), got);
    // Comparing the serialised text covers key order and letter case as well as the colours.
    EXPECT_EQ(got, want[i]) << "run " << i;
  }
}

}  // namespace
}  // namespace accel::material::script
