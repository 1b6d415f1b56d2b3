// What the machine has, as the install wizard shows it and decides on, and
// what stands in the shell's way: other shells, bars and daemons, with the
// helper that reports them and switches one of their services off.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace nexil::installer {

struct SystemFacts {
  std::string PrettyName = "Linux";
  std::string Family = "unknown";  // the distribution as the dependency catalogue names it
  std::string Codename;
  bool Fresh = false;
  bool HasConfigs = false;
  bool HasSDDM = false;
  bool SudoWithoutPassword = false;
  bool HasUmbriel = false;
  bool HasJay = false;
  bool HasHyprland = false;
  std::vector<std::string> OtherShells;         // arch only
  std::vector<std::string> QuickshellVariants;  // arch only
};

}  // namespace nexil::installer
