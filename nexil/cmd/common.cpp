/*
 * Path helpers that work on the text of a path; only a relative one needs the working directory.
 */
#include "nexil/cmd/common.h"

#include <unistd.h>

#include "nexil/shell/instance_lock.h"

namespace nexil::cmd {

std::string absPath(const std::string& p, bool* ok) {
  if (ok) *ok = true;
  if (!p.empty() && p.front() == '/') return shell::cleanPath(p);
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) {
    if (ok) *ok = false;
    return "";
  }
  return shell::cleanPath(std::string(buf) + "/" + p);
}

std::string dirName(const std::string& p) {
  size_t slash = p.rfind('/');
  // Keeping the slash makes "/x" give "/", not an empty string.
  if (slash == std::string::npos) return ".";
  return shell::cleanPath(p.substr(0, slash + 1));
}

}  // namespace nexil::cmd
