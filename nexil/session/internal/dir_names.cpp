/*
 * Collects the names with readdir and sorts them afterwards, because the file system returns them
 * in no fixed order.
 */
#include "nexil/session/internal/dir_names.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace nexil::session::detail {

std::expected<std::vector<std::string>, int> listNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; just errno tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved first, because closedir may overwrite errno.
  int failed = errno;
  ::closedir(d);
  if (failed != 0) return std::unexpected(failed);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nexil::session::detail
