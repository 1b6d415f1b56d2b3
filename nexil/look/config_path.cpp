#include "nexil/look/config_path.h"

#include <sys/stat.h>

#include <cstdlib>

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
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string product = base + "/nexil";
  std::string legacy = base + "/vivid-lattice";
  if (isLink(legacy) && isDir(product)) return product + "/config.json";
  if (isDir(legacy)) return legacy + "/config.json";
  return product + "/config.json";
}

}  // namespace nexil::look
