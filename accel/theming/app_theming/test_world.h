// What the engine's tests start from: a sandbox HOME whose XDG directories
// and PATH are this process's for the test (the variables that switch
// targets on left unset), and a colours payload at <root>/shell/<tree>/
// colors with its generated directory.
#pragma once

#include <filesystem>
#include <string>

#include "accel/theming/app_theming/paths.h"
#include "tests/testkit/testkit.h"

namespace accel::app_theming {

struct ThemingWorld {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  std::filesystem::path shell, colors, generated;
  Paths paths;

  explicit ThemingWorld(const std::string& tree = "defaults") {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "PATH"})
      env.set(name, box.env.at(name).c_str());
    for (const char* name : {"KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE", "CLAUDE_CONFIG_DIR",
                             "NEXIL_APP_TARGETS_LEGACY"})
      env.set(name, nullptr);
    shell = box.root / "shell";
    colors = shell / tree / "colors";
    generated = box.state / "quickshell/user/generated";
    std::filesystem::create_directories(colors / "targets");
    std::filesystem::create_directories(generated);
    paths = *Paths::create(colors.string());
  }
};

}  // namespace accel::app_theming
