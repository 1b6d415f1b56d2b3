#include "base/abandoned.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

pid_t owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  std::string_view pid = name.substr(0, dash), rest = name.substr(dash + 1);
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(pid) || !digits(rest)) return 0;
  pid_t value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value;
}

}  // namespace base::abandoned
