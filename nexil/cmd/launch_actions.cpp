/*
 * Small launch helpers that prepare a command line, environment or working directory and then
 * replace this process with the target program. Each run function checks its arguments first,
 * giving 2 when they do not fit, and ends in execApplication, which comes back only if the program
 * could not be started. The replacing call is passed in as `exec`, so the preparation can be
 * driven without losing the process. Some steps change process-wide state, namely the directory,
 * PATH, PWD and the parent-death signal, and must come before that call.
 */
#include "nexil/cmd/launch_actions.h"

#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/launch.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

// The shell's own tuning: an application gets the service manager's value for these, or none.
constexpr std::array kScaleAndRender = {
    "QT_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_WAYLAND_FORCE_DPI", "QT_FONT_DPI",
    "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "GDK_SCALE", "GDK_DPI_SCALE", "QSG_ATLAS_WIDTH",
    "QSG_ATLAS_HEIGHT", "QT_LOGGING_RULES", "QS_DISABLE_CRASH_HANDLER", "MALLOC_CONF", "mesa_glthread",
    "DRIRC_CONFIGDIR"};
// Dropped whatever the manager says. The first one names further variables, so it must be read
// before this list is applied.
constexpr std::array kShellOnly = {"NEXIL_SHELL_GPU_POLICY_VARS", "NEXIL_DISABLE_HOT_RELOAD", "NEXIL_CLI",
                                   "NEXIL_BASH_LAUNCHER"};
// Filled in from the manager only where the environment lacks them; a value already present stays.
constexpr std::array kDesktop = {
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "ELECTRON_OZONE_PLATFORM_HINT",
    "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
    "XCURSOR_THEME", "XCURSOR_SIZE", "LANG", "LC_ALL", "XDG_MENU_PREFIX", "GDK_BACKEND", "XAUTHORITY",
    "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "_JAVA_AWT_WM_NONREPARENTING"};
// The manager's value replaces the present one, but a name it lacks is left alone rather than
// dropped.
constexpr std::array kDisplayAndModules = {"DISPLAY",      "WAYLAND_DISPLAY",  "NIRI_SOCKET",    "UMBRIEL_SOCKET",
                                           "QT_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH"};
constexpr std::array kTerminalPrefixes = {"kitty-open", "foot", "alacritty", "konsole", "xterm", "wezterm"};
// In order of preference: directoryDesktopID takes the first one installed.
constexpr std::array kFileManagers = {"org.gnome.Nautilus", "org.kde.dolphin", "thunar", "nemo", "pcmanfm-qt"};

// Waiting on a desktop helper without a limit of its own: generous.
constexpr auto kMimeLimit = 10s;

// Empty pieces are kept: `a::b` gives `a`, an empty entry and `b`, and an empty string gives one
// empty entry.
std::vector<std::string> splitColon(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t c = s.find(':', start);
    out.emplace_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) return out;
    start = c + 1;
  }
}

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The working directory after entering `dir`, none when it cannot be.
std::optional<std::string> enter(const std::string& dir) {
  if (dir.empty() || ::chdir(dir.c_str()) != 0) return std::nullopt;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::vector<std::string> from(Args args, std::size_t first) {
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
}

}  // namespace

const ExecFn& realExec() {
  static const ExecFn exec = base::proc::ReplaceProcess;
  return exec;
}

// A bare name is looked up in this process's PATH, not in the one inside `env`; a caller that
// changes PATH must set it in both. A name with a slash is used as it is. argv[0] stays as given
// even when the lookup finds a full path.
int execApplication(const std::vector<std::string>& argv, const std::vector<std::string>& env, const ExecFn& exec) {
  if (argv.empty() || argv[0].empty()) return 2;
  std::string path = argv[0];
  if (path.find('/') == std::string::npos) {
    auto found = base::proc::LookPath(path, base::proc::PathVar());
    if (!found) {
      base::proc::Stderr().write("nexil launch: exec: \"" + path + "\": executable file not found in $PATH\n");
      return 127;
    }
    path = *found;
  }
  // A successful exec does not return, so whatever comes back is the text of a failure.
  const std::string failed = exec(path, argv, env);
  base::proc::Stderr().write("nexil launch: " + failed + "\n");
  return 127;
}

int runExecAt(Args args, const ExecFn& exec) {
  if (args.size() < 2) return 2;
  // A directory that cannot be entered is no error: the program starts where this process stands.
  // PWD is set before the environment is read, so that the program sees a value matching its
  // directory.
  if (auto wd = enter(args[0])) ::setenv("PWD", wd->c_str(), 1);
  return execApplication(from(args, 1), base::proc::Environment(), exec);
}

// Binds the program to the parent named in the first argument. The signal is requested before the
// parent is compared: a parent that died earlier shows up in the comparison, and one that dies
// later sends SIGTERM. The other order would leave a gap where its death goes unnoticed.
int runParentBound(Args args, const ExecFn& exec) {
  if (args.size() < 2) return 2;
  std::string_view text = args[0];
  // from_chars takes no plus sign, so one is removed by hand: `+1234` reads as 1234, `12x` fails
  // on the leftover letter, and 1 or less is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  long ppid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ppid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || ppid <= 1) return 2;
  // The setting belongs to this thread, the one that goes on to exec, and
  // survives the new program image.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    base::proc::Stderr().write("nexil parent bound: " + base::proc::ErrnoText(errno) + "\n");
    return 1;
  }
  // Gone already: whoever adopted this process is no parent to bind to.
  if (::getppid() != static_cast<pid_t>(ppid)) return 1;
  return execApplication(from(args, 1), base::proc::Environment(), exec);
}

// Turns the shell's environment into one for an application, with the service manager's as
// reference. Without a manager the tuning variables are simply removed and the rest stays, apart
// from the Java setting at the end.
void applicationEnvironment(session::Env& env, const std::optional<std::map<std::string, std::string>>& manager) {
  auto managerHas = [&](const std::string& name) -> const std::string* {
    if (!manager) return nullptr;
    auto it = manager->find(name);
    // An empty value counts as absent, so it neither overwrites nor fills anything.
    return it == manager->end() || it->second.empty() ? nullptr : &it->second;
  };
  auto takeOrDrop = [&](const std::string& name) {
    if (const std::string* v = managerHas(name)) {
      env.Set(name, *v);
    } else {
      env.Unset(name);
    }
  };
  for (const char* name : kScaleAndRender) takeOrDrop(name);
  // The list is copied before the loop, which edits `env` and might touch this very variable.
  const std::string gpuPolicy = env.Get("NEXIL_SHELL_GPU_POLICY_VARS");
  for (std::string_view name : text::fields(gpuPolicy)) takeOrDrop(std::string(name));
  for (const char* name : kShellOnly) env.Unset(name);
  for (const char* name : kDesktop) {
    if (env.Has(name)) continue;
    if (const std::string* v = managerHas(name)) env.Set(name, *v);
  }
  // The manager's entries come first and new ones from the present PATH follow: `/usr/bin:/bin`
  // with `/opt/x:/bin` gives `/usr/bin:/bin:/opt/x`. Empty entries of the present PATH, which
  // would mean the current directory, are not carried over.
  if (const std::string* path = managerHas("PATH")) {
    std::vector<std::string> entries = splitColon(*path);
    if (env.Has("PATH")) {
      for (std::string& entry : splitColon(env.Get("PATH"))) {
        if (entry.empty() || std::find(entries.begin(), entries.end(), entry) != entries.end()) continue;
        entries.push_back(std::move(entry));
      }
    }
    std::string merged;
    for (std::size_t k = 0; k < entries.size(); ++k) merged += (k ? ":" : "") + entries[k];
    env.Set("PATH", merged);
  }
  for (const char* name : kDisplayAndModules) {
    if (const std::string* v = managerHas(name)) env.Set(name, *v);
  }
  // Follows the display loop because DISPLAY may only just have come from the manager. A value
  // already set is respected.
  if (!env.Get("DISPLAY").empty() && env.Get("_JAVA_AWT_WM_NONREPARENTING").empty()) {
    env.Set("_JAVA_AWT_WM_NONREPARENTING", "1");
  }
}

// Takes a name for the description, which may be empty, a directory, then the program and its
// arguments.
int runLaunchApp(Args args, const ExecFn& exec) {
  if (args.size() < 3) return 2;
  const std::string& name = args[0];
  const std::string& dir = args[1];
  session::Env env = session::NewEnv(base::proc::Environment());
  session::Systemd manager(session::runtimeDirOf(env));
  const bool usable = manager.Usable();
  applicationEnvironment(env, manager.Environment());
  // Lookups use the process's PATH, so the merged one is put there too; otherwise systemd-run and
  // the program would be sought along the old path.
  if (env.Has("PATH")) ::setenv("PATH", env.Get("PATH").c_str(), 1);
  if (auto wd = enter(dir)) env.Set("PWD", *wd);
  std::vector<std::string> argv;
  // With a usable manager the program gets a scope of its own. In scope mode systemd-run executes
  // the command itself, so the environment and directory prepared here carry over. Otherwise the
  // program is executed directly.
  if (auto systemdRun = base::proc::LookPath("systemd-run", base::proc::PathVar()); systemdRun && usable) {
    argv = {*systemdRun, "--user", "--quiet", "--collect", "--same-dir", "--scope"};
    if (!name.empty()) argv.push_back("--description=" + name);
    // Ends systemd-run's options, so dashes in the program's words are not taken as its own.
    argv.push_back("--");
  }
  argv.insert(argv.end(), args.begin() + 2, args.end());
  return execApplication(argv, env.List(), exec);
}

// Gives the id to open folders with: `org.kde.dolphin.desktop` and a newline become
// `org.kde.dolphin`. A terminal registered for folders, such as `Alacritty.desktop`, is passed
// over for an installed file manager, and so is an empty handler. Matching is done in lower case,
// but the id returned keeps its capitals.
std::string directoryDesktopID(const std::string& handler, const std::function<bool(const std::string&)>& isRegular) {
  const std::string id(text::trimUnicodeSpace(handler));
  const std::string folded = text::lowerASCII(id);
  bool terminal = id.empty() || folded.find("terminal") != std::string::npos;
  for (const char* prefix : kTerminalPrefixes) terminal = terminal || folded.starts_with(prefix);
  if (!terminal) return id.ends_with(".desktop") ? id.substr(0, id.size() - 8) : id;
  for (const char* manager : kFileManagers) {
    if (isRegular(session::systemPath("/usr/share/applications/" + std::string(manager) + ".desktop"))) return manager;
  }
  return "";
}

int runOpenDirectory(Args args, const ExecFn& exec) {
  if (args.size() != 1 || args[0].empty()) return 2;
  std::string handler;
  if (auto mime = base::proc::LookPath("xdg-mime", base::proc::PathVar())) {
    base::proc::Spec spec;
    spec.path = *mime;
    spec.argv = {"xdg-mime", "query", "default", "inode/directory"};
    spec.in = base::proc::Input::Null;
    spec.err = base::proc::Output::Discard;
    spec.timeout = kMimeLimit;
    spec.session = true;
    const base::proc::Result run = base::proc::Run(spec);
    // A helper that is missing, fails or runs out of time leaves the handler empty, which leads to
    // the list of known file managers.
    if (run.started && run.exited && run.code == 0 && !run.timed_out) handler = run.out;
  }
  const std::string id = directoryDesktopID(handler, isRegularFile);
  // Without an id or gtk-launch, xdg-open is left to choose the program.
  if (!id.empty() && base::proc::LookPath("gtk-launch", base::proc::PathVar())) {
    return execApplication({"gtk-launch", id, args[0]}, base::proc::Environment(), exec);
  }
  return execApplication({"xdg-open", args[0]}, base::proc::Environment(), exec);
}

int runPowerAction(Args args, const ExecFn& exec) {
  if (args.empty() || args.size() > 2) return 2;
  const std::string& verb = args[0];
  if (verb != "reboot" && verb != "suspend" && verb != "poweroff" && verb != "hibernate") return 2;
  const bool firmware = args.size() == 2;
  // The firmware option is accepted after `reboot` alone; `poweroff --firmware-setup` gives 2.
  if (firmware && (verb != "reboot" || args[1] != "--firmware-setup")) return 2;
  std::vector<std::string> argv;
  // This directory exists when systemd is the running init. Both branches ask for inhibitors to be
  // ignored, each in its tool's own form: `systemctl reboot --firmware-setup -i` or `loginctl
  // --ignore-inhibitors reboot --firmware-setup`.
  if (isDir(session::systemPath("/run/systemd/system"))) {
    argv = {"systemctl", verb};
    if (firmware) argv.push_back("--firmware-setup");
    argv.push_back("-i");
  } else {
    argv = {"loginctl", "--ignore-inhibitors", verb};
    if (firmware) argv.push_back("--firmware-setup");
  }
  return execApplication(argv, base::proc::Environment(), exec);
}

// These entries drop the command word, so the run functions count only real arguments.
std::optional<int> execAtWord(Args words) { return runExecAt(words.subspan(1)); }
std::optional<int> parentBoundWord(Args words) { return runParentBound(words.subspan(1)); }
std::optional<int> launchAppWord(Args words) { return runLaunchApp(words.subspan(1)); }
std::optional<int> openDirectoryWord(Args words) { return runOpenDirectory(words.subspan(1)); }
std::optional<int> powerWord(Args words) { return runPowerAction(words.subspan(1)); }

}  // namespace nexil::cmd
