/*
 * Runs the words that act on the selected shell: the overlays, which call one function in the live
 * shell, and the payload directory query. Arguments are parsed as those of `start`, so the same
 * options choose the shell in each case. An overlay first looks for a live shell, starts one if
 * there is none, looks again, and only then makes the call.
 */
#include "nexil/cmd/open.h"

#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/session_dir.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/help/help.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

namespace {

struct Overlay {
  std::string_view word, target, function;
};

// `open` and `settings` reach the same target; one opens it, the other toggles it.
constexpr Overlay kOverlays[] = {
    {"settings", "settings", "toggle"},
    {"open", "settings", "open"},
    {"colorpicker", "colorPicker", "pick"},
};

// With at least two arguments after the word, the last -h or --help and
// the ones before it valid options of `start`: the whole program's help.
std::optional<int> overlayHelp(Args rest) {
  // A lone `--help` is left to the caller's own parsing; `open -c DIR --help` is handled here.
  if (rest.size() < 2) return std::nullopt;
  const std::string& last = rest.back();
  if (last != "-h" && last != "--help") return std::nullopt;
  if (!parseLifecycle("start", rest.first(rest.size() - 1)).ok) return std::nullopt;
  return help::runHelp({});
}

}  // namespace

std::optional<int> openWord(Args words) {
  Args rest = words.subspan(1);
  if (auto help = overlayHelp(rest)) return help;
  return runOverlay(words[0], rest);
}

// No help test is needed, as `runOverlay` rejects any argument after this word.
std::optional<int> colorpickerWord(Args words) { return runOverlay(words[0], words.subspan(1)); }

std::optional<int> pathWord(Args words) {
  Args rest = words.subspan(1);
  if (auto help = overlayHelp(rest)) return help;
  return runPath(rest);
}

int runPath(Args args) {
  LifecycleOptions o = parseLifecycle("start", args);
  if (!o.ok) {
    base::proc::Stderr().write("Usage: nexil path [-c PATH]\n");
    return 1;
  }
  auto dir = launcherDir(o.configDir);
  if (!dir) {
    base::proc::Stderr().write(dir.error() + "\n");
    return 1;
  }
  // Errors go to standard error, so standard output carries nothing but the directory.
  base::proc::Stdout().write(*dir + "\n");
  return 0;
}

int runOverlay(const std::string& word, Args args) {
  LifecycleOptions o = parseLifecycle("start", args);
  const Overlay* overlay = nullptr;
  for (const auto& ov : kOverlays) {
    if (ov.word == word) overlay = &ov;
  }
  if (!o.ok || !overlay || (word == "colorpicker" && !args.empty())) {
    base::proc::Stderr().write("Usage: nexil " + word + "\n");
    return 1;
  }
  auto live = windowShell(o.configDir);
  if (!live) {
    // The directory is settled before the start, so that the start and the second lookup name the
    // same one.
    auto dir = sessionDir(o.configDir, shell::Getenv("NEXIL_RUNTIME_DIR"), shell::ConfigDirsFrom(shell::Getenv));
    if (!dir) {
      base::proc::Stderr().write(dir.error() + "\n");
      return 1;
    }
    std::vector<std::string> startArgs = {"-c", *dir};
    std::optional<int> started = runLifecycle("start", startArgs);
    // A failed start ends the command with its own status; success or no status goes on to the
    // second lookup.
    if (started && *started != 0) return *started;
    live = windowShell(*dir);
  }
  if (live) {
    CallResult r = callLiveTargetTo(live->pid, {std::string(overlay->target), std::string(overlay->function)},
                                    base::proc::Stdout(), base::proc::Stderr());
    // If the call did not find its target, control falls through to the message below.
    if (r.found) return r.status;
  }
  base::proc::Stderr().write("Could not identify the selected nexil shell\n");
  return 1;
}

}  // namespace nexil::cmd
