#include "base/palette_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fd.h"
#include "base/path.h"

namespace base::palette {

std::vector<std::string> journal_stages(const std::string& generated) {
  std::vector<std::string> found;
  DIR* d = ::opendir(generated.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(kStagePrefix)) continue;
    const std::string stage = join_path(generated, name);
    struct stat st{};
    for (std::string_view mark : {kPublishing, kPublishingChromium}) {
      if (::lstat(join_path(stage, mark).c_str(), &st) == 0) {
        found.emplace_back(name);
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

bool journal_stands(const std::string& generated) { return !journal_stages(generated).empty(); }

bool read_whole_set(const std::string& generated, const std::function<void()>& read) {
  const std::string path = join_path(generated, kLockName);
  // Opened, never made, and no link followed: a reader leaves the
  // directory as it found it, and a FIFO at the name cannot hang it.
  Fd lock(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (lock.fd < 0) {
    if (errno != ENOENT) return false;
  } else {
    struct stat st{};
    if (::fstat(lock.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int held;
    while ((held = ::flock(lock.fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (held != 0) return false;
  }
  if (journal_stands(generated)) return false;
  read();
  // Without a lock file there was nothing to hold: the read counts only
  // when no first publication made one meanwhile (it is never removed).
  struct stat st{};
  if (lock.fd < 0 && (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)) return false;
  return true;
}

}  // namespace base::palette
