// The Chromium-family browsers: where each installed one keeps its managed
// policies and its profiles, the one-time privileged preparation of the
// system policy folders, and the `chrome` target that colours the
// browsers' frames through a policy file and sets their light or dark
// scheme in each stopped browser's preferences.
#pragma once

#include <string>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::chrome_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

struct Browser {
  std::string policy_dir;  // its managed-policy folder, maybe shared
  std::string user_data;   // the folder that holds its profiles
  bool operator==(const Browser&) const = default;
};

// The browsers found through their commands on PATH, in a fixed order,
// then those installed as Flatpak apps (user before system installation).
// Nothing is created; an empty list means no browser.
std::vector<Browser> browsers(const Paths& paths);

// Makes the system policy folders in `dirs` usable: where a folder is
// missing or closed to this user, one privileged step (sudo -n, else
// pkexec in a graphical session) creates it and in it only this user's
// own vl-theme.json. A refusal is remembered in
// <generated>/chrome-policy.declined, logged and announced, and is no
// error; the same set of folders is not asked for again.
// "unexpected Chromium policy directory" for a folder that is not one of
// the known system policy folders.
Result<void> prepare_policy_dirs(const std::string& generated, const std::vector<std::string>& dirs);

// The `chrome` target.
Result<void> chrome(const Paths& paths, const Json& config);

}  // namespace accel::chrome_target
