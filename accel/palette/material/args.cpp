/*
 * Turns a list of arguments into a filled Args record, a help request or a usage error, and builds
 * the help and usage texts. The table kRows drives both jobs: parsing looks options up in it, and
 * the text builders walk it in order. parse_args first classifies the arguments without storing
 * anything, then goes through them left to right, pairing options with values and handing these to
 * store. The result of that second pass depends on order, because the first help option or bad
 * value it meets ends it. The two texts are built on first use and kept.
 */
#include "accel/palette/material/args.h"

#include <array>
#include <limits>
#include <vector>

#include "accel/palette/material/script_text.h"
#include "accel/runtime/py/py.h"

namespace accel::material::script {

namespace {

enum class Kind { Help, Flag, OptText, Text, Int, Real, Threshold, Choice };

// The order here is the order in the "choose from" error. The metavar in kRows spells out the same
// names in braces, so a new mode has to be added in both places.
constexpr std::array<std::string_view, 2> kModes = {"dark", "light"};
constexpr std::array<std::string_view, 2> kTransparencies = {"opaque", "transparent"};

// One option as the parser and the text builders see it. The member pointer set in a row has to
// fit its kind: OptText uses opt_text, Text and Choice use str, Real uses real, Flag uses flag.
// These pointers are followed without a null check. Int and Threshold have none, since store
// writes their fields by name.
struct Row {
  std::string_view option;
  Kind kind;
  std::string_view metavar;             // value name in usage and help
  std::span<const std::string_view> choices;
  // An empty entry ends the list, so a row with one help line leaves the other two empty.
  std::array<std::string_view, 3> help;  // the help lines as argparse broke them
  std::optional<std::string> Args::*opt_text = nullptr;
  std::string Args::*str = nullptr;
  double Args::*real = nullptr;
  bool Args::*flag = nullptr;
};

// The script's add_argument calls, in order. Help lines are stored as
// argparse wrapped them at 80 columns (textwrap's hyphen rules included).
const Row kRows[] = {
    {"-h", Kind::Help, "", {}, {"show this help message and exit"}},
    {"--help", Kind::Help, "", {}, {}},
    {"--path", Kind::OptText, "PATH", {}, {"generate colorscheme from image"}, &Args::path},
    {"--size", Kind::Int, "SIZE", {}, {"bitmap image size"}},
    {"--color", Kind::OptText, "COLOR", {}, {"generate colorscheme from color"}, &Args::color},
    {"--mode", Kind::Choice, "{dark,light}", kModes, {"dark or light mode"}, nullptr, &Args::mode},
    {"--scheme", Kind::Text, "SCHEME", {}, {"material scheme to use"}, nullptr, &Args::scheme},
    {"--smart", Kind::Flag, "", {}, {"decide scheme type based on image color"}, nullptr, nullptr, nullptr,
     &Args::smart},
    {"--transparency", Kind::Choice, "{opaque,transparent}", kTransparencies, {"enable transparency"}, nullptr,
     &Args::transparency},
    {"--termscheme", Kind::OptText, "TERMSCHEME", {},
     {"JSON file containg the terminal scheme for generating", "term colors"}, &Args::termscheme},
    {"--harmony", Kind::Real, "HARMONY", {}, {"(0-1) Color hue shift towards accent"}, nullptr, nullptr,
     &Args::harmony},
    {"--harmonize_threshold", Kind::Threshold, "HARMONIZE_THRESHOLD", {},
     {"(0-180) Max threshold angle to limit color hue shift"}},
    {"--term_fg_boost", Kind::Real, "TERM_FG_BOOST", {},
     {"Make terminal foreground more different from the", "background"}, nullptr, nullptr, &Args::term_fg_boost},
    {"--term_saturation", Kind::Real, "TERM_SATURATION", {}, {"Terminal color saturation (0.0-1.0)"}, nullptr,
     nullptr, &Args::term_saturation},
    {"--term_brightness", Kind::Real, "TERM_BRIGHTNESS", {}, {"Terminal color brightness/lightness (0.0-1.0)"},
     nullptr, nullptr, &Args::term_brightness},
    {"--term_bg_brightness", Kind::Real, "TERM_BG_BRIGHTNESS", {},
     {"Terminal background brightness (0.0-1.0, 0=darkest,", "1=lightest)"}, nullptr, nullptr,
     &Args::term_bg_brightness},
    {"--blend_bg_fg", Kind::Flag, "", {}, {"Shift terminal background or foreground towards accent"}, nullptr,
     nullptr, nullptr, &Args::blend_bg_fg},
    {"--cache", Kind::OptText, "CACHE", {}, {"file path to store the generated color"}, &Args::cache},
    {"--soften", Kind::Flag, "", {}, {"soften generated colors"}, nullptr, nullptr, nullptr, &Args::soften},
    {"--debug", Kind::Flag, "", {}, {"enable debug output"}, nullptr, nullptr, nullptr, &Args::debug},
    {"--json-output", Kind::OptText, "JSON_OUTPUT", {}, {"file path to write colors.json"}, &Args::json_output},
    {"--palette-output", Kind::OptText, "PALETTE_OUTPUT", {}, {"file path to write palette.json"},
     &Args::palette_output},
    {"--app-palette-output", Kind::OptText, "APP_PALETTE_OUTPUT", {}, {"file path to write app-palette.json"},
     &Args::app_palette_output},
    {"--terminal-output", Kind::OptText, "TERMINAL_OUTPUT", {}, {"file path to write terminal.json"},
     &Args::terminal_output},
    {"--meta-output", Kind::OptText, "META_OUTPUT", {}, {"file path to write theme-meta.json"},
     &Args::meta_output},
    {"--scss-output", Kind::OptText, "SCSS_OUTPUT", {}, {"file path to write material_colors.scss"},
     &Args::scss_output},
    {"--surface-seed", Kind::OptText, "SURFACE_SEED", {},
     {"hex colour the neutral surfaces are anchored to (the", "shell's own material); accents stay from the source"},
     &Args::surface_seed},
    {"--accent-seed", Kind::OptText, "ACCENT_SEED", {},
     {"hex colour the accents are drawn from instead of the", "source (the shell's own accent)"},
     &Args::accent_seed},
    {"--kozra-roles", Kind::OptText, "KOZRA_ROLES", {},
     {"nexil-surface.json whose 'roles' are nexil's solved", "palette in Material role names: the apps wear them as",
      "they are"},
     &Args::kozra_roles},
    {"--render-templates", Kind::OptText, "RENDER_TEMPLATES", {},
     {"directory containing templates/ and templates.json", "(renders GTK/fuzzel/etc.)"}, &Args::render_templates},
    {"--color-strength", Kind::Real, "COLOR_STRENGTH", {},
     {"multiplier for wallpaper-derived accent chroma (1.0 =", "default)"}, nullptr, nullptr, &Args::color_strength},
    {"--invert-hue", Kind::Flag, "", {},
     {"Rotate seed color hue 180\u00b0 before scheme generation", "(complementary palette)"}, nullptr, nullptr,
     nullptr, &Args::invert_hue},
};
constexpr int kRowCount = static_cast<int>(std::size(kRows));

// How pass 1 sees one argument.
struct Class {
  // Unknown looks like an option but matches no row. It is kept apart from Positional because only
  // a Positional may serve as the value of the option before it.
  enum class What { Positional, Unknown, Option } what = What::Positional;
  // Index into kRows, set only when what is Option.
  int row = -1;
  // Text given in the same argument as the option. An empty string still counts as given:
  // "--path=" stores an empty path, while a bare "--path" needs the next argument.
  std::optional<std::string> explicit_value;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// argparse's negative-number pattern: -123, -.5, -1.5.
bool looks_negative_number(std::string_view a) {
  if (a.size() < 2 || a[0] != '-') return false;
  std::string_view rest = a.substr(1);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) {
    for (char c : rest)
      if (!is_digit(c)) return false;
    return true;
  }
  std::string_view before = rest.substr(0, dot), after = rest.substr(dot + 1);
  // A dot needs a digit after it, so "-5." is refused.
  if (after.empty()) return false;
  // The part before the dot may be empty, which lets "-.5" through. An exponent fails the digit
  // test, so "-1.5e3" is not a number here.
  for (char c : before)
    if (!is_digit(c)) return false;
  for (char c : after)
    if (!is_digit(c)) return false;
  return true;
}

// Returns the index in kRows, or -1 when no option has exactly this name.
int exact_row(std::string_view text) {
  for (int i = 0; i < kRowCount; ++i)
    if (kRows[i].option == text) return i;
  return -1;
}

// Pass 1 for one argument; an ambiguous abbreviation ends the whole parse.
std::variant<Class, UsageError> classify(const std::string& arg) {
  using What = Class::What;
  // An empty argument is positional, so it can be given as an option's value.
  if (arg.empty() || arg[0] != '-') return Class{};
  // Exact names go before the prefix search. "--color" is also a prefix of "--color-strength" and
  // would be ambiguous otherwise; the lookup before "=" below does the same for "--color=x".
  if (int r = exact_row(arg); r >= 0) return Class{What::Option, r, std::nullopt};
  if (arg.size() == 1) return Class{};
  if (size_t eq = arg.find('='); eq != std::string::npos) {
    if (int r = exact_row(std::string_view(arg).substr(0, eq)); r >= 0)
      return Class{What::Option, r, arg.substr(eq + 1)};
  }

  struct Match {
    int row;
    std::optional<std::string> value;
  };
  std::vector<Match> matches;
  if (arg[1] == '-') {
    std::string_view prefix = arg;
    std::optional<std::string> value;
    // Only the first "=" splits, so "--pat=a=b" looks up "--pat" and keeps "a=b" as its value.
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      prefix = std::string_view(arg).substr(0, eq);
      value = arg.substr(eq + 1);
    }
    for (int i = 0; i < kRowCount; ++i)
      if (kRows[i].option.starts_with(prefix)) matches.push_back({i, value});
  } else {
    std::string_view short_prefix = std::string_view(arg).substr(0, 2);
    // For a single dash, whatever follows the letter is its value: "-hh" is "-h" with the value
    // "h".
    std::string short_value = arg.substr(2);
    for (int i = 0; i < kRowCount; ++i) {
      if (kRows[i].option == short_prefix)
        matches.push_back({i, short_value});
      else if (kRows[i].option.starts_with(arg))
        matches.push_back({i, std::nullopt});
    }
  }
  // Candidates are listed in table order, and the argument is quoted whole. "--pa=x" gives
  // "ambiguous option: --pa=x could match --path, --palette-output".
  if (matches.size() > 1) {
    std::string msg = "ambiguous option: " + arg + " could match ";
    for (size_t k = 0; k < matches.size(); ++k) {
      if (k) msg += ", ";
      msg += kRows[matches[k].row].option;
    }
    return UsageError{std::move(msg)};
  }
  if (matches.size() == 1) return Class{What::Option, matches[0].row, std::move(matches[0].value)};
  // This is what lets "--harmony -5" take -5 as its value instead of failing for want of one.
  if (looks_negative_number(arg)) return Class{};
  // An argument with a space that matched no option is taken as plain text, so "--path" accepts
  // "-a b".
  if (arg.find(' ') != std::string::npos) return Class{};
  return Class{What::Unknown, -1, std::nullopt};
}

// A base-10 literal Python's int() accepts (the syntax py::parse_int
// checks), whatever its magnitude: white space, one optional sign, digits
// with single underscores between them.
bool is_int_literal(std::string_view text) {
  std::string_view s = py::strip(text);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // Requiring a digit first refuses a second sign, as in "+-5", and a leading underscore. It also
  // means an underscore is never at index 0, so s[i - 1] below stays in range.
  if (s.empty() || !is_digit(s[0])) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (i + 1 >= s.size() || !is_digit(s[i + 1]) || !is_digit(s[i - 1])) return false;
    } else if (!is_digit(s[i])) {
      return false;
    }
  }
  return true;
}

// Python's int() has no upper bound; a literal beyond 64 bits saturates so
// that later arithmetic sees the nearest representable value.
std::optional<std::int64_t> to_int(std::string_view text) {
  if (auto v = py::parse_int(text)) return v;
  // parse_int gave nothing. If the text is still a well-formed integer, only its size was the
  // trouble and it saturates; otherwise it is an error.
  if (!is_int_literal(text)) return std::nullopt;
  // Strip first, because blanks may stand before the sign.
  return py::strip(text).starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max();
}

// Names the option by its full name from the table, even when the user typed an abbreviation.
std::string arg_message(const Row& row, std::string_view what) {
  std::string m = "argument ";
  m += row.option;
  m += ": ";
  m += what;
  return m;
}

// Stores one converted value; a failure is the message.
std::optional<UsageError> store(Args& out, const Row& row, const std::string& value) {
  // A repeated option overwrites the earlier value, so the last one counts. Each value is still
  // checked when it is met: "--size 5 --size x" fails on the x.
  switch (row.kind) {
    case Kind::OptText:
      out.*row.opt_text = value;
      return std::nullopt;
    case Kind::Text:
      out.*row.str = value;
      return std::nullopt;
    case Kind::Int:
      if (auto v = to_int(value)) {
        // Written by name, so a second Int row would also land in size unless Row gains a pointer
        // for it.
        out.size = *v;
        return std::nullopt;
      }
      return UsageError{arg_message(row, "invalid int value: " + py_repr_str(value))};
    case Kind::Real:
    case Kind::Threshold:
      if (auto v = py::parse_float(value)) {
        // Both kinds parse as a float. The threshold is stored as a real even for "100", which
        // keeps a given value distinct from the integer default.
        if (row.kind == Kind::Real)
          out.*row.real = *v;
        else
          out.harmonize_threshold = IntOrReal::of_real(*v);
        return std::nullopt;
      }
      return UsageError{arg_message(row, "invalid float value: " + py_repr_str(value))};
    case Kind::Choice:
      for (auto c : row.choices) {
        // The comparison is exact and case-sensitive: "Dark" is refused.
        if (c == value) {
          out.*row.str = value;
          return std::nullopt;
        }
      }
      {
        std::string m = "invalid choice: " + py_repr_str(value) + " (choose from ";
        for (size_t k = 0; k < row.choices.size(); ++k) {
          if (k) m += ", ";
          m += row.choices[k];
        }
        m += ")";
        return UsageError{arg_message(row, m)};
      }
    case Kind::Help:
    case Kind::Flag:
      // parse_args deals with these two kinds itself and does not call store for them.
      break;
  }
  return std::nullopt;
}

// The option as the help text shows it, such as "--path PATH", or the bare name for a flag. The
// help row stands for both of its spellings, which is why the builders skip the separate "--help"
// row.
std::string invocation(const Row& row) {
  if (row.kind == Kind::Help) return "-h, --help";
  std::string s(row.option);
  if (row.kind != Kind::Flag) {
    s += ' ';
    s += row.metavar;
  }
  return s;
}

std::string build_usage() {
  // argparse's usage wrapping at COLUMNS=80: text width 78, continuation
  // lines indented under the first group.
  const std::string first = "usage: " + std::string(kProgram) + " ";
  const size_t indent = first.size();
  constexpr size_t kWidth = 78;
  std::vector<std::string> groups;
  for (int i = 0; i < kRowCount; ++i) {
    const Row& row = kRows[i];
    if (row.option == "--help") continue;
    groups.push_back("[" + (row.kind == Kind::Help ? std::string(row.option) : invocation(row)) + "]");
  }
  std::string out;
  std::string line;
  // Starts one short because each group adds its length plus one for a space, and the first group
  // on a line has no space. With an indent of 35 the count runs 34, 39 after "[-h]", 53 after the
  // path group and 67 after the size group. "[--color COLOR]" would bring it to 83, over 78, so it
  // starts the next line.
  size_t line_len = indent - 1;
  bool first_line = true;
  auto flush = [&] {
    out += first_line ? first : std::string(indent, ' ');
    out += line;
    out += '\n';
    first_line = false;
  };
  for (const auto& g : groups) {
    // The check for an empty line puts a group too wide for any line on a line of its own, without
    // a blank one before it.
    if (line_len + 1 + g.size() > kWidth && !line.empty()) {
      flush();
      line.clear();
      line_len = indent - 1;
    }
    if (!line.empty()) line += ' ';
    line += g;
    line_len += g.size() + 1;
  }
  if (!line.empty()) flush();
  return out;
}

std::string build_help() {
  constexpr size_t kHelpColumn = 24;
  std::string out = usage_text();
  out += "\nColor generation script\n\noptions:\n";
  for (int i = 0; i < kRowCount; ++i) {
    const Row& row = kRows[i];
    if (row.option == "--help") continue;
    std::string inv = invocation(row);
    out += "  ";
    out += inv;
    size_t k = 0;
    // Help starts beside the option only if two spaces of indent and at least two of gap fit
    // before column 24, so for up to 20 characters. "--mode {dark,light}" has 19 and gets three
    // spaces; "--termscheme TERMSCHEME" has 23, so its help starts on the next line.
    if (2 + inv.size() + 2 <= kHelpColumn) {
      out.append(kHelpColumn - 2 - inv.size(), ' ');
      out += row.help[0];
      out += '\n';
      k = 1;
    } else {
      out += '\n';
    }
    // k is 1 if the first help line is already out, otherwise 0, so no line is lost or printed
    // twice.
    for (; k < row.help.size() && !row.help[k].empty(); ++k) {
      out.append(kHelpColumn, ' ');
      out += row.help[k];
      out += '\n';
    }
  }
  return out;
}

}  // namespace

const std::string& usage_text() {
  static const std::string text = build_usage();
  return text;
}

const std::string& help_text() {
  // build_help calls usage_text, which builds its own text on demand, so callers may ask for
  // either one first.
  static const std::string text = build_help();
  return text;
}

std::string usage_error_text(std::string_view message) {
  std::string out = usage_text();
  out += kProgram;
  out += ": error: ";
  out += message;
  out += '\n';
  return out;
}

ParseResult parse_args(std::span<const std::string> args) {
  using What = Class::What;
  std::vector<Class> classes;
  classes.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      // Filling up to the full length keeps classes parallel to args, as the second pass indexes
      // both. In "-- --smart" the flag is therefore not set but reported as unrecognized.
      classes.resize(args.size());  // this and everything after: positional
      break;
    }
    auto c = classify(args[i]);
    // Classifying all arguments comes first, so an ambiguous abbreviation is reported even when
    // "-h" stands before it.
    if (auto* err = std::get_if<UsageError>(&c)) return std::move(*err);
    classes.push_back(std::move(std::get<Class>(c)));
  }

  Args out;
  std::vector<std::string_view> extras;
  for (size_t i = 0; i < args.size(); ++i) {
    const Class& c = classes[i];
    if (c.what != What::Option) {
      // Leftovers are only collected here and reported after the loop, so "--bogus -h" still gives
      // help and a bad value later on is reported instead.
      extras.push_back(args[i]);
      continue;
    }
    const Row& row = kRows[c.row];
    if (row.kind == Kind::Help) return HelpRequest{};
    if (row.kind == Kind::Flag) {
      // Tests whether a value is present, not whether it has text, so "--smart=" is refused like
      // "--smart=1".
      if (c.explicit_value)
        return UsageError{arg_message(row, "ignored explicit argument " + py_repr_str(*c.explicit_value))};
      out.*row.flag = true;
      continue;
    }
    const std::string* value = nullptr;
    // A value in the same argument wins and may start with a dash, as in "--path=-x". Otherwise
    // the next argument is used up, if it is positional. "--" is classed as positional too, so it
    // needs its own test to keep it from becoming a value.
    if (c.explicit_value) {
      value = &*c.explicit_value;
    } else if (i + 1 < args.size() && classes[i + 1].what == What::Positional && args[i + 1] != "--") {
      value = &args[++i];
    } else {
      return UsageError{arg_message(row, "expected one argument")};
    }
    // The first failure ends the parse, and the partly filled record is dropped with it.
    if (auto err = store(out, row, *value)) return std::move(*err);
  }
  if (!extras.empty()) {
    std::string msg = "unrecognized arguments:";
    for (auto e : extras) {
      msg += ' ';
      msg += e;
    }
    return UsageError{std::move(msg)};
  }
  return out;
}

}  // namespace accel::material::script
