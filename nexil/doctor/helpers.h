// The small file, process and JSON helpers the installation checks share.
// Each path test answers false on any error: a missing entry, no
// permission, or a dangling link where links are followed.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/doctor/error.h"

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
// The entry itself is there, whatever it is (a dangling link too).
bool exists(const std::string& path);
// Links followed.
bool isSocket(const std::string& path);
// Links followed: exists with a size above zero.
bool nonEmpty(const std::string& path);

// Empty for an empty path; else the absolute path with every link
// resolved, or the path unchanged when it cannot be resolved.
std::string realpath(const std::string& path);
// The absolute path with every link resolved; empty when it cannot be.
std::string readlinkF(const std::string& path);
// Both files readable and equal byte for byte.
bool sameContent(const std::string& a, const std::string& b);

// Makes the directory and its missing parents, 0755 less the umask; one
// already there (or made meanwhile) is as good, anything else in the way
// fails with "mkdir <path>: not a directory".
std::expected<void, Error> makeDirs(const std::string& dir);

// The program as the search of PATH finds it (a name with a slash is
// tested as it is); empty when it is not found, with the reason in
// `error` when one is asked for.
std::string lookPath(std::string_view name, std::string* error = nullptr);

// The system's temporary directory, as the TMPDIR convention has it.
std::string tempRoot();

// The file's JSON object (or null for a file holding null) with every
// number a double; false when the file cannot be read or holds anything
// else, or a number no double holds.
bool readJSON(const std::string& path, nlohmann::json& target);

// The lines of a text: split at line feeds, a carriage return before one
// (or at the very end) dropped, no empty line after a final line feed. A
// line that does not fit in 1 MiB with its end stops the scan: only the
// lines before it are returned.
std::vector<std::string> lines(std::string_view text);

// What a child printed and how it ended: 124 when its limit passed,
// whatever it did; else its exit status (0 to 255); -1 when a signal ended
// it; 127 when it could not be started.
struct RunResult {
  std::string out;
  int code = 0;
};

// Runs `program` (searched on PATH without a slash) with standard input
// from the null device and standard output and error captured together
// in the order written. `extra` NAME=value entries override the process
// environment. At the limit the child's whole process group is killed and
// reading stops, even while something it started still holds the pipe.
RunResult runEnv(std::chrono::milliseconds limit, const std::vector<std::string>& extra, const std::string& program,
                 const std::vector<std::string>& args = {});
// As runEnv with the process environment, keeping only standard output;
// standard error is captured apart and dropped. Inside this namespace the
// C library's stream needs its full name, ::stdout.
RunResult stdout(std::chrono::milliseconds limit, const std::string& program,
                 const std::vector<std::string>& args = {});

// The double in its shortest decimal form that reads back, never with an
// exponent.
std::string shortestDecimal(double value);

}  // namespace nexil::doctor
