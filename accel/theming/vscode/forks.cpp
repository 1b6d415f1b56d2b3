/*
 * Looks up an editor by its key in the fork table and builds its paths from the environment, which
 * is read afresh on each call. Nothing here touches the disk, so a returned path may not exist.
 */
#include "accel/theming/vscode/forks.h"

#include <stdlib.h>

#include "accel/theming/vscode/files.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::vscode {

namespace {

std::string env(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr || !base::utf8::valid(v)) return {};
  return v;
}

}  // namespace

std::optional<std::string> fork_name(std::string_view key) {
  for (const Fork& f : kForks)
    if (f.key == key) return std::string(f.name);
  return std::nullopt;
}

std::string get_extensions_dir(std::string_view key) {
  std::string relative = "." + std::string(key) + "/extensions";
  // A table row overrides the guess made from the key: "code" gives .vscode/extensions, not
  // .code/extensions.
  for (const Fork& f : kForks)
    if (f.key == key) relative = f.extensions_dir;
  return join({base::need_home(env("HOME").c_str()), relative});
}

std::string get_settings_path(std::string_view name) {
  const std::string config = base::xdg_dir(env("XDG_CONFIG_HOME").c_str(), base::home_dir(env("HOME").c_str()), ".config");
  return join({config, name, "User", "settings.json"});
}

}  // namespace accel::vscode
