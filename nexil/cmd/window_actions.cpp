/*
 * Starts the user's terminal and closes the focused window. `runTerminal` skips its own options,
 * picks a program with `terminalExecutable` and replaces this process with it. `runCloseWindow`
 * first records the focused window when the compositor is niri, then asks the running shell to
 * close it, and turns to the compositor's own command when there is no shell to ask or, on niri,
 * when the shell call fails. The window recorded at the start is used on both niri paths, so a
 * later change of focus does not change the target. The programs that it runs have time limits, so
 * a hanging one cannot block the key binding for good.
 */
#include "nexil/cmd/window_actions.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/look/config_path.h"
#include "nexil/session/env.h"
#include "nexil/shell/process.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto kFocusLimit = 1s;
constexpr auto kShellLimit = 1s;
constexpr auto kCompositorLimit = 3s;
// 16 MiB.
constexpr std::size_t kConfigLimit = 16 << 20;

// Compares byte by byte. The casts are needed because `tolower` is undefined for negative values,
// which a plain char can hold.
bool foldEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The member of an object whose name matches without regard to case, as
// Go's decoder finds it (an exact match first, else the last that folds).
const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  // Without the exact match first, an object with both "apps" and "Apps" would give whichever
  // comes last in the iteration.
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  const nlohmann::json* found = nullptr;
  for (const auto& [k, v] : obj.items())
    if (foldEqual(k, name)) found = &v;
  return found;
}

// A name with a slash is tested as a path as it stands, relative to the current directory if it
// does not start with one. Other names are searched in PATH.
std::optional<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? std::optional<std::string>(name) : std::nullopt;
  }
  return base::proc::LookPath(name, base::proc::PathVar());
}

// A program that could not be started has no exit status, so its errno is reported instead.
std::string runError(const base::proc::Result& r, const std::string& path) {
  if (!r.started) return "fork/exec " + path + ": " + base::proc::ErrnoText(r.error_code);
  return base::proc::ExitText(r);
}

int closeFailed(const std::string& error) {
  base::proc::Stderr().write("nexil close-window: " + error + "\n");
  return 1;
}

}  // namespace

std::expected<std::string, std::string> terminalExecutable(const std::string& configPath) {
  std::string configured;
  // A config that is unreadable, over the limit, not JSON or without a string at `apps.terminal`
  // leaves `configured` empty. The choice then falls to the list below without an error.
  if (auto text = base::read_file(configPath, {.regular_only = true, .follow_link = true, .max_bytes = kConfigLimit})) {
    auto doc = gofmt::Decode<nlohmann::json>(*text);
    if (const auto* apps = doc.is_discarded() ? nullptr : member(doc, "apps")) {
      if (const auto* t = member(*apps, "terminal"); t && t->is_string()) configured = t->get<std::string>();
    }
  }
  // The configured name is tried first. If it is not found, the search goes on with the list, so a
  // terminal that has since been removed does not stop the command.
  for (const std::string& name : {configured, std::string("kitty"), std::string("foot"), std::string("ghostty"),
                                 std::string("alacritty"), std::string("wezterm"), std::string("konsole"),
                                 std::string("xterm")}) {
    if (name.empty()) continue;
    if (auto found = lookPath(name)) return *found;
  }
  return std::unexpected("no terminal emulator found");
}

// Reads options only at the front; the first other word, or the word after `--`, starts the
// terminal's own arguments. For `-c /x -- -e top`, `i` goes 0, 2, 3 and the terminal gets `-e
// top`. In `-e -h` the loop stops at `-e`, so `-h` goes to the terminal instead of printing the
// usage.
int runTerminal(Args words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (w == "-h" || w == "--help") {
      base::proc::Stderr().write("Usage: nexil terminal [-c PATH] [args...]\n");
      return 0;
    }
    if (w == "-c" || w == "--config") {
      if (i + 1 >= words.size()) {
        base::proc::Stderr().write("Usage: nexil terminal [-c PATH] [args...]\n");
        return 2;
      }
      // Steps over the option and its path together, so the path is not taken for the terminal's
      // first argument.
      i += 2;
      continue;
    }
    break;
  }
  auto program = terminalExecutable(look::ConfigPath());
  if (!program) {
    base::proc::Stderr().write("nexil terminal: " + program.error() + "\n");
    return 1;
  }
  std::vector<std::string> argv = {*program};
  argv.insert(argv.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  // On success this process is the terminal and nothing below runs.
  std::string why = base::proc::ReplaceProcess(*program, argv, base::proc::Environment());
  base::proc::Stderr().write("nexil terminal: " + why + "\n");
  return 1;
}

// An id of 0 in the result means that there is nothing to close; a reply of the wrong form is an
// error, so that the caller does not go on with a made-up window.
std::expected<NiriWindow, std::string> captureNiriWindow(const std::vector<std::string>& env) {
  auto niri = base::proc::LookPath("niri", base::proc::PathVar());
  if (!niri) return std::unexpected(std::string("exec: \"niri\": executable file not found in $PATH"));
  base::proc::Result r = base::proc::Run({.path = *niri,
                                          .argv = {"niri", "msg", "-j", "focused-window"},
                                          .env = env,
                                          .in = base::proc::Input::Null,
                                          .err = base::proc::Output::Discard,
                                          .timeout = kFocusLimit,
                                          .session = true});
  if (!base::proc::Succeeded(r)) return std::unexpected(runError(r, *niri));
  auto doc = gofmt::Decode<nlohmann::json>(r.out);
  if (doc.is_discarded()) return std::unexpected(std::string("invalid focused window"));
  NiriWindow w;
  // niri answers `null` when no window has the focus.
  if (doc.is_null()) return w;
  if (!doc.is_object()) return std::unexpected(std::string("invalid focused window"));
  if (const auto* id = member(doc, "id")) {
    // A number such as 7 passes; 7.0, "7" and null do not. A null `app_id` below is accepted and
    // leaves the name empty.
    if (!id->is_number_integer()) return std::unexpected(std::string("invalid focused window"));
    w.id = id->get<std::int64_t>();
  }
  if (const auto* app = member(doc, "app_id"); app && !app->is_null()) {
    if (!app->is_string()) return std::unexpected(std::string("invalid focused window"));
    w.appID = app->get<std::string>();
  }
  return w;
}

// Spotify, in any case, is moved to workspace 99 without taking the focus along, and its window
// stays open. For id 12, "Spotify" gives the move with `--window-id 12`, and "foot" gives
// `close-window --id 12`.
std::vector<std::string> closeNiriArgs(std::int64_t id, const std::string& appID) {
  if (foldEqual(appID, "spotify")) {
    return {"msg", "action", "move-window-to-workspace", "--window-id", std::to_string(id), "--focus", "false", "99"};
  }
  return {"msg", "action", "close-window", "--id", std::to_string(id)};
}

int runCloseWindow(Args words) {
  // The options are those of the `start` word, so `-c PATH` is parsed in the same way here.
  LifecycleOptions opts = parseLifecycle("start", words);
  if (!opts.ok) {
    base::proc::Stderr().write("Usage: nexil close-window [-c PATH]\n");
    return 2;
  }
  session::Env session = shellIPCSession();
  std::vector<std::string> env = shellIPCEnv(session);
  const std::string compositor = session::Compositor(session);
  NiriWindow focused;
  if (compositor == "niri") {
    auto w = captureNiriWindow(env);
    if (!w) return closeFailed(w.error());
    // With no window in focus there is nothing to do, which is a success.
    if (w->id < 1) return 0;
    focused = *w;
  }
  if (auto live = windowShell(opts.configDir, session)) {
    if (auto exe = shell::Exe(std::to_string(live->pid))) {
      std::vector<std::string> argv = {*exe, "ipc", "--pid", std::to_string(live->pid), "call", "closeConfirm"};
      // Only niri gives an id here, so there the shell is told which window to close. Otherwise it
      // gets a plain `trigger` without one.
      if (focused.id > 0) {
        argv.insert(argv.end(), {"triggerWindow", std::to_string(focused.id), focused.appID});
      } else {
        argv.push_back("trigger");
      }
      base::proc::Result r = base::proc::Run({.path = *exe,
                                              .argv = argv,
                                              .env = env,
                                              .in = base::proc::Input::Null,
                                              .out = base::proc::Output::Discard,
                                              .err = base::proc::Output::Discard,
                                              .timeout = kShellLimit,
                                              .session = true});
      if (base::proc::Succeeded(r)) return 0;
      // On niri the recorded id still names the right window, so a failed call goes on to the
      // direct close below. On other compositors the failure ends the command, as the commands
      // below carry no window id.
      if (compositor != "niri") return closeFailed(runError(r, *exe));
    }
  }
  std::string name;
  std::vector<std::string> args;
  if (compositor == "niri") {
    name = "niri";
    args = closeNiriArgs(focused.id, focused.appID);
  } else if (compositor == "hyprland") {
    name = "hyprctl";
    args = {"dispatch", "killactive"};
  } else if (compositor == "umbriel") {
    name = "umbriel";
    args = {"msg", "window-close"};
  } else {
    return closeFailed("no supported compositor or running shell");
  }
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return closeFailed("exec: " + gofmt::Quote(name) + ": executable file not found in $PATH");
  // argv[0] is the plain name, while the path that was found is what gets run.
  args.insert(args.begin(), name);
  base::proc::Result r = base::proc::Run({.path = *path,
                                          .argv = args,
                                          .env = env,
                                          .in = base::proc::Input::Null,
                                          .out = base::proc::Output::Inherit,
                                          .err = base::proc::Output::Inherit,
                                          .timeout = kCompositorLimit,
                                          .session = true});
  if (!base::proc::Succeeded(r)) return closeFailed(runError(r, *path));
  return 0;
}

std::optional<int> terminalWord(Args words) { return runTerminal(words.subspan(1)); }
std::optional<int> closeWindowWord(Args words) { return runCloseWindow(words.subspan(1)); }

}  // namespace nexil::cmd
