#include "accel/session/apps/scan_steps.h"

#include <sys/stat.h>

#include "base/path.h"

namespace accel::apps::detail {

namespace {

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_desktop_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "desktop";
}

}  // namespace

ListingCursor::ListingCursor(std::string d, Keep k) : dir(std::move(d)), keep(k) {}

// The directory is opened at the first step, so a sequence made and never
// walked lists nothing.
bool ListingCursor::next() {
  if (!opened) {
    opened = true;
    handle.reset(::opendir(dir.c_str()));
  }
  while (handle) {
    const dirent* e = ::readdir(handle.get());
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    path = base::join_path(dir, name);
    if (keep == Keep::Folders ? is_folder(path) : has_desktop_extension(name)) return true;
  }
  handle.reset();
  return false;
}

}  // namespace accel::apps::detail
