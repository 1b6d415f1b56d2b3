/*
 * Turns the command line into a set of input paths and an optional list of targets, then runs the
 * theming under a lock. The order matters: options are checked before anything on disk is touched,
 * then the lock is taken, then a publication cut short is finished, and after that run() reads the
 * inputs. Bad options give status 2; later failures are reported as Python would raise them and
 * leave through pyrt's stdout_exit.
 */
#include "accel/theming/terminals/cli.h"

#include <climits>
#include <optional>

#include "accel/palette/publication/reading.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/theming/claude_theme/parse_args.h"
#include "accel/runtime/jsonvalue/error.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/theming/terminals/fileops.h"
#include "accel/theming/terminals/run.h"
#include "base/output.h"

namespace accel::terminals {

namespace {

// The order here is the order in the "invalid choice" message, which the tests compare word for
// word.
constexpr std::string_view kChoices[] = {"kitty", "alacritty", "foot", "wezterm", "ghostty", "konsole", "starship",
                                         "omp",   "btop",      "lazygit", "yazi", "fuzzel",  "all"};

std::string choices_text() {
  std::string s;
  for (auto c : kChoices) {
    if (!s.empty()) s += ", ";
    s += pyrt::repr_str(c);
  }
  return s;
}

// Where the inputs are read from unless named.
std::string default_generated() { return py::expanduser("~/.local/state/quickshell/user/generated"); }

// Reads the options from left to right over the defaults. A repeated option replaces the earlier
// value, so "--terminals kitty --terminals konsole" leaves konsole alone.
std::expected<Args, std::string> parse(std::span<const std::string> args) {
  const std::string dir = default_generated() + "/";
  Args a{dir + "material_colors.scss", dir + "palette.json", dir + "terminal.json", std::nullopt};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      // Splits at the first "=", so "--scss=a=b" gives the value "a=b". "--scss=" gives an empty
      // value, which is not the same as no value.
      if (std::size_t eq = arg.find('=', 2); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    if (name == "--scss" || name == "--colors" || name == "--terminal-json") {
      auto v = claude_theme::take_value(name, inline_value, args, i);
      if (!v) return std::unexpected(v.error());
      (name == "--scss" ? a.scss : name == "--colors" ? a.colors : a.terminal_json) = std::move(*v);
    } else if (name == "--terminals") {
      // Collects names up to the next argument that starts with "-" and is longer than that dash.
      // An inline value comes first, so "--terminals=kitty foot" selects both.
      std::vector<std::string> names;
      if (inline_value) names.push_back(*inline_value);
      while (i + 1 < args.size() && !(args[i + 1].starts_with('-') && args[i + 1].size() > 1)) names.push_back(args[++i]);
      if (names.empty()) return std::unexpected("argument --terminals: expected at least one argument");
      for (const auto& n : names) {
        bool known = false;
        for (auto c : kChoices) known = known || n == c;
        if (!known)
          return std::unexpected("argument --terminals: invalid choice: " + pyrt::repr_str(n) + " (choose from " +
                                 choices_text() + ")");
      }
      a.terminals = std::move(names);
    } else {
      return std::unexpected("unrecognized arguments: " + name +
                             " (VSCode and Zed themes come from vscode-themegen and zed-themegen)");
    }
  }
  return a;
}

// SystemExit's message as the exit status: a signed 32-bit decimal, else 1.
int exit_status(std::string_view message) {
  std::string_view s = message;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // An empty message or a bare sign has no digits and counts as plain text.
  if (s.empty()) return 1;
  long long v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return 1;
    v = v * 10 + (ch - '0');
    // The bound lets 2147483648 through for the sake of "-2147483648"; the range check after the
    // sign turns the positive one into 1. Stopping here also keeps v far from overflow on long
    // digit strings.
    if (v > static_cast<long long>(INT_MAX) + 1) return 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return 1;
  return static_cast<int>(v);
}

}  // namespace

int run_cli(std::span<const std::string> args) {
  auto parsed = parse(args);
  if (!parsed) {
    (void)base::err("nexil-accel terminals: error: " + parsed.error() + "\n");
    return 2;
  }
  // One run at a time, the theming engine's included: the receipt of the
  // generated files is only true while nobody else writes them.
  std::string lock_path = py::join(py::dirname(receipt_path()), ".terminal-theme.lock");
  // The directory has to exist before the lock file can be created in it.
  if (auto made = pyrt::makedirs(py::dirname(lock_path)); !made) return pyrt::stdout_exit(pyrt::die(made.error()));
  // A lock or the set that could not be had, as Python raises it.
  auto raise = [](const jsonvalue::Error& e) {
    return pyrt::stdout_exit(
        pyrt::die(pyrt::exc(e.kind == jsonvalue::ErrorKind::TimedOut ? "TimeoutError" : "OSError", e.text)));
  };
  // Kept in a local variable that lives to the end of the function, so it spans both the reading
  // and the writing below.
  auto held = app_theming::lock_for(lock_path, 15);
  if (!held) return raise(held.error());
  // The published set is read as one run left it, never as a killed
  // publication's mix.
  const std::string inputs[] = {parsed->scss, parsed->colors, parsed->terminal_json};
  if (auto ready = publication::finish_before_reading(default_generated(), inputs); !ready) return raise(ready.error());
  auto done = run(*parsed, true);
  int status = 0;
  if (!done) {
    // SystemExit carries its status as text, so "3" becomes 3 and a sentence becomes 1. Other
    // errors go through die(), which prints the traceback.
    if (done.error().type == "SystemExit") status = exit_status(done.error().message);
    else status = pyrt::die(std::move(done.error()));
  }
  return pyrt::stdout_exit(status);
}

}  // namespace accel::terminals
