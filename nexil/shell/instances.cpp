/*
 * Finds live runtime processes by walking the by-pid directory, where an entry's name is a process
 * id and the entry resolves to an instance directory. A candidate passes the number and process
 * name checks first, and ownsInstance then decides on lock, entry and display. The running checks
 * add a connection to ipc.sock, and signalling repeats the whole search before each kill. Nothing
 * is kept between calls, so a result can be out of date as soon as it is returned.
 */
#include "nexil/shell/instances.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/path.h"
#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instance_lock.h"
#include "nexil/shell/real_path.h"

namespace nexil::shell {

namespace {

std::string quickshellDir() { return runtimeDir() + "/quickshell"; }

std::vector<std::string> byPidNames() {
  std::vector<std::string> names;
  std::string dir = quickshellDir() + "/by-pid";
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  closedir(d);
  // readdir promises no order, so sorting keeps results stable. The order is that of text, with
  // "1000" before "999".
  std::sort(names.begin(), names.end());
  return names;
}

// A decimal integer with an optional sign, as process ids are named.
std::optional<long long> parseInt(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  // A sign on its own moves i to the end, so "-" is refused by the next test just as "" is.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined. At v = 922337203685477580 a
    // next digit of 7 still fits LLONG_MAX, and 8 is refused.
    if (v > (LLONG_MAX - (s[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

std::optional<std::string> resolved(const std::string& path) { return realPath(path); }

bool connects(const std::string& socketPath) {
  sockaddr_un addr{};
  // A path of exactly this size is refused too, which leaves room for the terminating zero byte
  // that the zeroed addr supplies.
  if (socketPath.size() >= sizeof addr.sun_path) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A unix-socket connect waits for room in the listen backlog up to the
  // send time-out.
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  close(fd);
  return rc == 0;
}

std::string entryOf(const std::string& dir) { return dir + "/shell.qml"; }

}  // namespace

std::string runtimeDir() {
  std::string r = base::xdg_dir("XDG_RUNTIME_DIR");
  if (!r.empty()) return r;
  return "/run/user/" + std::to_string(getuid());
}

std::vector<pid_t> instances(const std::string& entry, const std::string& display) {
  std::vector<pid_t> out;
  std::string byPid = quickshellDir() + "/by-pid/";
  for (const auto& name : byPidNames()) {
    auto n = parseInt(name);
    // The upper bound keeps the cast to pid_t exact. Zero and negative values must not get
    // through, because kill takes them as process groups.
    if (!n || *n < 1 || *n > INT_MAX) continue;
    pid_t pid = static_cast<pid_t>(*n);
    if (!isQSProcess(pid)) continue;
    auto dir = resolved(byPid + name);
    if (!dir) continue;
    if (ownsInstance(*dir, entry, pid, display)) out.push_back(pid);
  }
  return out;
}

bool runningIPC(const std::vector<pid_t>& pids) {
  std::string byPid = quickshellDir() + "/by-pid/";
  for (pid_t pid : pids) {
    // Resolved again from the number, so an instance that has gone since the list was made is
    // passed over.
    auto dir = resolved(byPid + std::to_string(pid));
    if (dir && connects(*dir + "/ipc.sock")) return true;
  }
  return false;
}

bool Running(const std::string& dir) { return runningIPC(instances(entryOf(dir), "")); }

bool RunningOnDisplay(const std::string& dir, const std::string& display) {
  if (display.empty()) return false;
  return runningIPC(instances(entryOf(dir), display));
}

std::optional<std::string> RunningExe() {
  std::string qsDir = quickshellDir();
  for (const auto& name : byPidNames()) {
    char buf[4096];
    ssize_t n = readlink((qsDir + "/by-pid/" + name).c_str(), buf, sizeof buf);
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) continue;
    std::string id = base::base_name(std::string_view(buf, static_cast<size_t>(n)));
    // These names would make the stat below hit by-shell/nexil itself or its parent instead of an
    // instance.
    if (id == "/" || id == "." || id == "..") continue;
    struct stat st {};
    // An entry of the same id under by-shell/nexil marks the instance as this shell's. The lock is
    // not consulted here; Exe still requires a process with a runtime's name.
    if (stat((qsDir + "/by-shell/nexil/" + id).c_str(), &st) != 0) continue;
    if (auto exe = Exe(name)) return exe;
  }
  return std::nullopt;
}

std::string Runtime(const std::string& dataDir, const ProgramLookup& lookPath) {
  if (auto exe = RunningExe()) return *exe;
  return LaunchRuntime(dataDir, lookPath);
}

std::optional<std::string> StopDisplay(const std::string& entry, const std::string& display) {
  // instances() takes an empty display as any display, so without this test the signal would reach
  // every one.
  if (display.empty()) return "missing Wayland display";
  return SignalDisplay(entry, display, instances(entry, display), SIGTERM);
}

std::optional<std::string> SignalDisplay(const std::string& entry, const std::string& display,
                                         const std::vector<pid_t>& pids, int sig) {
  if (display.empty()) return "missing Wayland display";
  for (pid_t pid : pids) {
    auto now = instances(entry, display);
    if (std::find(now.begin(), now.end(), pid) == now.end()) continue;
    // A process that ended after the check counts as done. Another error stops the loop, and the
    // remaining pids get no signal.
    if (kill(pid, sig) != 0 && errno != ESRCH) return base::proc::ErrnoText(errno);
  }
  return std::nullopt;
}

}  // namespace nexil::shell
