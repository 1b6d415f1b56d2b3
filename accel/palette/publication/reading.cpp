#include "accel/palette/publication/reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "accel/palette/publication/internal/fs.h"
#include "accel/palette/publication/stage.h"
#include "base/clock.h"
#include "base/lock_in.h"
#include "base/path.h"

namespace accel::publication {

namespace {
constexpr std::chrono::milliseconds kRenamesPoll{20};
}  // namespace

Result<LockHandle> lock_for_reading(const std::string& generated, std::chrono::milliseconds wait) {
  if (auto inherited = adopt_inherited(generated)) return std::move(*inherited);
  const std::string path = detail::lock_path(generated);
  // Non-blocking and no link followed: a FIFO or a link put at the name
  // must neither hang the reader nor lend it someone else's file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EISDIR) return fail(ErrorKind::InvalidData, path + ": not a regular file");
    return std::unexpected(jsonvalue::os_error_at(path, errno));
  }
  LockHandle handle(fd, true);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(jsonvalue::os_error_at(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidData, path + ": not a regular file");
  if (auto held = detail::flock_within(fd, path, wait); !held) {
    if (held.error().kind == ErrorKind::Os) return std::unexpected(jsonvalue::os_error_at(path, held.error().code));
    return std::unexpected(held.error());
  }
  return handle;
}

Result<void> finish_before_reading(const std::string& generated, std::chrono::milliseconds wait) {
  struct stat st{};
  if (::stat(generated.c_str(), &st) != 0 && errno == ENOENT) return {};
  // A parent that holds the lock hands it over: no wait either way.
  if (auto inherited = adopt_inherited(generated)) {
    if (!*inherited) return std::unexpected(inherited->error());
    return finish_abandoned(generated);
  }
  const auto deadline = base::clock::monotonic() + wait;
  for (;;) {
    const Journals standing = journals(generated);
    if (!standing.dead.empty()) {
      const auto left = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                                   deadline - base::clock::monotonic()));
      auto held = lock_for_reading(generated, left);
      if (!held) return std::unexpected(held.error());
      return finish_abandoned(generated);
    }
    if (standing.live.empty()) return {};
    // A live publication between its renames: the set is whole again once
    // they end, or its journal is a dead one's to finish once it has gone.
    if (base::clock::monotonic() >= deadline) {
      return fail(ErrorKind::TimedOut,
                  base::lock_wait_ran_out(base::join_path(generated, standing.live.front()), wait,
                                          "a palette publication between its renames"));
    }
    base::clock::sleep_for(kRenamesPoll);
  }
}

Result<void> finish_before_reading(const std::string& generated, std::span<const std::string> inputs,
                                   std::chrono::milliseconds wait) {
  const auto dir = std::filesystem::path(generated).lexically_normal() / "";
  for (const std::string& input : inputs) {
    if ((std::filesystem::path(input).lexically_normal().parent_path() / "") == dir)
      return finish_before_reading(generated, wait);
  }
  return {};
}

}  // namespace accel::publication
