#include "nexil/cmd/lifecycle.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/clock.h"
#include "base/hex.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/writer.h"
#include "nexil/cmd/lifecycle_runit.h"
#include "nexil/cmd/session.h"
#include "nexil/cmd/session_dir.h"
#include "nexil/doctor/env.h"
#include "nexil/session/resolve.h"
#include "nexil/session/runit.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 100ms;
constexpr auto kWait = 10s;
// The detaching runtime's first process exits once its instance is up;
// one that never does must not hold the lock for ever.
constexpr auto kDetach = 30s;
constexpr auto kResetFailed = 10s;
constexpr auto kStop = 90s;
constexpr std::string_view kUnit = "nexil.service";
constexpr std::string_view kAlreadyRunning = "nexil is already running. Use 'nexil restart' to restart.\n";

bool contains(const std::vector<pid_t>& pids, long long pid) {
  return std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid)) != pids.end();
}

// A decimal pid as systemctl prints it; 0 for anything else.
long long pidOf(const std::string& text) {
  if (text.empty() || text.size() > 18) return 0;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The words between runs of white space.
std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string valueOf(const session::Properties& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? "" : it->second;
}

session::Env managerEnv(session::Systemd& manager) {
  std::vector<std::string> entries;
  if (const auto& env = manager.Environment()) {
    for (const auto& [name, value] : *env) entries.push_back(name + "=" + value);
  }
  return session::NewEnv(entries);
}

// Each missing level with mode 0700.
std::expected<void, std::string> makeDirs(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string level = slash == std::string::npos ? dir : dir.substr(0, slash);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("mkdir " + level + ": " + base::proc::ErrnoText(errno));
    }
    if (slash == std::string::npos) break;
  }
  if (!session::isDir(dir)) return std::unexpected("mkdir " + dir + ": " + base::proc::ErrnoText(ENOTDIR));
  return {};
}

// The installation environment, made once and only when a path needs it:
// making it extends PATH.
class DoctorEnv {
 public:
  const doctor::Env& get() {
    if (!env_) env_ = doctor::NewEnv();
    return *env_;
  }

 private:
  std::optional<doctor::Env> env_;
};

// One command run: its environment, the paths it may take and the report
// of its outcome.
class Lifecycle {
 public:
  Lifecycle(const std::string& command, const std::string& configDir, bool foreground, bool quiet, bool debug)
      : command_(command), stop_(isStopCommand(command)) {
    options_.configDir = configDir;
    options_.foreground = foreground;
    options_.quiet = quiet;
    options_.debug = debug;
    options_.ok = true;
  }

  int run();

 private:
  int fail(const std::string& error) {
    base::proc::Stderr().write("nexil " + command_ + ": " + error + "\n");
    return 1;
  }
  std::string requestedDir() const {
    return options_.configDir.empty() ? env_.Get("NEXIL_RUNTIME_DIR") : options_.configDir;
  }
  std::expected<void, std::string> stopAll() {
    if (auto e = shell::StopDisplay(entry_, display_)) return std::unexpected(*e);
    return waitStopped(entry_, display_);
  }
  int servicePath(long long pid, bool owns, const std::string& activeState);
  int directPath();

  std::string command_;
  bool stop_;
  LifecycleOptions options_;
  session::Env env_;
  std::string runtimeDir_;
  std::optional<session::Systemd> manager_;
  std::vector<std::string> candidates_;
  std::string display_;
  std::string shellDir_;
  std::string entry_;
  std::vector<pid_t> instances_;
  DoctorEnv doctor_;
};

int Lifecycle::run() {
  env_ = session::NewEnv(base::proc::Environment());
  runtimeDir_ = session::runtimeDirOf(env_);
  manager_.emplace(runtimeDir_);
  session::Systemd& manager = *manager_;
  session::Resolve(env_, manager);
  display_ = session::ShellDisplay(env_);
  candidates_ = shell::ConfigDirsFrom(shell::Getenv);

  if (display_.empty() && stop_) {
    auto dir = lifecycleDir(requestedDir(), "", candidates_);
    if (dir && shell::instances(*dir + "/shell.qml", "").empty()) return 0;
  }
  if (display_.empty()) {
    return fail("no Wayland session (or Jay privileged socket); use nexil service for administrative control");
  }

  env_.Set("WAYLAND_DISPLAY", display_);
  std::optional<std::pair<std::string, std::string>> runitCandidate;
  if (!manager.Usable()) {
    if (session::isSocket(runtimeDir_ + "/systemd/private")) return fail("systemd user manager is not responding");
    std::string serviceDir = env_.home("XDG_CONFIG_HOME", ".config") + "/service/nexil";
    std::string launcher = doctor_.get().ServiceUnit().launcher;
    if (session::Runit(serviceDir, launcher).Installed()) runitCandidate.emplace(serviceDir, launcher);
  }

  if (command_ == "run") {
    if (auto synced = syncLaunchPackage(env_); !synced) return fail(synced.error());
  }

  auto dir = lifecycleDir(requestedDir(), display_, candidates_);
  if (!dir) return fail(dir.error());
  shellDir_ = *dir;
  entry_ = shellDir_ + "/shell.qml";

  std::string lockPath = lifecycleLockPath(runtimeDir_, shellDir_, display_);
  std::string lockDir = lockPath.substr(0, lockPath.rfind('/'));
  if (auto made = makeDirs(lockDir); !made) return fail(made.error());
  auto lock = LifecycleLock::take(lockPath);
  if (!lock) return fail(lock.error());

  instances_ = shell::instances(entry_, display_);

  if (runitCandidate) {
    auto outcome = runRunitLifecycle(runitCandidate->first, runitCandidate->second, env_, command_, shellDir_,
                                     options_, display_, instances_);
    if (outcome) {
      if (!*outcome) return fail(outcome->error());
      return 0;
    }
  }

  bool usable = manager.Usable();
  bool same = usable && sameDisplay(env_, manager);
  if (usable && !same) {
    if (!manager.Environment() || contains(instances_, manager.MainPID(kUnit))) {
      return fail("cannot establish service session ownership");
    }
  }
  if (usable && same) {
    if (auto match = session::MatchManagerSession(env_, manager); !match) return fail(match.error());
    auto props = manager.Show(kUnit, {"LoadState", "ActiveState", "MainPID", "WantedBy"});
    if (!props) return fail("cannot inspect nexil service");
    long long pid = pidOf(valueOf(*props, "MainPID"));
    bool owns = pid >= 1 && contains(instances_, pid);
    std::string activeState = valueOf(*props, "ActiveState");

    // The session's own NEXIL_RUNTIME_DIR heads the candidates; the
    // manager's environment says where the service's shell is instead.
    std::vector<std::string> serviceCandidates = candidates_;
    if (!env_.Get("NEXIL_RUNTIME_DIR").empty() && !serviceCandidates.empty()) {
      serviceCandidates.erase(serviceCandidates.begin());
    }
    std::string serviceDir;
    if (auto d = sessionDir("", managerEnv(manager).Get("NEXIL_RUNTIME_DIR"), serviceCandidates)) serviceDir = *d;

    bool wanted = false;
    for (const std::string& word : fields(valueOf(*props, "WantedBy"))) {
      if (word == "niri.service" || word == "umbriel.service" || word == "kelbo-session.target" ||
          word == "hyprland-session.target") {
        wanted = true;
      }
    }
    bool mayManage =
        owns || (shellDir_ == serviceDir && (wanted || activeState == "active" || session::Compositor(env_) == "jay"));
    bool idleForeground = options_.foreground && pid == 0 && activeState != "active";
    if (mayManage && !idleForeground) return servicePath(pid, owns, activeState);
  }
  return directPath();
}

int Lifecycle::servicePath(long long pid, bool owns, const std::string& activeState) {
  session::Systemd& manager = *manager_;
  if (pid >= 1 && !owns) return fail("service owns a different or not yet indexed shell; refusing to change it");
  if (options_.foreground && !stop_) return fail("nexil is supervised; stop it before a manual foreground run");

  if (stop_) {
    if (pid >= 1 || activeState == "active" || activeState == "activating") {
      if (auto stopped = manager.Control(kStop, {"stop", std::string(kUnit)}); !stopped) {
        return fail(stopped.error().text);
      }
    }
    if (auto s = stopAll(); !s) return fail(s.error());
    return 0;
  }

  if (!instances_.empty() && command_ != "restart") {
    base::proc::Stderr().write(kAlreadyRunning);
    return 0;
  }
  if (auto synced = doctor_.get().SyncServiceUnit(manager); !synced) return fail(synced.error());
  if (!instances_.empty() && !owns) {
    if (auto s = stopAll(); !s) return fail(s.error());
  }
  (void)manager.Control(kResetFailed, {"reset-failed", std::string(kUnit)});
  if (auto started = manager.StartService(command_ == "restart" ? "restart" : "start"); !started) {
    return fail(started.error().text);
  }
  long long main = manager.MainPID(kUnit);
  auto up = waitLifecycle([&] {
    return main >= 1 && contains(shell::instances(entry_, display_), main) &&
           shell::RunningOnDisplay(shellDir_, display_);
  });
  if (!up) return fail(up.error());
  if (!options_.quiet) base::proc::Stdout().write("nexil service running\n");
  return 0;
}

int Lifecycle::directPath() {
  if (stop_) {
    if (auto s = stopAll(); !s) return fail(s.error());
    return 0;
  }
  if (!instances_.empty() && command_ != "restart") {
    base::proc::Stderr().write(kAlreadyRunning);
    return 0;
  }
  std::string runtime = shell::LaunchRuntime(env_.home("XDG_DATA_HOME", ".local/share"), [](std::string_view name) {
    return base::proc::LookPath(name, base::proc::PathVar());
  });
  if (runtime.empty()) return fail("qs not found");

  if (auto file = base::read_file(shellDir_ + "/VERSION")) {
    auto words = fields(*file);
    std::string code = words.empty() ? "" : words.front();
    std::string installed = doctor::firstString(doctor_.get().Version().data, {"version"});
    if (!installed.empty() && code != installed) {
      base::proc::Stderr().write("WARNING: code version (" + code + ") differs from installed version (" + installed +
                                 "); run nexil update\n");
    }
  }

  if (auto prepared = prepareLaunch(env_, runtime, shellDir_, runtimeDir_, env_.Get("NEXIL_BASH_LAUNCHER"), *manager_);
      !prepared) {
    return fail(prepared.error());
  }
  if (options_.debug) {
    env_.Set("QS_DEBUG", "1");
    env_.Set("QT_LOGGING_RULES", "");
  }
  if (command_ == "restart") {
    if (auto s = stopAll(); !s) return fail(s.error());
  }
  std::string exe = shellExecBin(runtime, runtimeDir_);

  if (options_.foreground) {
    return fail(base::proc::ReplaceProcess(exe, {exe, "-n", "-p", shellDir_}, env_.List()));
  }

  base::proc::Spec spec;
  spec.path = exe;
  spec.argv = {exe, "-n", "-d", "-p", shellDir_};
  spec.env = env_.List();
  spec.in = base::proc::Input::Null;
  spec.out = options_.quiet ? base::proc::Output::ToStderr : base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kDetach;
  spec.keep_at_limit = true;
  std::fflush(stdout);
  base::proc::Result started = base::proc::Run(spec);
  if (started.timed_out) return fail("the shell runtime did not detach within 30 s; it was left running");
  if (!started.started || !started.exited || started.code != 0) return fail(session::detail::failureText(started));
  if (auto up = waitLifecycle([&] { return shell::RunningOnDisplay(shellDir_, display_); }); !up) {
    return fail(up.error());
  }
  if (!options_.quiet) base::proc::Stdout().write("nexil running\n");
  return 0;
}

}  // namespace

LifecycleOptions parseLifecycle(const std::string& command, Args args) {
  LifecycleOptions o;
  bool foreground = command == "run";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-c" || a == "--config") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return o;
      o.configDir = args[++i];
    } else if ((a == "-q" || a == "--quiet") && command == "restart") {
      o.quiet = true;
    } else if (a == "--debug" && command == "run") {
      o.debug = true;
    } else if (a == "--daemon" && command == "run") {
      foreground = false;
    } else if (a == "--foreground" && command == "run") {
      foreground = true;
    } else {
      return o;
    }
  }
  o.foreground = foreground || o.debug;
  o.ok = true;
  return o;
}

std::optional<int> runLifecycle(const std::string& command, Args args) {
  LifecycleOptions o = parseLifecycle(command, args);
  if (!o.ok) {
    base::proc::Stderr().write("nexil " + command + ": unexpected arguments: " + text::joinWords(args) +
                               "\nUsage: nexil help " + command + "\n");
    return 1;
  }
  return runLifecycleOptions(command, o.configDir, o.foreground, o.quiet, o.debug);
}

std::optional<int> lifecycleWord(Args words) { return runLifecycle(words[0], words.subspan(1)); }

std::optional<int> runLifecycleOptions(const std::string& command, const std::string& configDir, bool foreground,
                                       bool quiet, bool debug) {
  return Lifecycle(command, configDir, foreground, quiet, debug).run();
}

std::expected<std::string, std::string> lifecycleDir(const std::string& dir, const std::string& display,
                                                     const std::vector<std::string>& candidates) {
  if (!dir.empty()) return sessionDir(dir, "", candidates);
  if (!display.empty()) {
    for (const auto& c : candidates) {
      auto installed = shell::Installed(c);
      if (installed && !shell::instances(*installed + "/shell.qml", display).empty()) return *installed;
    }
  }
  return sessionDir("", "", candidates);
}

bool sameDisplay(const session::Env& env, session::Systemd& manager) {
  if (!manager.Usable()) return false;
  std::string display = session::ShellDisplay(env);
  return !display.empty() && display == session::ShellDisplay(managerEnv(manager));
}

std::expected<void, std::string> waitLifecycle(const std::function<bool()>& done) {
  auto end = base::clock::monotonic() + kWait;
  for (;;) {
    if (done()) return {};
    if (base::clock::monotonic() > end) return std::unexpected("timed out waiting for the selected shell");
    base::clock::sleep_for(kPoll);
  }
}

std::expected<void, std::string> waitStopped(const std::string& entry, const std::string& display) {
  return waitLifecycle([&] { return shell::instances(entry, display).empty(); });
}

std::string lifecycleLockPath(const std::string& runtimeDir, const std::string& shellDir, const std::string& display) {
  std::string key = shellDir;
  key += '\0';
  key += display;
  auto digest = base::sha256(key);
  return runtimeDir + "/nexil/lifecycle-" + base::hex(digest.data(), 12) + ".lock";
}

std::expected<LifecycleLock, std::string> LifecycleLock::take(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected("open " + path + ": " + base::proc::ErrnoText(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected("another lifecycle operation is in progress");
    return std::unexpected("flock " + path + ": " + base::proc::ErrnoText(e));
  }
  return LifecycleLock(fd);
}

LifecycleLock::~LifecycleLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace nexil::cmd
