// The installation environment: where the user's runtime directory and the
// installed shell are, as the install checks and maintenance commands see
// them.
#pragma once

#include <expected>
#include <string>

#include "nexil/doctor/error.h"

namespace nexil::doctor {

// How the installed shell is kept up to date, for the setup script.
struct UpdateContext {
  std::string RepoPath;
  bool RepoFound = false;
  std::string InstallMode;
  std::string UpdateStrategy;
  std::string InstallSource;
  std::string LocalVersion;
};

struct Env {
  // XDG_RUNTIME_DIR of the session environment, else /run/user/<uid>.
  std::string RuntimeHome;
  // The installed shell directory: the first candidate payload directory
  // that holds the shell (NEXIL_RUNTIME_DIR first when set); empty when
  // none does.
  std::string RuntimeDir;

  // The update context of a payload directory. Not built yet: fails.
  std::expected<UpdateContext, Error> ResolveUpdateContext(const std::string& payload) const;
};

// Never fails.
Env NewEnv();

}  // namespace nexil::doctor
