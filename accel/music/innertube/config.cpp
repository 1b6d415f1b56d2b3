#include "accel/music/innertube/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::innertube {

namespace {
std::string variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::utf8::valid(v)) return "";
  return v;
}
}  // namespace

std::string cfg_dir() {
  return base::xdg_dir(variable("XDG_CONFIG_HOME").c_str(), base::home_dir(variable("HOME").c_str()), ".config") +
         "/vivid-lattice";
}

bool promote(const std::string& candidate) {
  int rc = 0;
  do {
    rc = ::chmod(candidate.c_str(), 0600);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  return std::rename(candidate.c_str(), (cfg_dir() + "/yt-cookies.txt").c_str()) == 0;
}

}  // namespace accel::innertube
