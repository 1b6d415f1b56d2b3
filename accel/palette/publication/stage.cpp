#include "accel/palette/publication/stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "accel/palette/publication/internal/fs.h"
#include "base/abandoned.h"
#include "base/fault.h"
#include "base/write_all.h"

namespace accel::publication {

namespace {

constexpr std::string_view kWithChromium[] = {"palette.json",   "app-palette.json", "terminal.json",
                                              "material_colors.scss", "chromium.theme", "colors.json",
                                              "theme-meta.json"};
constexpr std::string_view kWithout[] = {"palette.json",         "app-palette.json", "terminal.json",
                                         "material_colors.scss", "colors.json",      "theme-meta.json"};

constexpr std::string_view kStagePrefix = ".palette-stage-";

// Made in a stage right before its first rename: from then on its files
// are complete and some may already be in place. The name says which list
// the renames follow.
constexpr std::string_view kPublishing = ".publishing";
constexpr std::string_view kPublishingChromium = ".publishing-chromium";

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The renames a dead publication had not made yet, in its order; the
// first that fails ends them.
void finish_renames(const std::string& stage, const std::string& generated, bool include_chromium) {
  for (std::string_view name : publication_list(include_chromium)) {
    const std::string from = join(stage, name);
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0) continue;  // moved before the owner died
    if (!S_ISREG(st.st_mode)) return;
    if (::rename(from.c_str(), join(generated, name).c_str()) != 0) return;
  }
}

}  // namespace

void finish_abandoned(const std::string& generated) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(generated.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with(kStagePrefix)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  const pid_t self = ::getpid();
  for (const std::string& name : names) {
    const pid_t owner = base::abandoned::owner(name, kStagePrefix);
    if (owner <= 0 || owner == self || !gone(owner)) continue;
    const std::string stage = join(generated, name);
    struct stat st{};
    if (::lstat(stage.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const bool chromium = exists(join(stage, kPublishingChromium));
    if (chromium || exists(join(stage, kPublishing))) finish_renames(stage, generated, chromium);
    detail::remove_tree(stage);
  }
}

std::span<const std::string_view> publication_list(bool include_chromium) {
  if (include_chromium) return kWithChromium;
  return kWithout;
}

Result<Stage> Stage::create(const std::string& generated) {
  finish_abandoned(generated);
  std::string path = join(generated, std::string(kStagePrefix) + std::to_string(::getpid()) + "-" + detail::wall_nanoseconds());
  if (::mkdir(path.c_str(), 0700) != 0) return fail_os(errno);
  return Stage(std::move(path));
}

Result<void> Stage::write(std::string_view name, std::string_view bytes) const {
  const std::string p = join(path_, name);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail_os(errno);
  int e = base::write_all(fd, bytes);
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
    if (::lstat(join(path_, name).c_str(), &st) != 0) return fail_os(errno);
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
      return fail(ErrorKind::InvalidData, "missing or empty staged palette output");
    }
    struct stat dest{};
    if (::lstat(join(generated, name).c_str(), &dest) == 0 && S_ISDIR(dest.st_mode)) {
      return fail(ErrorKind::InvalidData, "palette destination is a directory");
    }
  }
  // The journal entry: from here on a death of this process leaves a
  // stage that the next publication finishes.
  const std::string mark = join(path_, include_chromium ? kPublishingChromium : kPublishing);
  int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail_os(errno);
  ::close(fd);
  for (std::string_view name : list) {
    base::fault::stop("palette_rename");
    if (base::fault::point("palette_publish")) return fail_os(EIO);
    if (::rename(join(path_, name).c_str(), join(generated, name).c_str()) != 0) return fail_os(errno);
  }
  ::unlink(mark.c_str());
  return {};
}

void Stage::remove() {
  if (path_.empty()) return;
  detail::remove_tree(path_);
  path_.clear();
}

}  // namespace accel::publication
