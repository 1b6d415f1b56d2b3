#include "nexil/deps/internal/work_dir.h"

#include "nexil/deps/internal/files.h"

#include <sys/stat.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/proc.h"

namespace nexil::deps::internal {

namespace fs = std::filesystem;

std::string tempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::expected<WorkDir, std::string> WorkDir::Make(std::string_view stem) {
  std::string pattern = tempRoot() + "/" + std::string(stem) + "XXXXXX";
  std::string path = pattern;
  // mkdtemp fills in the name even when it fails: the pattern is reported.
  if (::mkdtemp(path.data()) == nullptr) {
    return std::unexpected(pathError("mkdir", pattern, errno));
  }
  return WorkDir(std::move(path));
}

namespace {

// Gives `dir` and every directory beneath it (links not followed) to its
// owner in full, so that what a build left read-only can be removed.
void openUp(const fs::path& dir) {
  ::chmod(dir.c_str(), 0700);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_symlink(ec) && entry.is_directory(ec)) openUp(entry.path());
  }
}

}  // namespace

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  std::error_code ec;
  if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  openUp(path_);
  fs::remove_all(path_, ec);
}

}  // namespace nexil::deps::internal
