#include "base/xdg.h"

#include <cstdlib>

#include "base/path.h"

namespace base {

std::string_view xdg_default(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"XDG_CONFIG_HOME", ".config"}, {"XDG_STATE_HOME", ".local/state"}, {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CACHE_HOME", ".cache"},   {"XDG_BIN_HOME", ".local/bin"},
  };
  for (auto [variable, rel] : kDefaults)
    if (variable == name) return rel;
  return {};
}

std::string xdg_dir(const char* value, std::string_view home, std::string_view fallback) {
  if (value && value[0] == '/') return value;
  if (fallback.empty()) return {};
  return join_path(home, fallback);
}

std::string xdg_dir(std::string_view name) {
  const std::string key(name);
  const char* home = std::getenv("HOME");
  return xdg_dir(std::getenv(key.c_str()), home ? home : "", xdg_default(name));
}

}  // namespace base
