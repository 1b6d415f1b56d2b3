// `nexil doctor --fix-abi`: rebuilds Quickshell against the installed Qt,
// the way the user's distribution builds or ships it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"

namespace nexil::doctor {

// Reports to `out` and rebuilds when the installed Quickshell no longer
// matches the installed Qt; 0 when nothing was to do or the rebuild
// removed the mismatch, 1 otherwise. Asks first when standard input and
// output are terminals and `yes` is off; a recipe build that nobody agreed
// to is never started.
int FixABI(const Env& env, bool yes, base::proc::Writer& out);

// How this system rebuilds Quickshell: `description` completes "the fix
// is to ..."; an empty `command` means there is no automatic way. A
// command whose first word is "makepkg" names a recipe repository as its
// second word, for rebuildArch.
struct RepairPlan {
  std::string description;
  std::vector<std::string> command;
};
RepairPlan abiRepairPlan();

// Clones the recipe repository into a private temporary directory, bumps
// its release past the installed package's and builds and installs it with
// makepkg, keeping sudo's credentials fresh meanwhile; the directory goes
// whatever happens.
std::expected<void, Error> rebuildArch(const std::string& recipeURL, bool noConfirm, base::proc::Writer& out);

// The recipe with its `pkgrel=` lines set one step past the installed
// version's release, when it builds that very upstream version; else as
// it was.
std::string bumpRecipe(std::string_view recipe, std::string_view installed);

namespace detail {

inline constexpr std::chrono::seconds kKeepCredentialsEvery{50};

// Waits for the next refresh: false when `stop` came first.
using Tick = std::function<bool(std::stop_token)>;
// Runs `sudo -n -v` at every tick until `stop`, and stops at the first
// refresh that fails: there are no credentials left to keep.
void keepCredentials(std::stop_token stop, const Tick& tick);

}  // namespace detail

}  // namespace nexil::doctor
