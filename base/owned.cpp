#include "base/owned.h"

#include <unistd.h>

namespace base {

std::string_view not_own(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  if ((st.st_mode & 022) != 0) return "others can write to it";
  return {};
}

}  // namespace base
