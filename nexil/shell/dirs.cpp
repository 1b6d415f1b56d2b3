/*
 * Turns environment values into candidate payload directories, which need not exist, and
 * separately resolves one directory and tests it for shell.qml.
 */
#include "nexil/shell/dirs.h"

#include <sys/stat.h>

#include "base/xdg.h"
#include "nexil/shell/real_path.h"

namespace nexil::shell {

std::string Getenv(std::string_view name) {
  // A string_view need not end in a null byte, so getenv is given a copy.
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::vector<std::string> ConfigDirsFrom(const Lookup& env) {
  std::vector<std::string> dirs;
  if (std::string v = env("NEXIL_RUNTIME_DIR"); !v.empty()) dirs.push_back(v);
  // Without a home the user's own copy is nowhere; the others still count.
  std::string config = base::xdg_dir_if_home(env("XDG_CONFIG_HOME").c_str(), base::home_dir(env("HOME").c_str()), ".config");
  while (config.size() > 1 && config.back() == '/') config.pop_back();
  if (!config.empty()) dirs.push_back(config + "/quickshell/nexil");
  std::string sys = env("NEXIL_SYSTEM_RUNTIME_DIR");
  // This entry and the next are always added, so the list holds two to four directories.
  dirs.push_back(sys.empty() ? "/usr/local/share/quickshell/nexil" : sys);
  std::string fallback = env("NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR");
  dirs.push_back(fallback.empty() ? "/usr/share/quickshell/nexil" : fallback);
  return dirs;
}

std::optional<std::string> Installed(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  std::optional<std::string> real = realPath(dir);
  if (!real) return std::nullopt;
  std::string resolved = std::move(*real);
  struct stat st {};
  // The root is handled apart so that the path does not become "//shell.qml".
  std::string entry = resolved == "/" ? "/shell.qml" : resolved + "/shell.qml";
  // lstat does not follow the entry, so a dangling link counts.
  if (lstat(entry.c_str(), &st) != 0) return std::nullopt;
  return resolved;
}

}  // namespace nexil::shell
