/*
 * Watches the Caps Lock and Num Lock LEDs of the keyboards and prints a JSON line when the state
 * most of them show changes. A lasting run first takes over from the process named in the pid
 * file; then a Daemon probes the nodes, prints a forced first line and loops in pass() until
 * waiting fails. Daemon owns the descriptors in in_use_, which refresh() and pass() keep in step
 * with the device nodes. The lock file guards only the hand-over, not the daemon's whole life.
 */
#include "accel/session/daemons/keyboard_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "accel/session/daemons/input.h"
#include "accel/session/daemons/scan_steps.h"
#include "accel/runtime/unitext/text.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::daemons {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct StateFiles {
  std::string dir, pid, lock;
};

// Path equality as components: "/tmp/" and "/tmp//." are /tmp.
bool is_tmp(const std::string& p) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  // Running up to i == size takes in the part after the last slash as well.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  // The front check tells "/tmp" from a relative "tmp", which splits into the same parts.
  return !p.empty() && p.front() == '/' && parts == std::vector<std::string>{"tmp"};
}

StateFiles state_files() {
  const std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
  StateFiles f;
  // A runtime directory that is unset or not UTF-8 falls back to /tmp.
  f.dir = !runtime.empty() && base::utf8::valid(runtime) ? runtime : "/tmp";
  std::string base = "nexil-keyboard-lock-state";
  // /tmp is shared between users, so the uid goes into the name: uid 1000 gets
  // nexil-1000-keyboard-lock-state.pid.
  if (is_tmp(f.dir)) base = "nexil-" + std::to_string(::getuid()) + "-keyboard-lock-state";
  const std::string prefix = f.dir.empty() ? "" : (f.dir.back() == '/' ? f.dir : f.dir + "/");
  f.pid = prefix + base + ".pid";
  f.lock = prefix + base + ".lock";
  return f;
}

// The whole text must be one number in range: "12a", "" and 2147483648 give nothing. from_chars
// accepts no leading '+', so that is taken off first.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The pid file's number, read only from the user's own regular file.
std::int32_t read_pid_file(const std::string& path) {
  // lstat looks at the entry itself, so a symbolic link is not a regular file here. The 0 returned
  // on every failure means "no process", and is_owned_monitor rejects it.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return 0;
  base::ReadOptions read;
  read.regular_only = true;
  read.max_bytes = 4096;
  auto text = base::read_file(path, read);
  if (!text) return 0;
  return parse_i32(unitext::strip(base::utf8::lossy(*text, base::utf8::Replace::MaximalSubpart))).value_or(0);
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// The signal through a handle on the process, sent only after the check
// holds again for what the handle names, so a reused id is never hit.
void signal_monitor(std::int32_t pid, int sig) {
  const int fd = pidfd_open(pid);
  // The process is already gone or the kernel lacks the call; no signal is sent, and there is no
  // fallback to kill() by number.
  if (fd < 0) return;
  if (is_owned_monitor(pid)) pidfd_send_signal(fd, sig);
  ::close(fd);
}

// Takes over from a running daemon: at most 5 s for the lock, which
// anyone may hold in /tmp.
void take_over(const StateFiles& f) {
  std::error_code ec;
  std::filesystem::create_directories(f.dir, ec);
  const int lock = ::open(f.lock.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return;
  // Closing the descriptor also drops the flock, so every return below releases the lock.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{lock};
  struct stat st{};
  // Checked on the open descriptor, so the file examined is the one that gets locked.
  if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return;
  const auto give_up = Clock::now() + 5s;
  // LOCK_NB with a 50 ms pause keeps the wait bounded, where a plain LOCK_EX could block without
  // end. On giving up, the pid file and the old daemon are left as they are.
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() >= give_up) return;
    std::this_thread::sleep_for(50ms);
  }
  const std::int32_t old = read_pid_file(f.pid);
  if (is_owned_monitor(old)) {
    signal_monitor(old, SIGTERM);
    // SIGTERM gets up to one second, looked at every 50 ms; SIGKILL follows only if the process
    // still passes the check.
    const auto until = Clock::now() + 1s;
    bool still = true;
    while (Clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      if (!(still = is_owned_monitor(old))) break;
    }
    if (still && is_owned_monitor(old)) signal_monitor(old, SIGKILL);
  }
  // Written while the lock is held, so the next one to start reads this pid and not the one just
  // replaced.
  base::WriteOptions write;
  write.replace_link = true;
  write.file_mode = 0600;
  (void)base::write_file(f.pid, std::to_string(::getpid()) + "\n", write);
}

void remove_own_pid_file(const StateFiles& f) {
  // A daemon that has been replaced finds another pid here and leaves the file to its new owner.
  if (read_pid_file(f.pid) == ::getpid()) (void)base::remove_file(f.pid);
}

struct Report {
  // Empty until the first report, which is how report() knows that nothing has been printed yet.
  std::optional<bool> caps, num;
};

class Daemon {
 public:
  ~Daemon() {
    for (auto& [path, fd] : in_use_) ::close(fd);
  }

  // Probes every listed node afresh and merges the result. Keyboards no longer seen are closed,
  // new ones are added, and one already in use keeps its old descriptor while the fresh one is
  // closed.
  void refresh() {
    FoundDevices seen;
    std::map<std::string, int> found;
    for (const std::string& path : list_event_devices()) {
      auto dev = probe_device(path, true);
      // Left out of seen, so the next list check finds a difference and calls refresh() again.
      if (!dev && dev.error() == ProbeFailure::Open) continue;
      // Opened but refused is still seen: it is probed again only when
      // the list of nodes changes.
      seen.insert(path);
      if (!dev) continue;
      // Needs one of the two LEDs and one of the two keys; without a lock LED a device has no
      // state to add.
      const bool keyboard = (has_bit(dev->leds, kLedNum) || has_bit(dev->leds, kLedCaps)) &&
                            (has_bit(dev->keys, kKeyCapsLock) || has_bit(dev->keys, kKeyNumLock));
      if (keyboard) {
        found.emplace(path, dev->fd);
      } else {
        ::close(dev->fd);
      }
    }
    std::vector<std::string> gone;
    for (std::string path : vanished_devices(in_use_, seen)) gone.push_back(std::move(path));
    for (const std::string& path : gone) {
      ::close(in_use_.at(path));
      in_use_.erase(path);
    }
    for (auto& [path, fd] : found) {
      if (in_use_.contains(path)) {
        ::close(fd);
      } else {
        in_use_.emplace(path, fd);
      }
    }
    seen_ = std::move(seen);
  }

  void report(bool forced) {
    if (in_use_.empty()) return;
    int caps_on = 0, caps_off = 0, num_on = 0, num_off = 0, read = 0;
    for (const auto& [path, fd] : in_use_) {
      auto bits = led_state(fd, path);
      // A keyboard that cannot be read has no vote, though it still counts in "devices".
      if (!bits) continue;
      ++read;
      (has_bit(*bits, kLedCaps) ? caps_on : caps_off)++;
      (has_bit(*bits, kLedNum) ? num_on : num_off)++;
    }
    // With no reading at all last_ stays as it is, so no state is made up.
    if (read == 0) return;
    // Two on and one off give true. One each is a tie and keeps the last value; a tie before any
    // report is empty and prints as false.
    auto majority = [](int on, int off, std::optional<bool> last) -> std::optional<bool> {
      if (on > off) return true;
      if (off > on) return false;
      return last;
    };
    const std::optional<bool> caps = majority(caps_on, caps_off, last_.caps);
    const std::optional<bool> num = majority(num_on, num_off, last_.num);
    if (forced || !last_.caps || caps != last_.caps || num != last_.num) {
      const char* t = "true";
      const char* f = "false";
      base::out(std::string("{\"caps\":") + (caps.value_or(false) ? t : f) +
                ",\"devices\":" + std::to_string(in_use_.size()) + ",\"num\":" + (num.value_or(false) ? t : f) +
                ",\"type\":\"state\"}\n");
    }
    // Stores what was printed: a first tie becomes false, so a second tie compares equal and
    // prints nothing.
    last_.caps = caps.value_or(false);
    last_.num = num.value_or(false);
  }

  bool any() const { return !in_use_.empty(); }

  // One wait and what it brought; false when the wait failed for another
  // reason than a signal.
  bool pass(Clock::time_point& listed_at) {
    // fds and paths run in parallel, index for index. With no keyboard left, poll just waits out
    // its 5 s, so the daemon lives on and can pick up one plugged in later.
    std::vector<pollfd> fds;
    std::vector<std::string> paths;
    for (const auto& [path, fd] : in_use_) {
      fds.push_back({fd, POLLIN, 0});
      paths.push_back(path);
    }
    // The timeout lets the list check below run without any input. An interrupted wait counts as a
    // pass, and the caller simply waits again.
    if (::poll(fds.data(), fds.size(), 5000) < 0) return errno == EINTR;
    bool led_change = false, released = false;
    std::vector<std::string> dropped;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        dropped.push_back(paths[i]);
        continue;
      }
      if ((fds[i].revents & POLLIN) == 0) continue;
      const ReadTurn turn = read_events(fds[i].fd, [&](const InputEvent& ev) {
        if (ev.type == kEvLed && (ev.code == kLedNum || ev.code == kLedCaps)) led_change = true;
        // Value 0 is a key release.
        if (ev.type == kEvKey && (ev.code == kKeyCapsLock || ev.code == kKeyNumLock) && ev.value == 0) released = true;
      });
      if (turn.last < 0 && turn.error != EAGAIN) dropped.push_back(paths[i]);
    }
    // A path is dropped at most once per pass, so at() finds it. Erasing it from seen_ too makes a
    // node that is still listed count as new, and it is probed again.
    for (const std::string& path : dropped) {
      ::close(in_use_.at(path));
      in_use_.erase(path);
      seen_.erase(path);
    }
    if (released) {
      // The LED may be switched only after the key event, so the state is read a little later. A
      // bare LED event is reported at once.
      std::this_thread::sleep_for(30ms);
      if (any()) report(false);
    } else if (led_change && any()) {
      report(false);
    }
    if (Clock::now() - listed_at >= 5s) {
      listed_at = Clock::now();
      const std::vector<std::string> listed = list_event_devices();
      // Names are unique, so equal sizes with every listed name seen mean equal sets. With event0
      // and event1 seen, a list of event0 and event2 has the same size but still differs.
      const bool differ = listed.size() != seen_.size() ||
                          std::any_of(listed.begin(), listed.end(), [&](const auto& p) { return !seen_.contains(p); });
      if (differ) refresh();
      // Also catches an LED change that came without an event; an unchanged state prints nothing.
      if (any()) report(false);
    }
    return true;
  }

 private:
  // Node path to open descriptor, closed here whenever an entry goes.
  std::map<std::string, int> in_use_;
  // Every node that opened, keyboard or not, so that a mouse does not cause a new probe at each
  // check.
  FoundDevices seen_;
  Report last_;
};

}  // namespace

bool is_owned_monitor(std::int32_t pid) {
  // Rules out the 0 of an unreadable pid file, negative numbers, init and this process itself.
  if (pid <= 1 || pid == ::getpid()) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st{};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  base::ReadOptions read;
  read.max_bytes = 1 << 20;
  auto cmdline = base::read_file(proc + "/cmdline", read);
  if (!cmdline) return false;
  std::string text = base::utf8::lossy(*cmdline, base::utf8::Replace::MaximalSubpart);
  std::replace(text.begin(), text.end(), '\0', ' ');
  // A match anywhere in the command line is enough, and "--once" anywhere in it rules the process
  // out.
  return (text.find("keyboard_lock_state_daemon.py") != std::string::npos ||
          text.find("keyboard-lock-daemon") != std::string::npos) &&
         text.find("--once") == std::string::npos;
}

int run_keyboard_lock_daemon(bool once) {
  const StateFiles files = state_files();
  if (!once) take_over(files);
  Daemon d;
  d.refresh();
  if (!d.any()) return 1;
  d.report(true);
  if (once) return 0;
  Clock::time_point listed_at = Clock::now();
  while (d.pass(listed_at)) {
  }
  remove_own_pid_file(files);
  return 0;
}

namespace {

// The error line's text: not JSON, the quoting the shell has always read.
std::string quoted(std::string_view m) {
  std::string out = "\"";
  // next() moves i past the character it decodes, so the loop has no step of its own.
  for (std::size_t i = 0; i < m.size();) {
    const char32_t cp = base::utf8::next(m, i, base::utf8::Replace::MaximalSubpart);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          base::utf8::append(out, cp);
        }
    }
  }
  return out + "\"";
}

}  // namespace

int cmd_keyboard_lock_daemon(std::span<const std::string> args) {
  // Other arguments are ignored.
  const bool once = std::ranges::find(args, std::string("--once")) != args.end();
  try {
    return run_keyboard_lock_daemon(once);
  } catch (const std::exception& e) {
    base::err("{\"type\":\"error\",\"message\":" + quoted(e.what()) + "}\n");
    return 1;
  }
}

}  // namespace accel::daemons
