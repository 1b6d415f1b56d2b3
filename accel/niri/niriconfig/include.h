// niri's configuration as niri reads it: the main file with every
// `include "PATH"` line replaced by the text of the files it names, and
// the file-name patterns of those paths matched as Python's glob matches
// them. Neither fails: what cannot be followed contributes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace accel::niriconfig {

// The text of the file at `path` with its includes expanded, each file
// read at most once: `seen` holds the resolved paths already taken and is
// extended. A path relative to the including file is joined to its
// directory; `~` and $NAME / ${NAME} are expanded; glob matches are taken
// in byte order.
std::string flatten(std::string_view path, std::vector<std::string>& seen);

// glob.glob(pattern) without recursion: `*`, `?` and `[…]` within one
// component, hidden names only for a component that starts with ".", a
// pattern without magic kept when the path exists (a dangling link
// counts). In directory order.
std::vector<std::string> glob(std::string_view pattern);

namespace detail {
// The regular expression one glob component must match as a whole.
std::string translate(std::string_view component);
// Whether `name` matches the component; a translation that does not
// compile matches nothing.
bool component_matches(std::string_view component, std::string_view name);
}  // namespace detail

}  // namespace accel::niriconfig
