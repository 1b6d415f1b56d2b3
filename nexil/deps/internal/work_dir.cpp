#include "nexil/deps/internal/work_dir.h"

#include <sys/stat.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/proc.h"

namespace nexil::deps::internal {

namespace fs = std::filesystem;

std::expected<WorkDir, std::string> WorkDir::Make(std::string_view stem) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/" + std::string(stem) + "XXXXXX";
  std::string path = pattern;
  // mkdtemp fills in the name even when it fails: the pattern is reported.
  if (::mkdtemp(path.data()) == nullptr) {
    return std::unexpected("mkdir " + pattern + ": " + base::proc::ErrnoText(errno));
  }
  return WorkDir(std::move(path));
}

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  std::error_code ec;
  if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A directory without write permission keeps its entries: open every
  // one up to its owner (links are not followed), then try again.
  ::chmod(path_.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

}  // namespace nexil::deps::internal
