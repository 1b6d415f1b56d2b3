/*
 * Finds the shell's directory from the environment: a NEXIL_SHELL that is not empty is returned as
 * it stands, otherwise a fixed folder below the user's configuration directory.
 */
#include "accel/session/prewarm/shell_dir.h"

#include <cstdlib>
#include <string_view>

#include "base/xdg.h"

namespace accel::prewarm {

namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string shell_dir() {
  if (const std::string_view shell = env("NEXIL_SHELL"); !shell.empty()) return std::string(shell);
  return base::xdg_dir(std::getenv("XDG_CONFIG_HOME"), base::home_dir(), ".config") + "/quickshell/nexil";
}

}  // namespace accel::prewarm
