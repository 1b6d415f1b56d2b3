// A directory's entry names, for the writers that walk the user's and the
// payload's directories in a stable order.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace nexil::session::detail {

// The names of a directory's entries in byte order, "." and ".." left
// out; or the errno of opening or reading it.
std::expected<std::vector<std::string>, int> listNames(const std::string& dir);

}  // namespace nexil::session::detail
