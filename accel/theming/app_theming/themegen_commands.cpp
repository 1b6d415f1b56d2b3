#include "accel/theming/app_theming/themegen_commands.h"

#include <cstdlib>
#include <string_view>

#include "accel/runtime/pyrt/files.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/vscode/cli.h"
#include "accel/theming/zed/theme.h"
#include "base/output.h"
#include "base/xdg.h"

namespace accel::app_theming {

namespace {

int locked(targets::Target target, std::string_view word, int (*command)(std::span<const std::string>),
           std::span<const std::string> args) {
  // Where no lock file can be had (no HOME, a state directory it may not
  // make) the run goes ahead as before; a lock held past the wait stops it.
  const std::string home = base::home_dir();
  if (home.empty()) return command(args);
  Paths paths;
  paths.home = home;
  paths.generated = generated_dir(paths.home);
  if (!pyrt::makedirs(paths.generated)) return command(args);
  auto held = targets::lock(target, paths);
  if (!held && held.error().kind != ErrorKind::Os) {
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
