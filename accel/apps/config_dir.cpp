#include "accel/apps/config_dir.h"

#include <sys/stat.h>

#include <cstdlib>

namespace accel::apps {

namespace {

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string shell_config_dir() {
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) {
    config = x;
  } else {
    const char* home = std::getenv("HOME");
    config = std::string(home ? home : "") + "/.config";
  }
  std::string legacy = config + "/vivid-lattice";
  std::string own = config + "/nexil";
  // The older name is kept only while it is a real folder beside the new
  // one; a link left by a migration points at the new folder anyway.
  if (is_dir(legacy) && !is_link(legacy) && is_dir(own)) return legacy;
  return own;
}

}  // namespace accel::apps
