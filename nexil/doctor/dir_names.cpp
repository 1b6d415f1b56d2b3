/*
 * Collects a directory's names and sorts them after closing it, since readdir promises no order.
 */
#include "nexil/doctor/dir_names.h"

#include <dirent.h>

#include <algorithm>
#include <string_view>

namespace nexil::doctor {

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    // The name is copied at once, because the next readdir may overwrite the entry.
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nexil::doctor
