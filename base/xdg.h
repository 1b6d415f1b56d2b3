// The XDG base directories, found by one rule in both programs: a
// variable that is unset, empty or not an absolute path is ignored, so a
// relative value never sends a file below the working directory.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The default below HOME of a base directory variable (".config" for
// XDG_CONFIG_HOME, ".local/state", ".local/share", ".cache",
// ".local/bin"); empty for XDG_RUNTIME_DIR and any other name.
std::string_view xdg_default(std::string_view name);

// The directory a base directory variable stands for, given its value in
// the caller's environment (nullptr or empty when unset): the value when
// it is an absolute path, else `home` joined with `fallback`, or empty when
// `fallback` is empty (XDG_RUNTIME_DIR: the caller's own fallback applies).
std::string xdg_dir(const char* value, std::string_view home, std::string_view fallback);

// A variable's value as the caller's environment holds it, when it is an
// absolute path; else empty. For XDG_RUNTIME_DIR, and for callers whose
// fallback is their own.
inline std::string xdg_absolute(const char* value) { return xdg_dir(value, {}, {}); }

// The same for `name` read from the process environment, with $HOME as the
// home and xdg_default(name) as the fallback.
std::string xdg_dir(std::string_view name);

}  // namespace base
