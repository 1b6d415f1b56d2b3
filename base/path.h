// Path texts taken apart without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The last element of a slash-separated path, trailing slashes removed:
// "." for an empty path and "/" for one made only of slashes (the base
// name that Go's filepath.Base gives, which the callers' outputs follow).
std::string base_name(std::string_view path);

// The lexically shortest form of a path, as Go's filepath.Clean gives it:
// repeated slashes, "." and ".." elements resolved by text alone; "." for
// an empty result.
std::string clean_path(std::string_view path);

}  // namespace base
