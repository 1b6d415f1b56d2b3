/*
 * Makes and removes directory trees, reads settings files under a size cap and waits for file
 * locks with a limit. make_dirs climbs to the nearest existing ancestor and creates on the way
 * back; remove_tree descends through directory descriptors, so names are resolved inside the
 * opened directory rather than from the root.
 */
#include "accel/palette/publication/internal/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/lock_in.h"

namespace accel::publication::detail {

int make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // The climb ends at a bare name or at a parent that is the root: "/a/b" recurses into "/a",
  // which has no further parent to make.
  if (auto slash = trimmed.rfind('/'); slash != std::string::npos && slash > 0) {
    if (int e = make_dirs(trimmed.substr(0, slash), mode); e != 0) return e;
  }
  if (::mkdir(trimmed.c_str(), mode) == 0) return 0;
  int e = errno;
  // Someone else made it in the meantime.
  if (e == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return e;
}

namespace {

// Takes over dirfd: closedir closes it, or close does when no stream could be opened.
void remove_inside(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // This removes files and links, but fails on a directory, which is then opened and emptied
    // before its own removal.
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) continue;
    int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      remove_inside(sub);
      ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
    }
  }
  ::closedir(d);
}

}  // namespace

void remove_tree(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_inside(fd);
  ::rmdir(path.c_str());
}

std::expected<std::string, base::ReadError> read_settings(const std::string& path) {
  return base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kSettingsCap});
}

Result<void> flock_within(int fd, const std::string& path, std::chrono::milliseconds limit) {
  const int e = base::lock_within(fd, limit);
  if (e == 0) return {};
  if (e == ETIMEDOUT) return fail(ErrorKind::TimedOut, base::lock_wait_ran_out(path, limit));
  return fail_os(e);
}

}  // namespace accel::publication::detail
