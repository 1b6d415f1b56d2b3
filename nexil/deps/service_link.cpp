/*
 * Compares source and link by device and inode, and asks the privileged runner for a link only
 * when the link's own name is free.
 */
#include "nexil/deps/service_link.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "nexil/deps/internal/files.h"

namespace nexil::deps {

std::expected<void, std::string> serviceLink(const std::string &source,
                                             const std::string &link,
                                             const Privileged &privileged) {
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0)
    return std::unexpected(internal::pathError("stat", source, errno));
  struct stat at {};
  // stat follows links, so a chain of links to the source counts as enabled too.
  if (::stat(link.c_str(), &at) == 0 && at.st_dev == src.st_dev &&
      at.st_ino == src.st_ino)
    return {};
  // lstat sees a dangling link that stat reports as absent.
  if (::lstat(link.c_str(), &at) != 0 && errno == ENOENT)
    return privileged({"ln", "-sT", source, link});
  return std::unexpected(fmt::format("preserving existing {}", link));
}

} // namespace nexil::deps
