// File-system questions shared by the unit files, their wiring and their
// removal, worded as the errors of these services read.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

namespace nexil::session::detail {

// "<op> <path>: <errno text>".
std::string pathError(std::string_view op, const std::string& path, int e);

// The path with every link followed, or the path as given when that fails.
std::string resolved(const std::string& path);
bool sameResolved(const std::string& a, const std::string& b);

std::string parentDir(const std::string& path);
std::string joinPath(const std::string& dir, std::string_view name);

// lstat: an absent path is no error, any other failure is.
struct Examined {
  bool exists = false;
  struct stat info {};
};
std::expected<Examined, std::string> examine(const std::string& path);

std::expected<std::string, std::string> readLink(const std::string& path);
// The bytes of a file; `follow` follows a link at the last step.
struct ReadFailure {
  std::string text;
  bool missing = false;
};
std::expected<std::string, ReadFailure> readBytes(const std::string& path, bool follow);

}  // namespace nexil::session::detail
