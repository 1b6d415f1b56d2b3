#include "nexil/hub/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

namespace {

Error systemError(std::string_view op, const std::string& path, int code) {
  return Error{std::string(op) + " " + path + ": " + base::proc::ErrnoText(code), 1};
}

Result<> makeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", dir, ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(systemError("stat", dir, errno));
  if (auto r = makeDirs(base::dir_name(dir)); !r) return r;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(systemError("mkdir", dir, errno));
  return {};
}

// Settles a change an earlier process left half done. This build cannot
// replay a journal yet, so a journal that is there stops every holder
// before it reads the registry, and stays for a nexil that can.
Result<> settleJournal(const Env& env) {
  if (exists(base::join_path(env.State, "pending.json"))) {
    return std::unexpected(fail(6,
                                "Hub pending transaction needs recovery, which is not built into this nexil yet; "
                                "preserved for recovery"));
  }
  return {};
}

}  // namespace

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock::~Lock() { release(); }

void Lock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<Lock> Env::lock() const {
  if (auto r = makeDirs(State); !r) return std::unexpected(r.error());
  const std::string path = base::join_path(State, ".lock");
  // Without blocking on the open: a FIFO planted at the name must fail here
  // rather than hang every hub command.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  Lock held(fd);
  // Every hub process waits its turn here for as long as it takes: the
  // holder is another nexil in the middle of a hub change.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(systemError("flock", path, errno));
  }
  if (auto records = loadRecords(); !records) return std::unexpected(records.error());
  if (auto r = settleJournal(*this); !r) return std::unexpected(r.error());
  return held;
}

}  // namespace nexil::hub
