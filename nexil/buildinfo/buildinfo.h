// The program's own build identity and the comparison of dotted version
// numbers (of this program, hub items, prebuilt parts and outside tools).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::buildinfo {

// The version fixed at build time; "dev" for a build that sets none.
std::string_view Version();
// The commit the build set explicitly; empty by default.
std::string_view Commit();

// The version, or the version followed by " (<7-character commit>)" when the
// build set a commit or recorded the revision it was built from.
std::string String();

// Whether version text a is strictly newer than version text b.
bool Newer(std::string_view a, std::string_view b);

namespace detail {

// The comparable form of a version text: the part before the first "-",
// split at ".", each piece a non-negative integer (0 when it does not read),
// padded with zeros to at least three entries.
std::vector<std::int64_t> versionKey(std::string_view v);

// String() over explicit inputs: `revision` is the recorded revision, used
// only when `commit` is empty.
std::string identity(std::string_view version, std::string_view commit, std::string_view revision);

}  // namespace detail

}  // namespace nexil::buildinfo
