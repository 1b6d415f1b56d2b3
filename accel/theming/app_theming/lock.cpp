#include "accel/theming/app_theming/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "accel/palette/publication/internal/fs.h"

namespace accel::app_theming {

ThemeLock::~ThemeLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ThemeLock> lock_for(const std::string& path, unsigned wait_seconds) {
  // Close-on-exec: a module or reload command started while the lock is
  // held must not keep it after this process lets go.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A directory cannot be opened for writing at all; it is as unusable
    // a lock as a FIFO that can.
    if (errno == EISDIR) return fail(ErrorKind::Other, "nonregular theme lock");
    return fail_os(errno);
  }
  ThemeLock handle(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail_os(errno);
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Other, "nonregular theme lock");
  if (auto r = publication::detail::flock_within(fd, path, std::chrono::seconds(wait_seconds)); !r)
    return std::unexpected(r.error());
  return handle;
}

}  // namespace accel::app_theming
