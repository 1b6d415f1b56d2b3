// Whether a file or folder found in a place others can write to is the
// user's own: what another local user planted there must not be read,
// run or written into as if the user had made it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

namespace base {

enum class Access { Read, Write };

// Who besides the user may read or write what `st` describes, by its
// permission bits: everyone, its group, or nobody. A group of the user's
// own (see own_group) counts as nobody.
enum class Reach { Nobody, Group, Others };
Reach reach(const struct stat& st, Access access);

// "its group can write to it", "others can read it" …; empty for Nobody.
std::string_view reach_words(Reach who, Access access);

// Whether `gid` is the running user's own group: the user's primary group
// in the password database, which no other user has as primary group or
// is listed as a member of. Many desktops give each user such a group and
// umask 002, so its write bit shuts no one out.
bool own_group(gid_t gid);

// Why `st` (from lstat or fstat) is not the user's own: a link, owned by
// another uid than the effective one, or writable by a group other than
// the user's own or by others. Empty when it is the user's own.
std::string_view not_own(const struct stat& st);

}  // namespace base
