// Path and file operations of the theme generators. Failures are one line
// each, "<op> <path>: <reason>", worded as the generators they replace
// printed them; path operations are lexical and know only "/".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/gotheme/string_map.h"
#include "base/file_writer.h"

namespace accel::vscode {

struct ReadError {
  std::string text;
  bool missing = false;  // the open failed because nothing is there
};

std::string clean(std::string_view path);
// The non-empty elements joined with "/", cleaned; "." when all are empty.
std::string join(const std::vector<std::string_view>& elements);
// The cleaned text before the last "/"; "." without one, "/" when it is
// the first character.
std::string dir_of(std::string_view path);

// The directory and its missing parents, mode 0755.
std::expected<void, std::string> mkdir_all(const std::string& path);
// Created 0644 or truncated in place, links followed.
std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);
// Replaced whole through base's writer (a direct write: a unique
// temporary beside it and one rename, in place only where nobody could
// tell), a new file 0644 less the umask; links followed. write_file's
// failures.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view bytes);
// A failure of base's writer as the generators word it: "open <path>: …"
// where the file or its temporary could not be made, else "write <path>: …".
std::string writer_text(const std::string& path, const base::WriteError& e);
std::expected<std::string, ReadError> read_file(const std::string& path);
// One rename call; "rename <from> <to>: <reason>".
std::expected<void, std::string> rename(const std::string& from, const std::string& to);
// The string members of a JSON object file; null gives an empty map.
std::expected<gotheme::StringMap, std::string> read_string_map_json(const std::string& path);

// The system's reason for an error number, in the generators' lower case.
std::string reason(int code);

}  // namespace accel::vscode
