/*
 * Splits off parent directories and creates missing ones from the top down, calling itself on the
 * parent before making the path.
 */
#include "nexil/payload/internal/dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace nexil::payload::internal {

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::expected<void, Error> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", path, ENOTDIR));
  }
  std::string parent = parentOf(path);
  // "/" and "." are their own parents, which ends the recursion there.
  if (parent != path) {
    if (auto made = mkdirAll(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the lstat below may overwrite errno, and the mkdir failure is what gets
    // reported.
    int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", path, e));
  }
  return {};
}

}  // namespace nexil::payload::internal
