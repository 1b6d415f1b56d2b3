// The option parser against argparse itself: the parser rebuilt in
// tests/fixtures/material_argparse.py, run by Debian's python3 at 80
// columns, must print the same help, the same usage errors and parse the
// same values.
#include "accel/palette/material/args.h"

#include <gtest/gtest.h>

#include <limits>

#include "accel/palette/material/script_text.h"
#include "accel/runtime/py/py.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {
namespace {

// What one run of the command leaves behind. oracle and ours both return this, so the two can be
// compared field by field.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the Python fixture with the same arguments. COLUMNS fixes the width argparse wraps at, and
// the UTF-8 settings matter because one help line holds a degree sign.
Outcome oracle(const std::vector<std::string>& args) {
  auto r = testkit::python_fixture(
      "material_argparse.py", args,
      {{"COLUMNS", "80"}, {"LC_ALL", "C.UTF-8"}, {"PYTHONIOENCODING", "utf-8"}, {"PATH", "/usr/bin:/bin"}});
  return {r.status, r.out, r.err};
}

// An unset option prints as a bare None, while the text None given by the user prints in quotes,
// so the two can't be confused.
std::string repr_opt(const std::optional<std::string>& s) { return s ? py_repr_str(*s) : "None"; }
std::string repr_bool(bool b) { return b ? "True" : "False"; }
std::string repr_real(double d) { return py::float_repr(d); }

// The fixture's value listing for a parsed record.
std::string listing(const Args& a) {
  std::string out;
  // Names are written with underscores, as argparse names its destinations: "--json-output"
  // becomes json_output. The listing is compared as one string, so the order of the calls below
  // matters as much as the values.
  auto line = [&](const char* name, const std::string& v) { out += std::string(name) + "=" + v + "\n"; };
  line("path", repr_opt(a.path));
  line("size", std::to_string(a.size));
  line("color", repr_opt(a.color));
  line("mode", py_repr_str(a.mode));
  line("scheme", py_repr_str(a.scheme));
  line("smart", repr_bool(a.smart));
  line("transparency", py_repr_str(a.transparency));
  line("termscheme", repr_opt(a.termscheme));
  line("harmony", repr_real(a.harmony));
  // Keeps the two forms apart: the integer default prints as 100, while a given 100 prints as
  // 100.0.
  line("harmonize_threshold", a.harmonize_threshold.is_int ? std::to_string(a.harmonize_threshold.integer)
                                                             : repr_real(a.harmonize_threshold.real));
  line("term_fg_boost", repr_real(a.term_fg_boost));
  line("term_saturation", repr_real(a.term_saturation));
  line("term_brightness", repr_real(a.term_brightness));
  line("term_bg_brightness", repr_real(a.term_bg_brightness));
  line("blend_bg_fg", repr_bool(a.blend_bg_fg));
  line("cache", repr_opt(a.cache));
  line("soften", repr_bool(a.soften));
  line("debug", repr_bool(a.debug));
  line("json_output", repr_opt(a.json_output));
  line("palette_output", repr_opt(a.palette_output));
  line("app_palette_output", repr_opt(a.app_palette_output));
  line("terminal_output", repr_opt(a.terminal_output));
  line("meta_output", repr_opt(a.meta_output));
  line("scss_output", repr_opt(a.scss_output));
  line("surface_seed", repr_opt(a.surface_seed));
  line("accent_seed", repr_opt(a.accent_seed));
  line("kozra_roles", repr_opt(a.kozra_roles));
  line("render_templates", repr_opt(a.render_templates));
  line("color_strength", repr_real(a.color_strength));
  line("invert_hue", repr_bool(a.invert_hue));
  return out;
}

// What the command prints for a parse result (as material::run_cli does).
Outcome ours(const std::vector<std::string>& args) {
  ParseResult r = parse_args(args);
  if (std::holds_alternative<HelpRequest>(r)) return {0, help_text(), ""};
  // argparse exits with status 2 on a usage error and writes to standard error, while help goes to
  // standard output with status 0.
  if (auto* e = std::get_if<UsageError>(&r)) return {2, "", usage_error_text(e->message)};
  return {0, listing(std::get<Args>(r)), ""};
}

// The brackets make empty arguments and blanks visible in a failure message: "--path" with an
// empty value shows as "[--path] []".
std::string show(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "] ";
  return s;
}

// Expected results are not written down here. Each case is run through both parsers, so a new one
// needs only its arguments, but the test needs a working python3.
TEST(MaterialArgs, MatchesArgparseByteForByte) {
  // The cases cover abbreviations, values that start with a dash, the "--" separator, number
  // syntax, quoting in messages and which of several errors is reported. The last one sets many
  // options at once, to catch a table row that points at the wrong field.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"-h"},
      {"-hh"},
      {"--he"},
      {"--bogus", "-h"},
      {"--mode", "x", "--help"},  // the earlier error wins
      {"-h", "--mode", "x"},      // the earlier help wins
      {"--pa", "x"},
      {"--pa=x"},
      {"--pat", "x"},
      {"--pat=a=b"},
      {"--col", "x"},
      {"--color", "#abcdef"},
      {"--h"},
      {"--term", "x"},
      {"--term_b", "0.5"},
      {"--kozra", "k.json"},
      {"--in"},
      {"--mode=light"},
      {"--mode", "light"},
      {"--mode", "Dark"},
      {"--mode", "it's"},
      {"--transparency", "transparent"},
      {"--transparency", "Opaque"},
      {"--smart=1"},
      {"--smart="},
      {"--sm=1"},
      {"--path"},
      {"--path", "--smart"},
      {"--path", "--bogus"},
      {"--path", "--"},
      {"--path", "--", "x"},
      {"--path", "-"},
      {"--path", "a b"},
      {"--path", "-a b"},
      {"--path=-x"},
      {"--path="},
      {"--path", ""},
      {"--path", "it's", "--color", "a\"b", "--cache", "back\\slash"},
      {"--path", "x", "y"},
      {"--harmony", "-5"},
      {"--harmony", "-.5"},
      {"--harmony", "-1.5e3"},
      {"--harmony", "nan"},
      {"--harmony", "-Infinity"},
      {"--harmony", "1e400"},
      {"--harmony", "1_0.5"},
      {"--harmony", "1__0"},
      {"--harmony", "x"},
      {"--harmony", " 0.25 "},
      {"--harmonize_threshold", "90"},
      {"--harmonize_threshold", "x"},
      {"--size", "12abc"},
      {"--size", " 12 "},
      {"--size", "1_000"},
      {"--size", "1__0"},
      {"--size", "_1"},
      {"--size=+-5"},
      {"--size", "-7"},
      {"--size", "-0"},
      {"--size", "007"},
      {"--size", "5", "--size", "x"},
      {"--size", "x", "--bogus"},
      {"--size", "1.5"},
      {"x", "--smart"},
      {"--bogus"},
      {"--", "--smart"},
      {"-x"},
      {"-p"},
      {"-"},
      {"---path"},
      {"-5"},
      {"--smart", "--soften", "--debug", "--blend_bg_fg", "--invert-hue"},
      {"--json-output", "a", "--palette-output", "b", "--app-palette-output", "c", "--terminal-output", "d",
       "--meta-output", "e", "--scss-output", "f", "--surface-seed", "#123456", "--accent-seed", "654321",
       "--render-templates", "t", "--termscheme", "s.json", "--scheme", "auto", "--color-strength", "1.5",
       "--term_fg_boost", "0.1", "--term_saturation", "0.2", "--term_brightness", "0.3",
       "--term_bg_brightness", "0.4"},
  };
  for (const auto& args : cases) {
    Outcome want = oracle(args);
    Outcome got = ours(args);
    // EXPECT rather than ASSERT, so one mismatch still shows the other two fields and the
    // remaining cases run.
    EXPECT_EQ(got.status, want.status) << show(args);
    EXPECT_EQ(got.out, want.out) << show(args);
    EXPECT_EQ(got.err, want.err) << show(args);
  }
}

TEST(MaterialArgs, HelpAndUsageShape) {
  // Sizes are in bytes, so the degree sign counts as two in UTF-8. Adding an option or rewording
  // its help changes these numbers, which then have to be updated. Unlike the comparison above,
  // this check does not need Python.
  EXPECT_EQ(help_text().size(), 4707u);
  EXPECT_EQ(usage_text().size(), 1635u);
  EXPECT_TRUE(help_text().starts_with(usage_text()));
  // Fixes the program name and the first line break, which depends on the width of the groups that
  // follow the name.
  EXPECT_TRUE(usage_text().starts_with("usage: generate_colors_material.py [-h] [--path PATH] [--size SIZE]\n"));
  EXPECT_EQ(usage_error_text("x"), usage_text() + "generate_colors_material.py: error: x\n");
}

// Where the port answers differently from Debian's argparse on purpose.
TEST(MaterialArgs, HelpWinsEvenWithAnExplicitValue) {
  // The four forms reach the help row by different ways: "--help=x" and "-h=3" by the exact name
  // before "=", "-hfoo" by its first two characters and "--he=1" as a unique abbreviation. Each
  // carries a value, which a flag would refuse.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help=x"}, {"-hfoo"}, {"-h=3"}, {"--he=1"}}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parse_args(args))) << show(args);
  }
}

TEST(MaterialArgs, HugeIntegersSaturate) {
  using L = std::numeric_limits<std::int64_t>;
  // The first and the second to last entries are the limits themselves and still fit. The second
  // is one above the maximum and has to saturate. The forms with a sign, underscores or blanks
  // check that the fallback for large numbers accepts the same syntax as the normal path.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"9223372036854775807", L::max()},
      {"9223372036854775808", L::max()},
      {"99999999999999999999999999999999", L::max()},
      {"+1_000_000_000_000_000_000_000", L::max()},
      {" 18446744073709551616 ", L::max()},
      {"-9223372036854775808", L::min()},
      {"-99999999999999999999", L::min()},
  };
  for (const auto& [text, want] : cases) {
    // The value is an argument of its own here, so the negative entries also depend on being
    // recognised as numbers and not as unknown options.
    auto r = parse_args(std::vector<std::string>{"--size", text});
    ASSERT_TRUE(std::holds_alternative<Args>(r)) << text;
    EXPECT_EQ(std::get<Args>(r).size, want) << text;
  }
  // What Python's int() refuses stays an error, however long it is.
  for (std::string text : {"--99999999999999999999", "+-99999999999999999999", "9999999999999999999_",
                           "99999999999999999999__9", "99999999999999999999x"}) {
    // Joined with "=" because "--99999999999999999999" on its own would be classed as an unknown
    // option, and the error would be a missing value instead of a bad integer.
    auto r = parse_args(std::vector<std::string>{"--size=" + text});
    ASSERT_TRUE(std::holds_alternative<UsageError>(r)) << text;
    // Plain quotes around the text are enough, since none of these strings holds a quote or a
    // backslash that would need escaping.
    EXPECT_EQ(std::get<UsageError>(r).message, "argument --size: invalid int value: '" + text + "'");
  }
}

TEST(MaterialArgs, DefaultsAndKinds) {
  auto r = parse_args(std::vector<std::string>{});
  ASSERT_TRUE(std::holds_alternative<Args>(r));
  const Args& a = std::get<Args>(r);
  // The defaulted operator== compares all fields, so this fails if parsing nothing changes any of
  // them.
  EXPECT_EQ(a, Args::defaults());
  EXPECT_EQ(a.size, 128);
  EXPECT_TRUE(a.harmonize_threshold.is_int);
  EXPECT_EQ(a.harmonize_threshold.value(), 100.0);

  // Gives the same number as the default on purpose: only is_int tells the two apart, and the
  // generated files print them differently.
  auto given = std::get<Args>(parse_args(std::vector<std::string>{"--harmonize_threshold", "100"}));
  EXPECT_FALSE(given.harmonize_threshold.is_int);
  EXPECT_EQ(given.harmonize_threshold.real, 100.0);
}

}  // namespace
}  // namespace accel::material::script
