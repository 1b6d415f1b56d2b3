// Path texts taken apart without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The last element of a slash-separated path, trailing slashes removed:
// "." for an empty path and "/" for one made only of slashes (the base
// name that Go's filepath.Base gives, which the callers' outputs follow).
std::string base_name(std::string_view path);

}  // namespace base
