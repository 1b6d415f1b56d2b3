#include "accel/session/daemons/hot_reload.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>

#include "accel/session/daemons/reach.h"
#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::daemons {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kOtherDebounce{350};
constexpr milliseconds kReachableDebounce{1200};
constexpr milliseconds kIdleWait{2500};
constexpr milliseconds kAfterReload{2500};
// The shell's IPC answers at once; one that does not is not waited for
// beyond this.
constexpr milliseconds kReloadLimit{30000};
constexpr std::size_t kMaxSource = 64u << 20;

const std::vector<std::string> kSkip = {".git", "node_modules", "prebuilt", "native"};

std::string canonical_or_same(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), std::free);
  return r ? std::string(r.get()) : p;
}

bool relevant(std::string_view name) {
  return name.ends_with(".qml") || name.ends_with(".js") || name == "qmldir";
}

bool alive(std::int32_t pid) { return ::kill(pid, 0) == 0; }

milliseconds left_until(Clock::time_point at) {
  const auto left = std::chrono::duration_cast<milliseconds>(at - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

std::optional<std::int32_t> parse_pid(const std::string& s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::optional<std::uint64_t> file_digest(const std::string& path) {
  base::ReadOptions read;
  read.regular_only = true;
  read.follow_link = true;
  read.max_bytes = kMaxSource;
  auto bytes = base::read_file(path, read);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::hash<std::string>{}(*bytes);
}

void reload_shell(const std::string& root) {
  if (auto qs = base::proc::LookPath("qs", base::proc::PathVar())) {
    base::proc::Spec spec;
    spec.path = *qs;
    spec.argv = {"qs", "-p", base::utf8::lossy(root, base::utf8::Replace::MaximalSubpart), "ipc", "call", "dev",
                 "reload"};
    spec.in = base::proc::Input::Inherit;
    spec.out = base::proc::Output::Discard;
    spec.err = base::proc::Output::Discard;
    spec.timeout = kReloadLimit;
    (void)base::proc::Run(spec);
  }
  std::this_thread::sleep_for(kAfterReload);
}

std::optional<std::string> run_dev_hot_reload(const std::string& root_arg, std::int32_t pid) {
  const std::string root = canonical_or_same(root_arg);
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return "inotify_init1 failed";
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  WatchTable watches;
  add_tree(fd, base::join_path(root, "modules"), watches, kSkip);
  add_tree(fd, base::join_path(root, "services"), watches, kSkip);
  PathSet reachable = scanner_reach(root);
  std::unordered_map<std::string, std::uint64_t> digests;
  for (const std::string& p : reachable) {
    if (auto d = file_digest(p)) digests[p] = *d;
  }
  if (!alive(pid)) return std::nullopt;

  std::optional<Clock::time_point> reachable_mark, other_mark;
  std::vector<char> buf(65536);
  while (true) {
    milliseconds wait = kIdleWait;
    if (other_mark) {
      wait = left_until(*other_mark + kOtherDebounce);
    } else if (reachable_mark) {
      wait = left_until(*reachable_mark + kReachableDebounce);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno != EINTR) break;
      if (!alive(pid)) break;
      continue;
    }
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      for (std::size_t at = 0; n > 0 && static_cast<std::size_t>(n) - at >= 16;) {
        inotify_event ev{};
        std::memcpy(&ev, buf.data() + at, 16);
        const std::size_t name_at = at + 16;
        const std::size_t end = std::min(name_at + ev.len, static_cast<std::size_t>(n));
        std::string_view name(buf.data() + name_at, end - name_at);
        name = name.substr(0, name.find('\0'));
        at = name_at + ev.len;
        auto dir = watches.find(ev.wd);
        if (dir == watches.end()) continue;
        const std::string path = base::join_path(dir->second, base::utf8::lossy(name, base::utf8::Replace::MaximalSubpart));
        if ((ev.mask & IN_ISDIR) != 0) {
          if ((ev.mask & IN_CREATE) != 0) add_tree(fd, path, watches, kSkip);
          continue;
        }
        if (!relevant(name)) continue;
        const auto digest = file_digest(path);
        if (!digest) continue;
        auto known = digests.find(path);
        if (known != digests.end() && known->second == *digest) continue;
        digests[path] = *digest;
        if (reachable.contains(path)) {
          if (!reachable_mark) reachable_mark = Clock::now();
        } else {
          other_mark = Clock::now();
        }
      }
    }
    const auto now = Clock::now();
    const bool due = other_mark ? now - *other_mark >= kOtherDebounce
                                : reachable_mark && now - *reachable_mark >= kReachableDebounce;
    if (due) {
      reload_shell(root);
      reachable = scanner_reach(root);
      other_mark.reset();
      reachable_mark.reset();
    }
    if (!alive(pid)) break;
  }
  return std::nullopt;
}

int cmd_dev_hot_reload(std::span<const std::string> args) {
  const std::optional<std::int32_t> pid = args.size() >= 2 ? parse_pid(args[1]) : std::nullopt;
  if (!pid) {
    base::err("usage: nexil-accel dev-hot-reload <shell_root> <shell_pid>\n");
    return 1;
  }
  if (auto error = run_dev_hot_reload(args[0], *pid)) {
    base::err("nexil-accel dev-hot-reload: " + *error + "\n");
    return 1;
  }
  return 0;
}

}  // namespace accel::daemons
