// Whole-file reads for the package's own files, failing with the text a
// user sees ("open <path>: no such file or directory").
#pragma once

#include <expected>
#include <string>

namespace nexil::deps::internal {

struct ReadFailure {
  std::string text;
  int code = 0;  // errno; EISDIR for a directory
};

// The file's bytes, a link at the last step followed; EFBIG past 64 MiB.
std::expected<std::string, ReadFailure> readWhole(const std::string& path);

}  // namespace nexil::deps::internal
