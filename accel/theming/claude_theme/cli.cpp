/*
 * Parses the command line, renders the Claude Code themes from the two input files, and either
 * prints them or writes those whose text differs from the file in the output directory. Control
 * runs one way: arguments, a wait for any unfinished publication of the inputs, rendering, then
 * output. The helpers hand back an error value instead of printing, and the entry function turns
 * it into a message and an exit status. Standard output lists theme names, which is how a caller
 * learns what changed.
 */
#include "accel/theming/claude_theme/cli.h"

#include <optional>
#include <vector>

#include "accel/palette/publication/reading.h"
#include "accel/theming/claude_theme/parse_args.h"
#include "accel/theming/claude_theme/render.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/runtime/pyrt/text.h"
#include "base/output.h"

namespace accel::claude_theme {

// Stops at the first bad word; missing options are looked for only after all words were read, so a
// bad --mode is reported before an absent --terminal. A repeated option overwrites the earlier
// value.
std::expected<Args, std::string> parse_args(std::span<const std::string> words) {
  Args a;
  bool seen_terminal = false, seen_palette = false, seen_out = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string name = word;
    std::optional<std::string> inline_value;
    if (word.starts_with("--")) {
      // Splits at the first equals sign, so --out-dir=x=y gives the value x=y. Error messages then
      // name the option without its value.
      if (std::size_t eq = word.find('=', 2); eq != std::string::npos) {
        name = word.substr(0, eq);
        inline_value = word.substr(eq + 1);
      }
    }
    if (name == "--print") {
      a.print = true;
      continue;
    }
    std::string* target = name == "--terminal" ? &a.terminal
                          : name == "--palette" ? &a.palette
                          : name == "--out-dir" ? &a.out_dir
                          : name == "--mode"    ? &a.mode
                                                : nullptr;
    if (!target) return std::unexpected("unrecognized arguments: " + name);
    // The index goes along because a value may be the next word, which must not be read as an
    // option afterwards.
    auto value = take_value(name, inline_value, words, i);
    if (!value) return std::unexpected(value.error());
    if (name == "--mode" && *value != "dark" && *value != "light")
      return std::unexpected("argument --mode: invalid choice: " + pyrt::repr_str(*value) +
                             " (choose from 'dark', 'light')");
    *target = std::move(*value);
    // Flags record that an option was given, so an option with an empty value does not count as
    // missing.
    seen_terminal = seen_terminal || target == &a.terminal;
    seen_palette = seen_palette || target == &a.palette;
    seen_out = seen_out || target == &a.out_dir;
  }
  std::string missing;
  for (auto [seen, option] : {std::pair{seen_terminal, "--terminal"}, std::pair{seen_palette, "--palette"},
                              std::pair{seen_out, "--out-dir"}}) {
    if (seen) continue;
    if (!missing.empty()) missing += ", ";
    missing += option;
  }
  if (!missing.empty()) return std::unexpected("the following arguments are required: " + missing);
  return a;
}

namespace {

// Writes the themes that differ from what is there; the names written, or
// the first failure (what was written before it stays).
std::expected<std::vector<std::string>, pyrt::Exc> write_changed(const Args& a, const Rendered& themes) {
  std::vector<std::string> changed;
  for (const auto& [name, text] : themes) {
    if (auto made = pyrt::makedirs(a.out_dir); !made) return std::unexpected(std::move(made.error()));
    const std::string target = py::join(a.out_dir, name);
    if (pyrt::exists(target)) {
      auto current = pyrt::read_text_to_compare(target);
      if (!current) return std::unexpected(std::move(current.error()));
      // When the comparison read yields no text, the file counts as different and is written
      // again.
      if (*current && **current == text) continue;
    }
    if (auto written = pyrt::write_text(target, text); !written) return std::unexpected(std::move(written.error()));
    changed.push_back(name);
  }
  return changed;
}

}  // namespace

int run_cli(std::span<const std::string> words) {
  auto args = parse_args(words);
  if (!args) {
    (void)base::err("nexil-accel claude-code-theme: error: " + args.error() + "\n");
    return 2;
  }
  // Files of the published set are read as one run left them, never as a
  // killed publication's mix.
  const std::string inputs[] = {args->terminal, args->palette};
  // Has to come before rendering, which reads these same two files.
  if (auto ready = publication::finish_before_reading(py::expanduser("~/.local/state/quickshell/user/generated"),
                                                      inputs);
      !ready)
    return pyrt::stdout_exit(pyrt::die(pyrt::exc(
        ready.error().kind == publication::ErrorKind::TimedOut ? "TimeoutError" : "OSError", ready.error().text)));
  auto themes = render_themes(args->terminal, args->palette, args->mode);
  if (!themes) return pyrt::stdout_exit(pyrt::die(std::move(themes.error())));
  // Printing ends here and touches no file. The texts come first, then the bare names, one to a
  // line.
  if (args->print) {
    for (const auto& [name, text] : *themes) pyrt::stdout_write(name + " " + text + "\n");
    for (const auto& [name, text] : *themes) pyrt::stdout_write(name + "\n");
    return pyrt::stdout_exit(0);
  }
  auto changed = write_changed(*args, *themes);
  if (!changed) return pyrt::stdout_exit(pyrt::die(std::move(changed.error())));
  // The output has two forms: one line such as "changed: a b" when files were written, or all
  // theme names on lines of their own when nothing differed.
  if (!changed->empty()) {
    std::string line = "changed:";
    for (const auto& n : *changed) line += " " + n;
    pyrt::stdout_write(line + "\n");
  } else {
    for (const auto& [name, text] : *themes) pyrt::stdout_write(name + "\n");
  }
  return pyrt::stdout_exit(0);
}

}  // namespace accel::claude_theme
