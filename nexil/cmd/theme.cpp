/*
 * Carries out the theme command: it picks the action, reads the options, works out the target
 * directories and hands over to the theme library, whose results it prints as text or JSON.
 * runTheme drives this in a fixed order, settling help, apply, missing ids and unknown actions
 * before parse sees a word. parse fills in the defaults that targetDirs and the scaffold step then
 * read without checking. Exit codes are 0 for success, 1 for a failed action and 2 for wrong
 * options, though apply can pass on a status of its own.
 */
#include "nexil/cmd/theme.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/path.h"
#include "base/writer.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/doctor/env.h"
#include "nexil/shell/real_path.h"
#include "nexil/text/text.h"
#include "nexil/theme/apply.h"
#include "nexil/theme/dump.h"
#include "nexil/theme/scaffold.h"
#include "nexil/theme/targets.h"

namespace nexil::cmd {

namespace {

using look::Object;
using look::Value;

constexpr std::string_view kSummary =
    "Usage: nexil theme <command> [args...]\n"
    "\n"
    "Commands:\n"
    "  list-targets          List declared theming targets\n"
    "  inspect <id>          Show manifest, module, and resolved input info for a target\n"
    "  doctor [id]           Validate all targets, or a specific one\n"
    "  scaffold <id>         Create a new target manifest and module stub\n"
    "  apply <ids...|all>    Apply one or more theming targets\n";

// Has no final newline, so the callers add it.
constexpr std::string_view kUsage =
    "usage: nexil theme list-targets [--json]\n"
    "       nexil theme inspect <id> [--json]\n"
    "       nexil theme doctor [id] [--json]\n"
    "       nexil theme apply <target-id ...|all>\n"
    "       nexil theme scaffold <id> [--label TEXT] [--description TEXT] [--category NAME] [--inputs FILE...]\n"
    "                          [--module FILE] [--index N] [--config-key KEY]\n"
    "   any of them: [--targets-dir DIR] [--modules-dir DIR] [--config FILE]";

constexpr std::string_view kApplyUsage = "usage: nexil theme apply <target-id ...|all>";

// The order shows in the message for an ambiguous abbreviation. Apart from --inputs and --json,
// each name here needs a default in parse, because later lookups do not check for a missing entry.
constexpr auto kFlags = std::to_array<std::string_view>({
    "--targets-dir", "--config", "--modules-dir", "--module", "--label", "--description", "--category",
    "--config-key", "--index", "--inputs", "--json",
});

struct Options {
  // The valued options by full name, each with its default.
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> inputs;
  bool json = false;
  std::vector<std::string> positional;
  // Filled from the text of "--index" once the words have been read.
  std::int64_t index = 70;
};

// Tells numbers from options, so that "-5" or "-inf" can be the value of an option. The sign is
// removed only for the named values, as in "-nan".
bool isFloat(std::string_view word) {
  if (base::parse_decimal(word)) return true;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  const std::string lower = text::lowerASCII(word);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

// An optional sign and decimal digits, white space around them aside.
std::optional<std::int64_t> integer(const std::string& value) {
  std::string_view s = text::trimUnicodeSpace(value);
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // from_chars takes a minus sign itself, so without this check "+-5" would pass as -5.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Both trailing characters, as in "12x", and a number too large for 64 bits are refused. What is
  // left is never negative, so changing its sign cannot overflow.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -n : n;
}

// The walk over the words after the action: the options set, or the
// usage error that ends it (an empty text for -h, answered on the spot).
std::expected<Options, std::string> parse(Args words, bool& helped) {
  Options o;
  o.values = {{"--targets-dir", ""}, {"--config", theme::DefaultConfig()}, {"--modules-dir", ""},
              {"--module", ""},      {"--label", ""},  {"--description", ""},
              {"--category", "custom"}, {"--config-key", "appearance.wallpaperTheming.enableAppsAndShell"},
              {"--index", "70"}};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-h" || word == "--help") {
      // The result returned here holds whatever was read so far, so the caller has to look at
      // helped before using it.
      helped = true;
      return o;
    }
    if (word == "--") {
      // Everything after "--" is positional, even words that begin with a dash.
      o.positional.insert(o.positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (!isOption(word)) {
      o.positional.push_back(word);
      continue;
    }
    const std::size_t eq = word.find('=');
    // Splits at the first '=' only, so "--label=a=b" gives "a=b". "--label=" is an empty value,
    // which differs from none: it does not take the next word.
    const std::optional<std::string> value =
        eq == std::string::npos ? std::nullopt : std::optional<std::string>(word.substr(eq + 1));
    auto flag = themeFlag(word.substr(0, eq));
    if (!flag) return std::unexpected(flag.error());
    if (*flag == "--json") {
      if (value) return std::unexpected(fmt::format("argument --json: ignored explicit argument '{}'", *value));
      o.json = true;
    } else if (*flag == "--inputs") {
      // A repeated --inputs replaces the earlier list. Both forms go on to take the following
      // words up to the next option, so "--inputs=a b" gives a and b.
      o.inputs.clear();
      if (value) o.inputs.push_back(*value);
      while (i + 1 < words.size() && !isOption(words[i + 1])) o.inputs.push_back(words[++i]);
    } else if (value) {
      o.values[*flag] = *value;
    } else {
      // A following option is not swallowed as a value. "--index -5" works because a number is no
      // option, but a text such as "-x" has to be given as "--label=-x".
      if (i + 1 >= words.size() || isOption(words[i + 1])) {
        return std::unexpected(fmt::format("argument {}: expected one argument", *flag));
      }
      o.values[*flag] = words[++i];
    }
  }
  // Checked after the walk, so a faulty option is reported before a surplus word. The first
  // positional word is the target id and the rest go into the message.
  if (o.positional.size() > 1) {
    return std::unexpected("unrecognized arguments: " +
                           text::joinWords(std::span<const std::string>(o.positional).subspan(1)));
  }
  const std::string& index = o.values["--index"];
  // Checked for each action that gets here, even those that make no use of the index.
  auto n = integer(index);
  if (!n) return std::unexpected(fmt::format("argument --index: invalid int value: '{}'", index));
  o.index = *n;
  return o;
}

theme::TargetDirs targetDirs(const Options& o) {
  std::string root = theme::ColorRoot(themeRoot());
  // Links are resolved before the other paths are derived, because the parent steps below work on
  // the text of the path. If that fails, the path is used as it stands.
  root = shell::realPath(root).value_or(root);
  theme::TargetDirs dirs;
  dirs.RootDir = root;
  dirs.TargetsDir = base::join_path(root, "targets");
  dirs.ModulesDir = base::join_path(root, "modules");
  // Two levels above the root: for /a/b/c this is /a/modules.
  dirs.ShellModulesDir = base::join_path(base::dir_name(base::dir_name(root)), "modules");
  dirs.ConfigJSON = o.values.find("--config")->second;
  // The options replace the defaults set above, and an empty value leaves them in place.
  if (const std::string& t = o.values.find("--targets-dir")->second; !t.empty()) dirs.TargetsDir = base::clean_path(t);
  if (const std::string& m = o.values.find("--modules-dir")->second; !m.empty()) dirs.ModulesDir = base::clean_path(m);
  return dirs;
}

// Gives null both for a missing key and for a value of another kind, so callers need a single
// test.
const Value* member(const Object& o, std::string_view key, Value::Kind kind) {
  const Value* v = o.Get(key);
  return v && v->kind == kind ? v : nullptr;
}

std::string field(const Object& o, std::string_view key) {
  const Value* v = o.Get(key);
  return v ? theme::Text(v) : "";
}

void print(std::string_view text) { base::proc::Stdout().write(text); }

int listTargets(const Options& o, const theme::TargetDirs& dirs) {
  std::vector<Object> all = theme::All(dirs);
  if (o.json) {
    std::vector<Value> list;
    // The objects are moved out of the list, which is not read again before the return.
    for (Object& m : all) list.push_back(Value::Of(std::move(m)));
    print(theme::Dump(Value::Array(std::move(list))) + "\n");
    return 0;
  }
  // Comes after the JSON branch, so that --json prints an empty array and not this sentence.
  if (all.empty()) {
    print("No theming targets found\n");
    return 0;
  }
  std::string out;
  for (const Object& m : all) {
    const Value* id = member(m, "id", Value::Kind::String);
    const Value* module = member(m, "module", Value::Kind::String);
    std::string inputs;
    // A target may give its inputs as one string or as an array, which is joined with ", ". Any
    // other kind leaves the column empty.
    if (const Value* in = m.Get("inputs"); in && in->kind == Value::Kind::String) {
      inputs = in->text;
    } else if (in && in->kind == Value::Kind::Array) {
      for (const Value& item : in->items) {
        if (!inputs.empty()) inputs += ", ";
        inputs += theme::Text(&item);
      }
    }
    // Five columns split by tabs: id, label, category, module and inputs. Empty ones keep their
    // tab, so the positions hold.
    out += (id ? id->text : "<missing>") + "\t" + field(m, "label") + "\t" + field(m, "category") + "\t" +
           (module ? module->text : "") + "\t" + inputs + "\n";
  }
  print(out);
  return 0;
}

int doctorAll(const Options& o, const theme::TargetDirs& dirs) {
  const std::optional<Value> config = theme::LoadConfig(dirs.ConfigJSON);
  std::vector<Value> results;
  bool failed = false;
  for (const Object& m : theme::All(dirs)) {
    Object r = theme::Doctor(m, config, dirs);
    // One error fails the whole run, yet the loop goes on so that the remaining targets are
    // reported too. The status has to be present in each result, as it is read without a check.
    failed = failed || r.Get("status")->text == "error";
    results.push_back(Value::Of(std::move(r)));
  }
  if (o.json) {
    print(theme::Dump(Value::Array(std::move(results))) + "\n");
    return failed ? 1 : 0;
  }
  std::string out;
  for (const Value& r : results) {
    const Value* id = member(r.object, "id", Value::Kind::String);
    out += r.object.Get("status")->text + "\t" + theme::Text(id) + "\t" + field(r.object, "label") + "\n";
    for (const Value& p : r.object.Get("problems")->items) out += "  problem: " + p.text + "\n";
    for (const Value& w : r.object.Get("warnings")->items) out += "  warning: " + w.text + "\n";
  }
  print(out);
  return failed ? 1 : 0;
}

int apply(Args ids) {
  // Help counts only as the sole word. In any other case the words go to theme::Apply as they are.
  if (ids.size() == 1 && (ids[0] == "-h" || ids[0] == "--help")) {
    print(std::string(kApplyUsage) + "\n");
    return 0;
  }
  auto applied = theme::Apply(themeRoot(), {ids.begin(), ids.end()}, base::proc::Stdout(), base::proc::Stderr());
  if (applied) return 0;
  // A status other than 0 is returned without a further message. With status 0 the error text is
  // printed here and the exit code is 1.
  if (applied.error().status != 0) return applied.error().status;
  base::proc::Stderr().write("nexil theme: " + applied.error().text + "\n");
  return 1;
}

}  // namespace

// Drops the first word, so words must hold at least one.
std::optional<int> themeWord(Args words) { return runTheme(words.subspan(1)); }

// A lone "-" and negative numbers are ordinary words, while "-x" and "--json" are options.
bool isOption(const std::string& word) { return word.size() > 1 && word.front() == '-' && !isFloat(word); }

std::expected<std::string, std::string> themeFlag(const std::string& word) {
  std::vector<std::string_view> matches;
  for (std::string_view flag : kFlags) {
    // An exact name wins over longer ones that start with it: "--module" is taken although
    // "--modules-dir" matches too. "--inp" is completed to --inputs, while "--in" is ambiguous
    // between --index and --inputs.
    if (flag == word) return std::string(flag);
    if (flag.starts_with(word)) matches.push_back(flag);
  }
  if (matches.size() == 1) return std::string(matches.front());
  if (matches.empty()) return std::unexpected("unrecognized arguments: " + word);
  std::string names;
  for (std::string_view m : matches) {
    if (!names.empty()) names += ", ";
    names += m;
  }
  return std::unexpected(fmt::format("ambiguous option: {} could match {}", word, names));
}

std::string themeRoot() {
  if (auto launcher = bashLauncher()) {
    // Two levels above the launcher, so /x/bin/nexil gives /x.
    const std::string root = base::dir_name(base::dir_name(*launcher));
    struct stat setup {}, qml {};
    const std::string setupPath = base::join_path(root, "setup"), qmlPath = base::join_path(root, "shell.qml");
    // The directory counts only if setup has an execute bit for anyone and shell.qml exists.
    // Otherwise the setup directory from the doctor's environment is used.
    if (::stat(setupPath.c_str(), &setup) == 0 && (setup.st_mode & 0111) != 0 && ::stat(qmlPath.c_str(), &qml) == 0) {
      return root;
    }
  }
  return doctor::NewEnv().SetupDir;
}

int runTheme(Args args) {
  base::proc::Writer& err = base::proc::Stderr();
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    err.write(kSummary);
    return 0;
  }
  const std::string& action = args[0];
  // Goes ahead of parse, so the ids are not read as options.
  if (action == "apply") return apply(args.subspan(1));
  // Covers only a bare action. "inspect --json" gets past this and is caught further down by its
  // empty id.
  if ((action == "inspect" || action == "scaffold") && args.size() == 1) {
    err.write(fmt::format("Usage: nexil theme {} <target-id>\n", action));
    return 1;
  }
  if (action != "inspect" && action != "scaffold" && action != "doctor" && action != "list-targets") {
    err.write("Unknown theme action: " + action + "\n");
    return 1;
  }
  bool helped = false;
  auto parsed = parse(args.subspan(1), helped);
  // Must come before the error check, because help returns a result that looks like a success.
  if (helped) {
    print(std::string(kUsage) + "\n");
    return 0;
  }
  if (!parsed) {
    err.write(fmt::format("{}\nnexil theme: {}\n", kUsage, parsed.error()));
    return 2;
  }
  const Options& o = *parsed;
  const std::string id = o.positional.empty() ? "" : o.positional.front();
  const theme::TargetDirs dirs = targetDirs(o);
  // Done before the lookup below, which would turn away an id that does not exist yet.
  if (action == "scaffold") {
    theme::ScaffoldSpec spec;
    spec.id = id;
    spec.module = o.values.find("--module")->second;
    spec.label = o.values.find("--label")->second;
    spec.description = o.values.find("--description")->second;
    spec.category = o.values.find("--category")->second;
    spec.configKey = o.values.find("--config-key")->second;
    spec.index = o.index;
    spec.inputs = o.inputs;
    spec.dirs = dirs;
    return theme::Make(spec);
  }
  if (action == "list-targets") return listTargets(o, dirs);
  if (action == "doctor" && id.empty()) return doctorAll(o, dirs);
  if (action == "inspect" && id.empty()) {
    print("inspect requires a target id\n");
    return 1;
  }
  std::optional<Object> found = theme::Find(id, dirs);
  if (!found) {
    print("Unknown target: " + id + "\n");
    return 1;
  }
  if (action == "inspect") {
    // A single target is printed as JSON whether or not --json was given, and the same holds for
    // doctor below.
    print(theme::Dump(Value::Of(theme::Inspect(*found, dirs))) + "\n");
    return 0;
  }
  Object result = theme::Doctor(*found, theme::LoadConfig(dirs.ConfigJSON), dirs);
  // Same exit rule as doctorAll: only the status "error" fails.
  const bool failed = result.Get("status")->text == "error";
  print(theme::Dump(Value::Of(std::move(result))) + "\n");
  return failed ? 1 : 0;
}

}  // namespace nexil::cmd
