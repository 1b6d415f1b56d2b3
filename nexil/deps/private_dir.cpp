/*
 * Creates a uniquely named directory and ties it to one PrivateDir; an empty path_ means that
 * nothing is owned.
 */
#include "nexil/deps/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/path.h"
#include "base/proc.h"

namespace nexil::deps {

std::string systemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::expected<PrivateDir, std::string> PrivateDir::Make(std::string_view prefix) {
  std::string pattern = base::join_path(systemTempDir(), std::string(prefix) + "XXXXXX");
  // mkdtemp makes it 0700 whatever the umask.
  std::string path = pattern;
  // mkdtemp fills in the X's in place, so pattern stays intact for the error message.
  if (::mkdtemp(path.data()) == nullptr)
    return std::unexpected("mkdir " + pattern + ": " + base::proc::ErrnoText(errno));
  return PrivateDir(std::move(path));
}

// Cleared explicitly, since a moved-from string need not be empty and its destructor would then
// remove the new owner's directory.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  // Links inside are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string PrivateDir::file(std::string_view name) const { return base::join_path(path_, name); }

}  // namespace nexil::deps
