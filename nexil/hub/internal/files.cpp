/*
 * Words file-system failures as errors of code 1 and makes missing directory chains, with osError
 * giving the text for both jobs.
 */
#include "nexil/hub/internal/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/path.h"
#include "base/proc.h"

namespace nexil::hub::detail {

Error osError(std::string_view op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + base::proc::ErrnoText(err), 1};
}

Error readFailure(const std::string& path, const base::ReadError& e) {
  switch (e.step) {
    case base::ReadError::Step::Open:
      return osError("open", path, e.code);
    case base::ReadError::Step::NotRegular:
      // A directory gets the system's own text; other non-regular files are worded here.
      if (e.directory) return osError("read", path, EISDIR);
      return Error{"read " + path + ": not a regular file", 1};
    case base::ReadError::Step::TooLarge:
      return osError("read", path, EFBIG);
    default:
      return osError("read", path, e.code);
  }
}

Result<> makeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", dir, ENOTDIR));
  }
  // Only a missing entry goes on to be made.
  if (errno != ENOENT) return std::unexpected(osError("stat", dir, errno));
  // mkdir makes one level, so parents come first: with only /a present, /a/b/c makes /a/b, then
  // itself.
  const std::string parent = base::dir_name(dir);
  if (parent != dir) {
    if (auto r = makeDirs(parent); !r) return r;
  }
  // Another process may have made the directory since the stat, hence EEXIST is passed over.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(osError("mkdir", dir, errno));
  return {};
}

}  // namespace nexil::hub::detail
