// The text of a path as Python's pathlib prints it, for every path a
// niri-config document names.
#pragma once

#include <string>
#include <string_view>

namespace accel::niriconfig {

// str(PurePosixPath(path)): repeated and trailing slashes and "." parts
// dropped, ".." kept, exactly two leading slashes kept, "" gives ".".
// Bytes that are not UTF-8 become U+FFFD.
std::string pathlib(std::string_view path);
// The same normal form kept as bytes, for paths that are opened rather
// than printed.
std::string pathlib_bytes(std::string_view path);

}  // namespace accel::niriconfig
