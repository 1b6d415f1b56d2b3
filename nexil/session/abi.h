// Whether the shell runtime was built for the Qt the system has now: it
// uses Qt internals and can crash after a Qt upgrade until it is rebuilt.
// A passed check is remembered under the modification times of the runtime
// and of the Qt core library, so an unchanged system costs two file
// examinations and one small read. Nothing here stops a launch.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/writer.h"

namespace nexil::session {

// Warns on `out`, with the fix, when the runtime at `runtime` and the
// system's Qt disagree; the stamp lives in `<cacheDir>/nexil/abi-check`.
void CheckABI(const std::string& runtime, const std::string& cacheDir, base::proc::Writer& out);

// A runtime in ~/.local/bin or /usr/local/bin, found first on the search
// path, of another version than the system's package: its resolved path.
std::string staleLocalQs();

// Printable strings of a binary (runs of tab or 0x20-0x7E, at least 4
// bytes), in file order, until `fn` answers true.
void eachString(const std::string& path, const std::function<bool(std::string_view)>& fn);
std::string firstString(const std::string& path, const std::string& pattern);
std::string firstMatch(const std::string& path, const std::string& pattern);

// Modification time in Unix seconds through `examine` (stat or lstat); 0
// when the file cannot be examined.
std::int64_t mtime(int (*examine)(const char*, struct stat*), const std::string& path);

}  // namespace nexil::session
