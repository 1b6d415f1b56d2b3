/*
 * Turns command words into a call on the running shell. The bare target name and the explicit
 * `ipc` word each parse into a NamedCall, then meet in dispatchIPC, which finds a live shell or a
 * directory to start one from, loads the registry out of that directory, checks the words against
 * it and forwards the call. The registry supplies canonical names, help and suggestions; the
 * explicit form may go past it. A parser reports bad words through `ok`, and its caller then
 * prints the usage and gives 2.
 */
#include "nexil/cmd/ipc.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "nexil/cli/table.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/cmd/sleep_lock.h"
#include "nexil/cmd/window_shell.h"
#include "base/proc.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/env.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

// Functions that have nothing to act on without a running shell; dispatchIPC will not start one
// just to call them.
constexpr std::string_view kCloseWords[] = {"close", "hide", "deactivate", "dismiss"};

// Searching backwards from position 0 can only match at the start, so the rest of a long string is
// not scanned.
bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// Left-aligned in `width` characters (code points, not bytes, as Go's
// fmt counts them).
std::string padRight(const std::string& s, size_t width) {
  size_t chars = base::utf8::count(s, base::utf8::Replace::PerByte);
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

// A registry that cannot be loaded becomes none rather than an error: calls can still go out, but
// without name resolution or suggestions.
std::optional<ipc::Registry> registryIn(const std::string& dir) {
  auto r = ipc::Load(dir + "/scripts/lib/ipc.json");
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

// An empty result means the words were not taken here, which is different from a status of 0.
std::optional<int> callIPC(Args args) {
  if (args.empty()) return {};
  const std::string& first = args[0];
  if (startsWith(first, "-") || startsWith(first, "__")) return {};
  if (const cli::Entry* c = cli::FindEntry(first); c && c->Target.empty()) return {};
  return dispatchNamedIPC(args);
}

// Options stand between target and function, and the last path wins: `overview -c /a --config /b
// toggle -x` gives the path `/b` and the call `overview toggle -x`. The first other word ends the
// parsing, so later dashes belong to the function. `ok` starts false, which makes each early bare
// return a failure.
NamedCall namedIPCArgs(Args args) {
  NamedCall r;
  if (args.empty()) return r;
  const std::string& target = args[0];
  r.call = {target};
  for (size_t i = 1;; ++i) {
    if (i >= args.size()) {
      r.ok = true;
      return r;
    }
    const std::string& a = args[i];
    if (a == "--") {
      // Everything after `--` is copied unread, so a function name may begin with a dash here.
      r.call.insert(r.call.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      r.ok = true;
      return r;
    }
    if (a == "-c" || a == "--config") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return r;
      r.configPath = args[++i];
      continue;
    }
    if (a == "-h" || a == "--help") {
      // Words after the help option are dropped; the call keeps the target alone.
      r.help = true;
      r.ok = true;
      return r;
    }
    r.call.insert(r.call.end(), args.begin() + static_cast<long>(i), args.end());
    // A dash word in the function's place is an unknown option and fails, while an empty word
    // passes.
    r.ok = !startsWith(a, "-");
    return r;
  }
}

std::optional<int> dispatchNamedIPC(Args args) {
  NamedCall p = namedIPCArgs(args);
  if (!p.ok) {
    base::proc::Stderr().write("Usage: nexil <target> [-c PATH] <function> [args...]\n");
    return 2;
  }
  // Help needs a directory, a registry and a known target; when one of them is missing, the
  // general usage line is printed instead, still with 0.
  if (p.help) {
    if (auto dir = launcherDir(p.configPath)) {
      if (auto reg = registryIn(*dir)) {
        if (const ipc::Target* t = reg->Resolve(p.call[0])) {
          printTargetHelp(base::proc::Stdout(), *t);
          return 0;
        }
      }
    }
    base::proc::Stdout().write("Usage: nexil " + p.call[0] + " [-c PATH] <function> [args...]\n");
    return 0;
  }
  return dispatchIPC(p.configPath, std::move(p.call), false);
}

// Here the options come before the target. Both target and function must be present and free of a
// leading dash, even after `--`: `-- -c toggle` is refused.
NamedCall ipcArgs(Args args) {
  NamedCall r;
  size_t i = 0;
  while (i < args.size() && (args[i] == "-c" || args[i] == "--config")) {
    if (i + 1 >= args.size() || args[i + 1].empty()) return r;
    r.configPath = args[i + 1];
    i += 2;
  }
  if (i < args.size() && args[i] == "--") ++i;
  r.call.assign(args.begin() + static_cast<long>(i), args.end());
  r.ok = r.call.size() >= 2 && !startsWith(r.call[0], "-") && !startsWith(r.call[1], "-");
  return r;
}

// The order matters: names are resolved and checked before a shell is started, so a mistyped word
// does not launch one. `explicitCall` lifts the registry checks and sends the call as given.
std::optional<int> dispatchIPC(const std::string& configPath, std::vector<std::string> call, bool explicitCall) {
  if (call.empty()) return 2;
  // Compared with the words as typed, before any session is built or shell looked up.
  if (call.size() >= 2 && call[0] == "lock" && call[1] == "prepareSleep") return runPrepareSleep(configPath);

  // Finding the shell and calling it share one session: building it reads
  // and sorts the whole environment, and may ask the service manager.
  session::Env ipcSession = shellIPCSession();
  std::optional<LiveShell> live = windowShell(configPath, ipcSession);
  std::string dir;
  if (live) {
    dir = live->dir;
  } else {
    auto chosen = launcherDir(configPath);
    if (!chosen) {
      base::proc::Stderr().write("nexil ipc: " + chosen.error() + "\n");
      return 1;
    }
    dir = *chosen;
  }

  std::optional<ipc::Registry> reg = registryIn(dir);
  // The typed spelling is kept for messages, because call[0] may be replaced by the registry's
  // name below.
  const std::string word = call[0];
  const ipc::Target* target = reg ? reg->Resolve(word) : nullptr;
  if (target) call[0] = target->Name;

  // A target alone calls nothing, so the status is 1 even when its help is printed. ipcWord does
  // not get here, since ipcArgs demands two words.
  if (call.size() == 1) {
    if (target) printTargetHelp(base::proc::Stdout(), *target);
    else unknownTarget(base::proc::Stderr(), word, reg ? &*reg : nullptr);
    return 1;
  }
  const std::string& function = call[1];
  // Without a registry entry there is no function list to check against, so an unresolved target
  // passes on to the later steps.
  if (!explicitCall && target) {
    bool listed = false;
    for (const auto& f : target->Functions) listed = listed || f.Name == function;
    if (!listed) {
      base::proc::Stderr().write("Unknown function '" + function + "' for target '" + target->Name + "'.\n\n");
      printTargetHelp(base::proc::Stderr(), *target);
      return 1;
    }
  }
  // Tested after name resolution, so another spelling that resolves to this target is caught too;
  // explicit calls are held back as well.
  if (call[0] == "equalizer" &&
      equalizerDisabled(session::ConfigFile(session::NewEnv(base::proc::Environment())))) {
    base::proc::Stderr().write(
        "EasyEffects Equalizer is disabled.\n"
        "Open Settings with: nexil settings\n"
        "Then go to: Modules → Optional → EasyEffects Equalizer\n"
        "Enable that switch, then run this command again.\n");
    return 1;
  }

  if (!live) {
    // A word unknown to the registry could only be known to a live shell, and there is none to
    // ask.
    if (!explicitCall && !target) {
      unknownTarget(base::proc::Stderr(), word, reg ? &*reg : nullptr);
      return 1;
    }
    for (auto w : kCloseWords) {
      if (function == w) {
        base::proc::Stderr().write("No running nexil shell on this display\n");
        return 1;
      }
    }
    std::optional<int> started = runLifecycleOptions("start", dir, false, true, false);
    if (started && *started != 0) return started;
    // The session is built anew after the start, and the lookup goes by the directory used for it.
    // Finding a live shell decides success, not the start's status alone.
    ipcSession = shellIPCSession();
    live = windowShell(dir, ipcSession);
    if (!live) {
      base::proc::Stderr().write("Timed out waiting for nexil to start\n");
      return 1;
    }
  }

  if (target || explicitCall) {
    CallResult r = callLiveTargetTo(live->pid, call, base::proc::Stdout(), base::proc::Stderr(), ipcSession);
    if (r.found) return r.status;
  } else {
    // A word the registry does not know: the live shell may still have it.
    base::proc::StringWriter out, err;
    // Output is held back so that the shell's own complaint can be replaced by suggestions. Only
    // status 255 with empty output and exactly that error text counts; any other answer is written
    // out unchanged.
    CallResult r = callLiveTargetTo(live->pid, call, out, err, ipcSession);
    if (r.found && r.status == 255 && out.text().empty() && text::trimSpace(err.text()) == "Target not found.") {
      unknownTarget(base::proc::Stderr(), word, reg ? &*reg : nullptr);
      return 1;
    }
    base::proc::Stdout().write(out.text());
    base::proc::Stderr().write(err.text());
    if (r.found) return r.status;
  }
  base::proc::Stderr().write("Cannot identify the selected nexil shell executable\n");
  return 1;
}

// Labels fill 28 columns: `open screen mode` has 16 characters and gets 12 spaces, then one more
// as separator. A longer label is not cut and pushes its description right.
void printTargetHelp(base::proc::Writer& w, const ipc::Target& target) {
  std::string out = target.Name + " — " + target.Description + "\n\nAvailable functions:\n";
  for (const auto& f : target.Functions) {
    std::string label = f.Name;
    for (const auto& a : f.Args) label += " " + a;
    out += "  " + padRight(std::string(text::trimSpace(label)), 28) + " " + f.Description + "\n";
  }
  if (!target.Family.empty()) out += "\nFamily: " + target.Family + "\n";
  if (!target.Example.empty()) {
    std::string example;
    // Two spaces after each line break keep a multi-line example indented under its heading.
    for (char c : target.Example) {
      example += c;
      if (c == '\n') example += "  ";
    }
    out += "\nExample keybind:\n  " + example + "\n";
  }
  w.write(out);
}

void unknownTarget(base::proc::Writer& w, const std::string& word, const ipc::Registry* registry) {
  std::string out = "Unknown command: '" + word + "'\n\n";
  if (registry) {
    std::string q = text::lowerASCII(word);
    bool any = false;
    for (const auto& t : registry->Targets) {
      std::string n = text::lowerASCII(t.Name);
      // A target is suggested if it contains the word or shares its first three letters: `overvew`
      // is not inside `overview`, but both begin with `ove`. An empty word is contained in each
      // name and so lists them all.
      bool suggest = n.find(q) != std::string::npos ||
                     (q.size() >= 3 && n.size() >= 3 && q.compare(0, 3, n, 0, 3) == 0);
      if (!suggest) continue;
      if (!any) out += "Did you mean?\n";
      any = true;
      // Only the first sentence is shown; with no full stop the whole description stays.
      std::string desc = t.Description.substr(0, t.Description.find('.'));
      out += "  " + padRight(t.Name, 24) + " " + desc + "\n";
    }
  }
  out += "Run 'nexil help' for all commands.\n";
  w.write(out);
}

// Doubt counts as off: unreadable, malformed or unexpectedly shaped configuration gives true, as
// does a missing or null panel list.
bool equalizerDisabled(const std::string& configFile) {
  std::ifstream in(configFile, std::ios::binary);
  if (!in) {
    // Only a file that is not there at all leaves the equaliser alone.
    struct stat st {};
    return !(stat(configFile.c_str(), &st) != 0 && errno == ENOENT);
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return true;
  nlohmann::json doc = gofmt::Decode<nlohmann::json>(text.str());
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return true;
  if (doc.is_null() || !doc.contains("enabledPanels")) return true;
  const auto& panels = doc["enabledPanels"];
  if (panels.is_null()) return true;
  if (!panels.is_array()) return true;
  bool on = false;
  for (const auto& p : panels) {
    if (p.is_null()) continue;
    // One entry of another type turns the whole list down, even after a match; null entries are
    // merely skipped.
    if (!p.is_string()) return true;
    on = on || p.get_ref<const std::string&>() == "vlEqualizer";
  }
  return !on;
}

std::optional<int> ipcWord(Args words) {
  NamedCall p = ipcArgs(words.subspan(1));
  if (!p.ok) {
    base::proc::Stderr().write("Usage: nexil ipc [-c PATH] <target> <function> [args...]\n");
    return 2;
  }
  return dispatchIPC(p.configPath, std::move(p.call), true);
}

}  // namespace nexil::cmd
