/*
 * Opens, closes or reuses one of the shell's separate windows. `runWindow` parses the options,
 * finds the owner's directory, runtime and environment with `windowOwner`, and takes a lock that
 * is specific to the window file and display. Under that lock it closes running windows, passes a
 * hub item to one, or writes a reservation and replaces itself with the window. The lock ends at
 * the replacement, before the new window is listed as an instance; the reservation covers that
 * gap, because pid and start time survive an exec. The order lock, look for instances, check
 * reservation, reserve, replace must be kept.
 */
#include "nexil/cmd/window.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/clock.h"
#include "base/hex.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/cmd/session.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/session/env.h"
#include "nexil/session/resolve.h"
#include "nexil/session/systemd.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"

namespace nexil::cmd {

namespace {

// One command word and the file it opens. `toggle` and `config` say whether the word takes
// `--toggle` and `-c`; an option it does not take is reported as an unexpected argument.
struct Kind {
  std::string_view word;
  std::string_view qml;
  bool toggle;
  bool config;
};

// The two settings words share one file, and so share one lock and one set of running windows:
// either word can toggle a window that the other opened.
constexpr auto kKinds = std::to_array<Kind>({
    {"settings-window", "settings.qml", true, true},
    {"ferrow-settings-window", "settings.qml", true, true},
    {"welcome", "welcome.qml", false, true},
    {"kill-dialog", "killDialog.qml", false, false},
});

// What the owner's service manager gave it for itself alone: a window that
// carried them would pass for the service's own process.
constexpr auto kServiceVars = std::to_array<std::string_view>({
    "NOTIFY_SOCKET",
    "INVOCATION_ID",
    "JOURNAL_STREAM",
    "MANAGERPID",
    "SYSTEMD_EXEC_PID",
    "WATCHDOG_PID",
    "WATCHDOG_USEC",
});

constexpr std::string_view kSettingsPrefix = "QS_SETTINGS_";
// 60 polls with a pause of 100 ms give the windows about 6 seconds after each signal.
constexpr int kClosePolls = 60;
constexpr auto kClosePause = std::chrono::milliseconds(100);
constexpr auto kHubCallLimit = std::chrono::seconds(5);

// An entry without '=' counts as a name as a whole, since `find` then gives npos.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

WindowError sysError(std::string_view op, const std::string& path, int e) {
  return {std::string(op) + " " + path + ": " + base::proc::ErrnoText(e), e};
}

std::string envValue(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (nameOf(e) == name) return e.substr(name.size() + 1);
  }
  return "";
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  for (pid_t p : pids) {
    if (p == pid) return true;
  }
  return false;
}

// Asks for the instances afresh, so a pid counts only while it is still listed for this window and
// display. Instances that are not in `pids` do not prolong the wait.
bool anyStill(const std::vector<pid_t>& pids, const std::string& windowPath, const std::string& display) {
  auto now = shell::instances(windowPath, display);
  for (pid_t p : pids) {
    if (contains(now, p)) return true;
  }
  return false;
}

// The Settings window shows the hub item it is told to; nexil only passes
// it on, through the runtime's own IPC client.
int routeHubItem(const WindowOwner& owner, pid_t window, const std::string& item) {
  base::proc::Spec spec;
  spec.path = owner.runtime;
  spec.argv = {owner.runtime, "ipc", "--pid", std::to_string(window), "call", "settingsWindow", "openHubItem", item};
  spec.env = owner.env;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kHubCallLimit;
  base::proc::Result run = base::proc::Run(spec);
  if (run.exited && run.code == 0) return 0;
  // A run that hit the limit gets the deadline text; the other failures are described from the
  // result itself.
  std::string why = run.timed_out ? std::string(session::kDeadlineExceeded) : session::detail::failureText(run);
  base::proc::Stderr().write("Could not open Hub item in Settings: " + why + "\n");
  return 1;
}

}  // namespace

namespace detail {

// The owner's settings overrides are dropped even when the caller has none, so an old override
// cannot leak into a new window. With `QS_SETTINGS_X=1` from the owner and `QS_SETTINGS_X=2` from
// the caller, only the second is in the result.
std::vector<std::string> windowEnv(const std::vector<std::string>& owner, const std::vector<std::string>& caller) {
  std::vector<std::string> out;
  for (const auto& e : owner) {
    std::string_view name = nameOf(e);
    if (name.starts_with(kSettingsPrefix)) continue;
    bool service = false;
    for (auto v : kServiceVars) service = service || name == v;
    if (!service) out.push_back(e);
  }
  for (const auto& e : caller) {
    if (nameOf(e).starts_with(kSettingsPrefix)) out.push_back(e);
  }
  return out;
}

std::expected<std::string, WindowError> statStart(std::string_view stat) {
  // The process name stands in parentheses and may itself contain blanks or parentheses, so the
  // search is for the last ") ". In `7 (a) b) S 1 ...` the fields then start at `S`.
  size_t close = stat.rfind(") ");
  std::vector<std::string_view> fields;
  if (close != std::string_view::npos) {
    std::string_view rest = stat.substr(close + 2);
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
      size_t j = i;
      while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
      if (j > i) fields.push_back(rest.substr(i, j - i));
      i = j;
    }
  }
  if (close == std::string_view::npos) return std::unexpected(WindowError{"invalid process stat"});
  // The first two fields of the stat line, pid and name, are already cut off. `fields[0]` is
  // therefore field 3, the state, and `fields[19]` is field 22, the start time; 20 fields are the
  // least that reach it.
  if (fields.size() < 20) return std::unexpected(WindowError{"incomplete process stat"});
  // A zombie still has a stat file. Reporting ENOENT makes `windowPending` treat it like a process
  // whose file is gone.
  if (fields[0] == "Z" || fields[0] == "X") return std::unexpected(WindowError{"process has exited", ENOENT});
  return std::string(fields[19]);
}

}  // namespace detail

WindowLock::~WindowLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Pid and start time together identify a process: a pid can be reused, but the later process has
// its own start time.
std::expected<std::string, WindowError> procStart(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  std::string text;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because `close` may change errno before the message is built.
      int e = errno;
      ::close(fd);
      // A process that ends while its stat is read is gone like one whose
      // stat cannot be opened.
      return std::unexpected(sysError("read", path, e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return detail::statStart(text);
}

std::expected<WindowLock, WindowError> windowLock(const std::string& runtimeDir, const std::string& windowPath,
                                                  const std::string& display) {
  std::string dir = runtimeDir + "/nexil";
  // An existing directory is the normal case after the first launch, so EEXIST is not a failure.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(sysError("mkdir", dir, errno));
  std::string key = windowPath;
  // The NUL keeps the two parts apart. Without it "ab" with "c" and "a" with "bc" would give the
  // same key, and so the same lock.
  key += '\0';
  key += display;
  auto digest = base::sha256(key);
  std::string path = dir + "/window-" + base::hex(digest.data(), 12) + ".lock";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  // Owns the descriptor from here on, so the failure return below closes it too.
  WindowLock lock(fd);
  int rc;
  do {
    // LOCK_NB makes a second launch fail at once with EWOULDBLOCK, which `runWindow` reports as a
    // launch in progress.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    return std::unexpected(WindowError{base::proc::ErrnoText(e), e});
  }
  return lock;
}

// The caller must hold the lock, or the file could change between this check and a new
// reservation. An empty file means no reservation. Text that is not a pid and a start time is an
// error and not "false", so a file that cannot be understood stops the launch.
std::expected<bool, WindowError> windowPending(const WindowLock& lock) {
  char buf[128];
  ssize_t n;
  do {
    // Reads at offset 0 whatever the descriptor's position is; `reserveWindow` writes by offset in
    // the same way.
    n = ::pread(lock.fd(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(WindowError{"read: " + base::proc::ErrnoText(errno), errno});
  std::vector<std::string_view> fields;
  std::string_view text(buf, static_cast<size_t>(n));
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) fields.push_back(text.substr(i, j - i));
    i = j;
  }
  if (fields.empty()) return false;
  if (fields.size() != 2) return std::unexpected(WindowError{"invalid window reservation"});
  std::string_view digits = fields[0];
  // One leading '+' is accepted, which `from_chars` would refuse: "+41" reads as 41.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  long long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max()) {
    return std::unexpected(WindowError{"invalid reserved PID"});
  }
  auto start = procStart(static_cast<pid_t>(pid));
  if (!start) {
    // ENOENT comes from a missing stat file or a zombie, ESRCH from a process that ended during
    // the read. Either way the reservation is stale and a new launch may go on.
    if (start.error().code == ENOENT || start.error().code == ESRCH) return false;
    return std::unexpected(start.error());
  }
  // A different start time means that the pid now belongs to another process, so the reservation
  // no longer counts.
  return *start == fields[1];
}

// Takes the start time before it truncates, so a failure there leaves the old content in place.
std::expected<void, WindowError> reserveWindow(const WindowLock& lock, pid_t pid) {
  auto start = procStart(pid);
  if (!start) return std::unexpected(start.error());
  if (::ftruncate(lock.fd(), 0) != 0) return std::unexpected(WindowError{"truncate: " + base::proc::ErrnoText(errno), errno});
  std::string line = std::to_string(pid) + " " + *start + "\n";
  size_t done = 0;
  // `pwrite` may write less than asked, so the loop goes on from the first byte not yet written.
  while (done < line.size()) {
    ssize_t n = ::pwrite(lock.fd(), line.data() + done, line.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(WindowError{"write: " + base::proc::ErrnoText(errno), errno});
    done += static_cast<size_t>(n);
  }
  return {};
}

// Prefers the live shell, whose executable and environment are read from the process itself. When
// there is none, or either of the two cannot be read, it builds a launch environment and returns
// pid 0, which tells `runWindow` that there is no instance to verify.
std::expected<WindowOwner, std::string> windowOwner(const std::string& dir) {
  if (auto live = windowShell(dir)) {
    auto exe = shell::Exe(std::to_string(live->pid));
    auto env = shell::Environ(live->pid);
    if (exe && env) return WindowOwner{live->dir, live->pid, *exe, std::move(*env)};
  }
  auto shellDir = launcherDir(dir);
  if (!shellDir) return std::unexpected(shellDir.error());
  session::Env env = session::NewEnv(base::proc::Environment());
  std::string runtimeDir = session::runtimeDirOf(env);
  session::Systemd manager(runtimeDir);
  session::Resolve(env, manager);
  std::string display = session::ShellDisplay(env);
  if (display.empty()) return std::unexpected("no Wayland session");
  // Set before `prepareLaunch` and `List`, so the window gets the display that was found even if
  // this process had none in its environment.
  env.Set("WAYLAND_DISPLAY", display);
  std::string runtime = shell::LaunchRuntime(env.home("XDG_DATA_HOME", ".local/share"), [](std::string_view name) {
    return base::proc::LookPath(name, base::proc::PathVar());
  });
  if (runtime.empty()) return std::unexpected("qs not found; run: nexil doctor");
  if (auto prepared = prepareLaunch(env, runtime, *shellDir, runtimeDir, env.Get("NEXIL_BASH_LAUNCHER"), manager);
      !prepared) {
    return std::unexpected(prepared.error());
  }
  return WindowOwner{*shellDir, 0, runtime, env.List()};
}

int runWindow(const std::string& word, Args args) {
  base::proc::Writer& err = base::proc::Stderr();
  const Kind* kind = nullptr;
  for (const auto& k : kKinds) {
    if (k.word == word) kind = &k;
  }
  if (!kind) return 1;
  const std::string qml(kind->qml);

  bool toggle = false;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--toggle" && kind->toggle) {
      toggle = true;
    } else if ((args[i] == "-c" || args[i] == "--config") && kind->config && i + 1 < args.size()) {
      dir = args[++i];
    } else {
      err.write("nexil " + word + ": unexpected argument: " + args[i] + "\n");
      return 1;
    }
  }

  auto owner = windowOwner(dir);
  if (!owner) {
    err.write("nexil " + word + ": " + owner.error() + "\n");
    return 1;
  }
  std::string windowPath = owner->dir + "/" + qml;
  struct stat st {};
  if (::stat(windowPath.c_str(), &st) != 0) {
    err.write("Could not find " + qml + " in " + owner->dir + "\n");
    return 1;
  }
  std::string display = session::ShellDisplay(session::NewEnv(owner->env));
  // A live owner must still be listed as an instance of its `shell.qml` on this display, since it
  // may have ended after `windowOwner` found it. Pid 0 skips that check.
  if (display.empty() ||
      (owner->pid != 0 && !contains(shell::instances(owner->dir + "/shell.qml", display), owner->pid))) {
    err.write("Cannot verify the owning shell instance\n");
    return 1;
  }

  // Taken from the owner's environment and not from the caller's, so callers with different values
  // still meet at the same lock file.
  std::string runtimeDir = base::xdg_absolute(envValue(owner->env, "XDG_RUNTIME_DIR").c_str());
  if (runtimeDir.empty()) runtimeDir = "/run/user/" + std::to_string(::getuid());
  auto lock = windowLock(runtimeDir, windowPath, display);
  if (!lock) {
    // The other launch is about to do the same work, so this one ends with status 0.
    if (lock.error().code == EWOULDBLOCK) {
      err.write(qml + " launch already in progress\n");
      return 0;
    }
    err.write("Cannot lock window: " + lock.error().text + "\n");
    return 1;
  }

  std::vector<pid_t> running = shell::instances(windowPath, display);
  if (!running.empty() && toggle) {
    // SIGTERM first, then SIGKILL for windows that outlast the first wait. The lock is held
    // throughout, so a second toggle in the meantime finds it taken and does not open a new
    // window.
    for (int sig : {SIGTERM, SIGKILL}) {
      if (auto failed = shell::SignalDisplay(windowPath, display, running, sig)) {
        err.write("Cannot close window: " + *failed + "\n");
        return 1;
      }
      for (int i = 0; i < kClosePolls; ++i) {
        if (!anyStill(running, windowPath, display)) return 0;
        base::clock::sleep_for(kClosePause);
      }
    }
    err.write("Timed out waiting for " + qml + " to stop\n");
    return 1;
  }
  // The window is already open, so nothing is launched. Only a settings window with a hub item
  // named in the caller's environment gets a call, and with several windows there would be no
  // telling which one to address.
  if (!running.empty()) {
    std::string item = shell::Getenv("QS_SETTINGS_HUB_ITEM");
    if (qml != "settings.qml" || item.empty()) return 0;
    if (running.size() > 1) {
      err.write("Multiple Settings windows; cannot route Hub item\n");
      return 1;
    }
    return routeHubItem(*owner, running[0], item);
  }

  std::vector<std::string> env = detail::windowEnv(owner->env, base::proc::Environment());
  // Reached only when no instance is listed. A reservation that still matches then belongs to a
  // window that has been launched but is not listed yet.
  auto pending = windowPending(*lock);
  if (!pending) {
    err.write("Cannot inspect window launch: " + pending.error().text + "\n");
    return 1;
  }
  if (*pending) {
    err.write(qml + " launch already in progress\n");
    return 0;
  }
  // The pid is this process's own and stays valid, because the window takes over the process
  // instead of being its child.
  if (auto reserved = reserveWindow(*lock, ::getpid()); !reserved) {
    err.write("Cannot reserve window: " + reserved.error().text + "\n");
    return 1;
  }

  std::string exe = shellExecBin(owner->runtime, runtimeDir);
  // Returns only on failure, with the reason as text.
  std::string failed = base::proc::ReplaceProcess(exe, {exe, "-n", "-p", windowPath}, env);
  // The reservation names this process, which is not going to be the window.
  (void)::ftruncate(lock->fd(), 0);
  err.write("nexil " + word + ": " + failed + "\n");
  return 1;
}

std::optional<int> windowWord(Args words) {
  return runWindow(words[0], words.subspan(1));
}

}  // namespace nexil::cmd
