#include "accel/theming/app_theming/themegen_commands.h"

#include <cstdlib>
#include <string_view>

#include "accel/runtime/pyrt/files.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/vscode/cli.h"
#include "accel/theming/zed/theme.h"
#include "base/output.h"

namespace accel::app_theming {

namespace {

int locked(targets::Target target, std::string_view word, int (*command)(std::span<const std::string>),
           std::span<const std::string> args) {
  const char* home = std::getenv("HOME");
  if (!home) {
    base::err(std::string(word) + ": HOME is unset\n");
    return 1;
  }
  Paths paths;
  paths.home = home;
  paths.generated = generated_dir(paths.home);
  // A first run, before any theming made it, still has a place for the lock.
  if (auto made = pyrt::makedirs(paths.generated); !made) {
    base::err(std::string(word) + ": " + made.error().message + "\n");
    return 1;
  }
  auto held = targets::lock(target, paths);
  if (!held) {
    base::err(std::string(word) + ": " + held.error().text + "\n");
    return 1;
  }
  return command(args);
}

}  // namespace

int vscode_themegen(std::span<const std::string> args) {
  return locked(targets::Target::Editors, "vscode-themegen", vscode::command, args);
}

int zed_themegen(std::span<const std::string> args) {
  return locked(targets::Target::Zed, "zed-themegen", zed::command, args);
}

}  // namespace accel::app_theming
