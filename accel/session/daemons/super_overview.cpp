/*
 * Watches input devices for a Super key pressed and released with nothing in between, and on such
 * a tap starts the launcher with the running shell's display variables. One loop does all the
 * work: it scans for new devices about every 5 seconds, polls the open ones in between and passes
 * each event to a small state machine kept partly per device and partly for all devices together.
 * A tap finds the shell's process, takes its variables from a cache or from its environ file, lays
 * them over the daemon's own environment and spawns the child without waiting. Later scans reap
 * finished children.
 */
#include "accel/session/daemons/super_overview.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "accel/session/daemons/input.h"
#include "accel/session/daemons/scan_steps.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

// POSIX leaves this declaration to the program; start_toggle copies the daemon's own environment
// from it.
extern char** environ;

namespace accel::daemons {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPolicy = base::utf8::Replace::MaximalSubpart;

void log(const std::string& line) { base::out("[nexil-super-daemon] " + line + "\n"); }

std::string proc_root() {
  if constexpr (base::kTestHooks) {
    if (const char* p = std::getenv("NEXIL_TEST_PROC_ROOT"); p != nullptr && *p != '\0') return p;
  }
  return "/proc";
}

// The limit is 1 << 20 = 1048576 bytes. Every read failure becomes nullopt, so a process that
// exits during the search is simply passed over by find_shell.
std::optional<std::string> read_proc_file(const std::string& path) {
  base::ReadOptions read;
  read.max_bytes = 1 << 20;
  auto bytes = base::read_file(path, read);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_shell(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  const std::string& first = args[0];
  const std::string_view program = std::string_view(first).substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
  if (program != "qs" && program != "quickshell" && program != "nexil-shell") return false;
  // -c counts only directly after the program name, while -p is looked for at any position and
  // only its first occurrence is judged.
  if (args[1] == "-c" && args.size() > 2 && args[2] == "nexil") return true;
  const auto p = std::find(args.begin() + 1, args.end(), "-p");
  if (p == args.end() || p + 1 == args.end()) return false;
  std::string_view dir = *(p + 1);
  const bool inside = dir.find("/nexil/") != std::string_view::npos;
  while (dir.ends_with('/')) dir.remove_suffix(1);
  // "/x/nexil/sub" matches by the inner "/nexil/" and "/x/nexil" by its ending; "/x/nexilish" has
  // neither.
  return inside || dir.ends_with("/nexil");
}

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// NEXIL_LAUNCHER_PATH, else the first nexil on PATH, else the bare name.
std::string launcher() {
  if (const char* l = std::getenv("NEXIL_LAUNCHER_PATH"); l != nullptr && base::utf8::valid(l)) return l;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  // The bound is <= so that an empty last entry gets its turn: for "/a:" the first round takes
  // "/a" and sets i to 3, the second takes the empty entry, which stands for the current
  // directory.
  for (std::size_t i = 0; i <= dirs.size();) {
    std::size_t colon = dirs.find(':', i);
    if (colon == std::string_view::npos) colon = dirs.size();
    const std::string_view dir = dirs.substr(i, colon - i);
    i = colon + 1;
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/nexil";
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return "nexil";
}

// One open input device. The struct does not close fd itself; Daemon closes it when it drops the
// entry. super_held and other describe this device alone, beside the Daemon members that cover all
// devices.
struct Device {
  std::string path;
  int fd = -1;
  bool keyboard = false;
  bool super_held = false;
  bool other = false;
};

class Daemon {
 public:
  [[noreturn]] void run() {
    Clock::time_point next_scan = Clock::now();
    while (true) {
      if (Clock::now() >= next_scan) {
        scan();
        next_scan = Clock::now() + 5s;
      }
      std::vector<pollfd> fds;
      // fds[i] belongs to devices_[i], so devices_ must not change until the results are handled;
      // dead devices are only noted in dropped.
      for (const Device& d : devices_) fds.push_back({d.fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_scan - Clock::now()).count();
      // A negative timeout would make poll wait without end, so an overdue scan is clamped to 0.
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(left, 0)));
      if (ready <= 0) continue;
      std::vector<std::size_t> dropped;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) != 0) {
          const ReadTurn turn = read_events(fds[i].fd, [&](const InputEvent& ev) { on_event(devices_[i], ev); });
          // EAGAIN and EINTR leave the device open; end of file or another error drops it.
          if (turn.last == 0 || (turn.last < 0 && turn.error != EAGAIN && turn.error != EINTR)) dropped.push_back(i);
        } else if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
          dropped.push_back(i);
        }
      }
      // Indexes were noted in rising order, so erasing from the back keeps the rest valid: with 1
      // and 3, erasing 1 first would move device 3 to 2.
      for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        ::close(devices_[*it].fd);
        devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(*it));
      }
    }
  }

 private:
  void scan() {
    for (const std::string& path : list_event_devices()) {
      // A path opened twice would deliver every event twice.
      if (std::any_of(devices_.begin(), devices_.end(), [&](const Device& d) { return d.path == path; })) continue;
      auto dev = probe_device(path, false);
      if (!dev) continue;
      // A device with a Super key counts as a keyboard even if it has buttons too; on_event then
      // treats those buttons as ordinary keys.
      const bool keyboard = has_bit(dev->keys, kKeyLeftMeta) || has_bit(dev->keys, kKeyRightMeta);
      bool pointer = false;
      for (unsigned code = kBtnLeft; code <= kBtnBack; ++code) pointer = pointer || has_bit(dev->keys, code);
      if (!keyboard && !pointer) {
        ::close(dev->fd);
        continue;
      }
      log("Using " + std::string(keyboard ? "keyboard" : "pointer") + " device " + path + " (" + dev->name + ")");
      devices_.push_back({path, dev->fd, keyboard});
    }
    if (std::none_of(devices_.begin(), devices_.end(), [](const Device& d) { return d.keyboard; })) {
      log("No keyboards with Super yet, retrying in 5s");
    }
    for (auto it = toggles_.begin(); it != toggles_.end();) {
      // 0 means the child still runs. A reaped pid or an error leaves the list, so a finished
      // child stays a zombie until the next scan at most.
      const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
      it = r == 0 ? it + 1 : toggles_.erase(it);
    }
  }

  // Value 1 is a press and 0 a release; autorepeat (2) changes nothing. Super down, C down, Super
  // up sets the other flags at C and gives no tap, even when C is on a second keyboard, because
  // other_ is shared.
  void on_event(Device& d, const InputEvent& ev) {
    if (ev.type != kEvKey) return;
    if (d.keyboard) {
      const bool super = ev.code == kKeyLeftMeta || ev.code == kKeyRightMeta;
      if (super && ev.value == 1) {
        super_held_ = d.super_held = true;
        guard_ = other_ = d.other = false;
      } else if (super && ev.value == 0) {
        if (d.super_held && !other_ && !d.other && !guard_) tap();
        super_held_ = d.super_held = d.other = other_ = false;
      } else if (!super && ev.value == 1) {
        if (d.super_held) d.other = true;
        if (super_held_) other_ = true;
      }
    } else if (ev.code >= kBtnLeft && ev.code <= kBtnBack && ev.value == 1 && super_held_) {
      other_ = true;
    }
  }

  void tap() {
    const auto now = Clock::now();
    // The window runs from the last accepted tap, as a refused one does not move it: of taps at 0,
    // 200 and 300 ms, the first and third pass.
    if (last_tap_ && now - *last_tap_ < 250ms) return;
    last_tap_ = now;
    // Stays set until the next Super press. With Super held on two keyboards, the first release
    // taps and the second does not.
    guard_ = true;
    log("Super tap detected, toggling nexil overview");
    const auto shell = find_shell(proc_root());
    if (!shell) {
      log("nexil not running, cannot import env");
      // Forgetting the pairs keeps a later process with the same pid from being given them.
      cache_.reset();
      log("No nexil env available, skipping toggle");
      return;
    }
    const EnvPairs& pairs = env_of(*shell);
    if (pairs.empty()) {
      log("No nexil env available, skipping toggle");
      return;
    }
    start_toggle(pairs);
  }

  const EnvPairs& env_of(std::int32_t pid) {
    // An empty result is never reused, so the next tap reads the environment again.
    if (cache_ && cache_->first == pid && !cache_->second.empty()) return cache_->second;
    const auto block = read_proc_file(proc_root() + "/" + std::to_string(pid) + "/environ").value_or("");
    // shell_env only views this text, so it needs a name that outlives the loop; the pairs it
    // yields own their strings.
    const std::string text = base::utf8::lossy(block, kPolicy);
    EnvPairs pairs;
    for (auto pair : shell_env(text)) pairs.push_back(std::move(pair));
    log("Imported env from nexil pid=" + std::to_string(pid) + ": " + render_pairs(pairs));
    cache_.emplace(pid, std::move(pairs));
    return cache_->second;
  }

  void start_toggle(const EnvPairs& pairs) {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv = *e;
      const std::size_t eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name(kv.substr(0, eq));
      // emplace keeps the first of duplicate names, and order lists each name once.
      if (env.emplace(name, std::string(kv.substr(eq + 1))).second) order.push_back(name);
    }
    for (const auto& [name, value] : pairs) {
      // The shell's value replaces the daemon's in place: WAYLAND_DISPLAY=wayland-0 here and
      // wayland-1 there gives the child wayland-1. Only new names are appended.
      if (env.insert_or_assign(name, value).second) order.push_back(name);
    }
    std::vector<std::string> strings;
    for (const auto& name : order) strings.push_back(name + "=" + env[name]);
    std::vector<char*> envp;
    // These pointers reach into strings, which must be complete by now; growing it later could
    // move the text.
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string program = launcher();
    std::string a0 = program, a1 = "overview", a2 = "toggle";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // This program ignores SIGPIPE; the launcher gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // A bare name is found by the search a starting program makes.
    const int r = program.find('/') == std::string::npos
                      ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, envp.data())
                      : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself instead of setting errno.
    if (r != 0) {
      log("Error running toggle command: " + std::string(std::strerror(r)) + " (os error " + std::to_string(r) + ")");
      return;
    }
    toggles_.push_back(pid);
  }

  std::vector<Device> devices_;
  bool super_held_ = false, other_ = false, guard_ = false;
  std::optional<Clock::time_point> last_tap_;
  std::optional<std::pair<std::int32_t, EnvPairs>> cache_;
  std::vector<pid_t> toggles_;
};

}  // namespace

std::string render_pairs(const EnvPairs& pairs) {
  std::string out = "[";
  for (const auto& [name, value] : pairs) {
    if (out.size() > 1) out += ", ";
    out += "(\"" + escape(name) + "\", \"" + escape(value) + "\")";
  }
  return out + "]";
}

// Returns the first match in directory order, which readdir does not sort. The unique_ptr closes
// the directory on every return.
std::optional<std::int32_t> find_shell(const std::string& proc) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(proc.c_str()), ::closedir);
  if (!d) return std::nullopt;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    // At most 9 digits means at most 999999999, which fits std::int32_t, so the conversion below
    // cannot overflow.
    if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string dir = proc + "/" + std::string(name);
    // Only this user's processes: another user's shell environment
    // cannot be read, and a tap would do nothing.
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    auto cmdline = read_proc_file(dir + "/cmdline");
    if (!cmdline) continue;
    std::vector<std::string> args;
    // Splits at NULs and drops empty arguments; a last argument without a NUL is still taken.
    for (std::size_t i = 0; i < cmdline->size();) {
      std::size_t nul = cmdline->find('\0', i);
      if (nul == std::string::npos) nul = cmdline->size();
      if (nul > i) args.push_back(base::utf8::lossy(std::string_view(*cmdline).substr(i, nul - i), kPolicy));
      i = nul + 1;
    }
    if (is_shell(args)) return static_cast<std::int32_t>(std::stol(std::string(name)));
  }
  return std::nullopt;
}

void run_super_overview_daemon() { Daemon().run(); }

int cmd_super_overview_daemon(std::span<const std::string>) { run_super_overview_daemon(); }

}  // namespace accel::daemons
