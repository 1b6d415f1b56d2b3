// The small file and JSON helpers the installation checks share. Each path
// test answers false on any error: a missing entry, no permission, or a
// dangling link where links are followed.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nexil::doctor {

// `name` under `dir`, a slash between them; `name` alone when `dir` is
// empty.
std::string joinPath(std::string_view dir, std::string_view name);

// Links followed.
bool isFile(const std::string& path);
bool isDir(const std::string& path);
// Links followed: not a directory, and executable for the real user.
bool isExec(const std::string& path);
// The entry itself is a symbolic link (a dangling one too).
bool isSymlink(const std::string& path);

// Empty for an empty path; else the absolute path with every link
// resolved, or the path unchanged when it cannot be resolved.
std::string realpath(const std::string& path);

// The file's JSON object (or null for a file holding null) with every
// number a double; false when the file cannot be read or holds anything
// else, or a number no double holds.
bool readJSON(const std::string& path, nlohmann::json& target);

// The double in its shortest decimal form that reads back, never with an
// exponent.
std::string shortestDecimal(double value);

}  // namespace nexil::doctor
