// Small questions about the shell's unit that the user-unit operations and
// the checks share: its name, what a unit file sets as its kill mode, what
// the manager shows of nexil.service and holds as its environment, and
// whether a path is the Nix store's rather than the user's.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/doctor/helpers.h"

namespace nexil::doctor {

inline constexpr std::string_view kUnit = "nexil.service";
// The install mode of a unit the distribution's package provides.
inline constexpr std::string_view kPackageManaged = "package-managed";

// The trimmed value of the file's last KillMode= line; "control-group"
// when none sets it; empty when the file cannot be read.
std::string unitKillMode(const std::string& path);

// `systemctl --user show -p <property> [--value] nexil.service` within 5 s,
// its exit status ignored: with `valueOnly` the printed text, else what
// follows the first "=" (empty when there is none); trailing line feeds
// dropped either way.
std::string systemdShow(const std::string& property, bool valueOnly);

// Several properties of nexil.service in one query, each as systemdShow
// would give it without `valueOnly`; a property the manager did not print
// is empty.
std::map<std::string, std::string> systemdShowAll(const std::vector<std::string>& properties);

// `systemctl --user show-environment` within 5 s: the user manager's
// environment, one NAME=value a line.
RunResult managerEnvironment();

// A symbolic link whose fully resolved path lies in the Nix store.
bool nixStoreLink(const std::string& path);

}  // namespace nexil::doctor
