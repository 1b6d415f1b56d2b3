#include "nexil/deps/internal/files.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/proc.h"
#include "base/read_file.h"

namespace nexil::deps::internal {

std::string pathError(std::string_view op, std::string_view path, int code) {
  return fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(code));
}

std::expected<std::string, ReadFailure> readWhole(const std::string& path) {
  // Far above any real catalogue or release file: only a device or a
  // runaway file meets it.
  auto bytes = base::read_file(path, {.follow_link = true, .max_bytes = 64u << 20});
  if (bytes) return std::move(*bytes);
  const base::ReadError& e = bytes.error();
  const int code = e.directory ? EISDIR : e.code;
  const char* op = e.step == base::ReadError::Step::Open ? "open" : "read";
  return std::unexpected(ReadFailure{pathError(op, path, code), code});
}

}  // namespace nexil::deps::internal
