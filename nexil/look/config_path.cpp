/*
 * Picks the path of config.json afresh on each call from what the two candidate directories are on
 * disk, and creates neither.
 */
#include "nexil/look/config_path.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/xdg.h"

namespace nexil::look {

namespace {

bool isDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string ConfigPath() {
  std::string config = base::xdg_dir("XDG_CONFIG_HOME");
  while (config.size() > 1 && config.back() == '/') config.pop_back();
  std::string product = config + "/nexil";
  std::string legacy = config + "/vivid-lattice";
  // Comes before the plain legacy test because isDir follows links and would take a link for the
  // directory itself.
  if (isLink(legacy) && isDir(product)) return product + "/config.json";
  if (isDir(legacy)) return legacy + "/config.json";
  return product + "/config.json";
}

}  // namespace nexil::look
