// Whole-file reads for the package's own files, failing with the text a
// user sees ("open <path>: no such file or directory"), and that wording
// for any call on a path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nexil::deps::internal {

// "<op> <path>: <errno text>".
std::string pathError(std::string_view op, std::string_view path, int code);

struct ReadFailure {
  std::string text;
  int code = 0;  // errno; EISDIR for a directory
};

// The file's bytes, a link at the last step followed; EFBIG past 64 MiB.
std::expected<std::string, ReadFailure> readWhole(const std::string& path);

}  // namespace nexil::deps::internal
