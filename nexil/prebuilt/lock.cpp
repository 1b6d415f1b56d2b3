#include "nexil/prebuilt/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>

namespace nexil::prebuilt {

namespace {
constexpr std::chrono::milliseconds kLockPoll{20};
const char* const kNotRegular = "not a regular runtime add-on lock";
}  // namespace

std::expected<payload::File, Error> namedLock(const Context& ctx, const payload::Root& root, std::string_view name) {
  auto f = root.open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600);
  if (!f) {
    // A directory cannot be opened for writing at all; it is still a lock
    // file that is not regular, and says so like the others.
    if (f.error().code == EISDIR) return std::unexpected(Error(kNotRegular));
    return std::unexpected(f.error());
  }
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Error(kNotRegular));
  for (;;) {
    if (::flock(f->fd(), LOCK_EX | LOCK_NB) == 0) return std::move(*f);
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK && e != EAGAIN) return std::unexpected(systemError("flock", name, e));
    if (auto waited = ctx.wait(kLockPoll); !waited) return std::unexpected(waited.error());
  }
}

}  // namespace nexil::prebuilt
