#include "base/abandoned.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "base/read_file.h"

namespace base::abandoned {

namespace {

bool olderThan(const struct stat& st, std::chrono::seconds age) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto modified = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  const auto current = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  return current - modified > age;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Fd hold(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Fd(-1);
  }
  return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void sweep(int dir, const std::function<bool(std::string_view name)>& ours, std::chrono::seconds age) {
  // The names first: removing while listing may skip or repeat entries.
  std::vector<std::string> names;
  {
    int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* d = ::fdopendir(listed);
    if (!d) {
      ::close(listed);
      return;
    }
    while (struct dirent* ent = ::readdir(d)) {
      if (ours(ent->d_name)) names.emplace_back(ent->d_name);
    }
    ::closedir(d);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (olderThan(st, age)) ::unlinkat(dir, name.c_str(), 0);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    Fd f(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) continue;
    // Held: its builder still lives.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
    struct stat opened {}, again {};
    if (::fstat(f.fd, &opened) != 0 || !sameFile(opened, st) || !olderThan(opened, age)) continue;
    // Removed only while the name is still the file locked here.
    if (::fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(again, opened)) continue;
    ::unlinkat(dir, name.c_str(), 0);
  }
}

namespace {

bool all_digits(std::string_view d) { return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos; }

// "<pid>" and "<digits>" of "<prefix><pid>-<digits>", both all digits.
bool split(std::string_view name, std::string_view prefix, std::string_view& pid, std::string_view& rest) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return false;
  pid = name.substr(0, dash);
  rest = name.substr(dash + 1);
  return all_digits(pid) && all_digits(rest);
}

std::int64_t clock_ns(clockid_t id) {
  struct timespec t {};
  ::clock_gettime(id, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::int64_t now_ns() { return clock_ns(CLOCK_REALTIME); }

pid_t owner(std::string_view name, std::string_view prefix) {
  std::string_view pid, rest;
  if (!split(name, prefix, pid, rest)) return 0;
  pid_t value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value;
}

std::optional<std::int64_t> made_at(std::string_view name, std::string_view prefix) {
  std::string_view pid, rest;
  if (!split(name, prefix, pid, rest)) return std::nullopt;
  std::int64_t ns = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ns);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return ns;
}

bool started_by(pid_t pid, std::int64_t made_ns) {
  if (pid <= 0) return false;
  ReadOptions o;
  o.max_bytes = 4096;
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat", o);
  if (!text) {
    struct stat mounted {};
    // /proc is there and the process is not.
    if (text.error().code == ENOENT && ::stat("/proc/self/stat", &mounted) == 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
  }
  // After the command name (which may hold anything, ")" included): the
  // state, then the start time is the twentieth field, in clock ticks
  // since boot.
  const std::size_t paren = text->rfind(')');
  if (paren == std::string::npos) return false;
  std::string_view fields = std::string_view(*text).substr(paren + 1);
  std::vector<std::string_view> f;
  while (!fields.empty() && f.size() < 20) {
    const std::size_t start = fields.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    fields.remove_prefix(start);
    const std::size_t end = std::min(fields.find(' '), fields.size());
    f.push_back(fields.substr(0, end));
    fields.remove_prefix(end);
  }
  if (f.size() < 20) return false;
  if (f[0] == "Z" || f[0] == "X" || f[0] == "x") return false;
  std::uint64_t ticks = 0;
  auto [end, ec] = std::from_chars(f[19].data(), f[19].data() + f[19].size(), ticks);
  if (ec != std::errc() || end != f[19].data() + f[19].size()) return false;
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return true;
  // The kernel counts the start on the boot clock; the wall clock of the
  // boot is the difference of the two clocks now. The ticks round down, so
  // the start found is never later than the real one and a process that
  // made the leftover always counts as its writer.
  const std::int64_t boot_wall = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_BOOTTIME);
  const auto since_boot = static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(hz)) * 1'000'000'000 +
                          static_cast<std::int64_t>(ticks % static_cast<std::uint64_t>(hz)) * 1'000'000'000 / hz;
  return boot_wall + since_boot <= made_ns;
}

bool writer_gone(std::string_view name, std::string_view prefix) {
  const pid_t pid = owner(name, prefix);
  const auto made = made_at(name, prefix);
  if (pid <= 0 || !made) return false;
  return !started_by(pid, *made);
}

}  // namespace base::abandoned
