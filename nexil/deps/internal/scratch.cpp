/*
 * Creates a uniquely named temporary directory and removes it when its owner is destroyed.
 */
#include "nexil/deps/internal/scratch.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/proc.h"

namespace nexil::deps::internal {

std::expected<Scratch, std::string> Scratch::make(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("mkdir " + pattern + ": " + base::proc::ErrnoText(errno));
  return Scratch(std::move(pattern));
}

Scratch::~Scratch() {
  // An empty path marks a moved-from object, whose directory now belongs to another.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace nexil::deps::internal
