// Whether a file or folder found in a place others can write to is the
// user's own: what another local user planted there must not be read,
// run or written into as if the user had made it.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace base {

// Why `st` (from lstat or fstat) is not the user's own: a link, owned by
// another uid than the effective one, or writable by its group or by
// others. Empty when it is the user's own.
std::string_view not_own(const struct stat& st);

}  // namespace base
