/*
 * Builds a set of palette files in a private directory and then moves them to where readers look.
 * A stage is created inside the destination directory, filled by name, published and finally
 * removed. Because both places share a parent, publishing can use rename, which replaces an old
 * file in one step without copying.
 */
#include "accel/publication/stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "accel/publication/internal/fs.h"
#include "base/fault.h"
#include "base/write_all.h"

namespace accel::publication {

namespace {

// The list order is also the publishing order, so theme-meta.json moves last in both lists.
constexpr std::string_view kWithChromium[] = {"palette.json",   "app-palette.json", "terminal.json",
                                              "material_colors.scss", "chromium.theme", "colors.json",
                                              "theme-meta.json"};
constexpr std::string_view kWithout[] = {"palette.json",         "app-palette.json", "terminal.json",
                                         "material_colors.scss", "colors.json",      "theme-meta.json"};

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace

std::span<const std::string_view> publication_list(bool include_chromium) {
  if (include_chromium) return kWithChromium;
  return kWithout;
}

Result<Stage> Stage::create(const std::string& generated) {
  std::string path = join(generated, ".palette-stage-" + std::to_string(::getpid()) + "-" + detail::wall_nanoseconds());
  // mkdir fails if the name already exists, so a stage never adopts another's directory.
  if (::mkdir(path.c_str(), 0700) != 0) return fail_os(errno);
  return Stage(std::move(path));
}

Result<void> Stage::write(std::string_view name, std::string_view bytes) const {
  const std::string p = join(path_, name);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail_os(errno);
  int e = base::write_all(fd, bytes);
  // The descriptor is closed even after a failed write, and the earlier error is the one reported.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return fail_os(e);
  return {};
}

Result<void> Stage::publish(const std::string& generated, bool include_chromium) const {
  const auto list = publication_list(include_chromium);
  // Nothing moves until every file is known to be there and to have a
  // place to go: a half-made set must never reach the readers.
  for (std::string_view name : list) {
    struct stat st{};
    // lstat does not follow links, so a staged symlink is rejected as not being a regular file.
    if (::lstat(join(path_, name).c_str(), &st) != 0) return fail_os(errno);
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
      return fail(ErrorKind::InvalidData, "missing or empty staged palette output");
    }
    struct stat dest{};
    // A missing destination is fine; only an existing directory blocks the move.
    if (::lstat(join(generated, name).c_str(), &dest) == 0 && S_ISDIR(dest.st_mode)) {
      return fail(ErrorKind::InvalidData, "palette destination is a directory");
    }
  }
  for (std::string_view name : list) {
    if (base::fault::point("palette_publish")) return fail_os(EIO);
    if (::rename(join(path_, name).c_str(), join(generated, name).c_str()) != 0) return fail_os(errno);
  }
  return {};
}

// Clearing the path makes a second call do nothing.
void Stage::remove() {
  if (path_.empty()) return;
  detail::remove_tree(path_);
  path_.clear();
}

}  // namespace accel::publication
