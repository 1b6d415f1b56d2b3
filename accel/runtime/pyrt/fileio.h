// Whole-file reads and whole-buffer writes on the system calls, failing
// with the error number: the layer under read_text(), shared by the
// modules that word their own errors.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace accel::pyrt {

// The file's bytes up to its end; the errno when it cannot be opened or read.
std::expected<std::string, int> read_file(const std::string& path);

// Writes all of `text` to `fd`, resuming after short writes and EINTR;
// false with errno set when a write fails.
bool write_all(int fd, std::string_view text);

// Universal newlines as Python reads text: CR LF, then a lone CR, become LF.
std::string universal_newlines(std::string text);

}  // namespace accel::pyrt
