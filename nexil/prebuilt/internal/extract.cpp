#include "nexil/prebuilt/internal/extract.h"

#include <sys/stat.h>

#include <cerrno>

namespace nexil::prebuilt::detail {

Error archiveError(struct archive* a, const std::optional<Error>& feedErr) {
  if (feedErr) return *feedErr;
  const char* text = archive_error_string(a);
  return Error(text != nullptr ? text : "archive read failed", archive_errno(a));
}

std::string parentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::expected<void, Error> makeDirs(const payload::Root& dest, const std::string& path) {
  if (path.empty()) return {};
  for (size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    std::string prefix = path.substr(0, end);
    auto r = dest.mkdir(prefix, 0755);
    if (r) continue;
    if (r.error().code != EEXIST) return std::unexpected(Error(r.error()));
    auto st = dest.lstat(prefix);
    if (!st) return std::unexpected(Error(st.error()));
    if (!S_ISDIR(st->st_mode)) return std::unexpected(systemError("mkdir", prefix, ENOTDIR));
  }
  return {};
}

}  // namespace nexil::prebuilt::detail
