// Path texts taken apart without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The last element of a slash-separated path, trailing slashes removed:
// "." for an empty path and "/" for one made only of slashes (the base
// name that Go's filepath.Base gives, which the callers' outputs follow).
std::string base_name(std::string_view path);

// The directory part of a path, by text: everything before its last
// slash, "." when there is none and "/" for a name just under the root.
std::string dir_name(std::string_view path);

// `name` under `dir`, with one slash between them; `name` alone when `dir`
// is empty. Nothing is cleaned.
std::string join_path(std::string_view dir, std::string_view name);

// The lexically shortest form of a path, as Go's filepath.Clean gives it:
// repeated slashes, "." and ".." elements resolved by text alone; "." for
// an empty result.
std::string clean_path(std::string_view path);

// The path as people are shown it: under the home (base::home_dir) it
// starts with "~/" instead.
std::string home_shortened(std::string_view path);

}  // namespace base
