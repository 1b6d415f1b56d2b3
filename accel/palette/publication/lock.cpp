/*
 * Takes the palette lock of a generation directory, either by opening and waiting for the lock
 * file or by adopting a descriptor named in the environment. Both ways give a LockHandle, which
 * records whether it owns the descriptor.
 */
#include "accel/palette/publication/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "accel/palette/publication/internal/fs.h"
#include "base/path.h"
#include "base/utf8.h"

namespace accel::publication {

// An adopted descriptor is forgotten but left open. Setting fd_ to -1 makes a second call do
// nothing.
void LockHandle::release() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<LockHandle> lock(const std::string& generated) {
  if (int e = detail::make_dirs(generated); e != 0) return fail_os(e);
  const std::string path = detail::lock_path(generated);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_os(errno);
  LockHandle handle(fd, true);
  if (auto held = detail::flock_within(fd, path, std::chrono::seconds(30)); !held) {
    return std::unexpected(held.error());
  }
  return handle;
}

namespace detail {

std::string lock_path(const std::string& generated) { return base::join_path(generated, kLockFileName); }

std::optional<int> parse_fd(std::string_view value) {
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Checking after each digit keeps v far from overflow however long the text is. The bound is
    // 2147483648 so that -2147483648 still parses; the same number without a minus is refused
    // below.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return std::nullopt;
  return static_cast<int>(v);
}

Result<LockHandle> adopt(std::string_view value, const std::string& generated) {
  auto fd = parse_fd(value);
  if (!fd) return fail(ErrorKind::InvalidData, "invalid inherited palette lock fd");
  struct stat held{}, file{};
  const std::string proc = "/proc/self/fd/" + std::to_string(*fd);
  // Stat through /proc follows the entry to the open file itself. A closed or negative number has
  // no entry and fails here.
  if (::stat(proc.c_str(), &held) != 0) return fail_os(errno);
  // Nothing is created on this path: a parent that hands over its lock
  // has made both already.
  if (::stat(lock_path(generated).c_str(), &file) != 0) return fail_os(errno);
  // Device and inode together identify a file, so a descriptor for another generation's lock is
  // turned down.
  if (held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
    return fail(ErrorKind::InvalidData, "inherited palette lock is not the generation lock");
  }
  // The parent's open file description already holds it, so this succeeds
  // at once; anyone else's lock is an error, not a wait.
  if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) return fail_os(errno);
  return LockHandle(*fd, false);
}

}  // namespace detail

// No value means there was nothing to adopt; an error inside the value means a descriptor was
// named but could not be used.
std::optional<Result<LockHandle>> adopt_inherited(const std::string& generated) {
  const char* v = std::getenv("NEXIL_PALETTE_LOCK_FD");
  if (!v || !base::utf8::valid(v)) return std::nullopt;
  return detail::adopt(v, generated);
}

}  // namespace accel::publication
