#include "nexil/hub/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/internal/files.h"

namespace nexil::hub {

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock::~Lock() { release(); }

void Lock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<Lock> Env::lock() const {
  if (auto r = detail::makeDirs(State); !r) return std::unexpected(r.error());
  const std::string path = base::join_path(State, ".lock");
  // Without blocking on the open: a FIFO planted at the name must fail here
  // rather than hang every hub command.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(detail::osError("open", path, errno));
  Lock held(fd);
  // Every hub process waits its turn here for as long as it takes: the
  // holder is another nexil in the middle of a hub change.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(detail::osError("flock", path, errno));
  }
  if (auto records = loadRecords(); !records) return std::unexpected(records.error());
  settledRemovals.clear();
  if (auto r = recoverTransaction(); !r) return std::unexpected(r.error());
  sweepPrivate();
  settleShellFiles();
  return held;
}

}  // namespace nexil::hub
