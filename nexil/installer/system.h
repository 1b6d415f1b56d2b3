// What the machine has, as the install wizard shows it and decides on, and
// what stands in the shell's way: other shells, bars and daemons, with the
// helper that reports them and switches one of their services off.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "nexil/deps/distribution.h"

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

// The distribution detection of the dependency catalogue, on a root
// directory: its family names the distribution.
using DetectDistribution = std::function<std::expected<deps::Distribution, std::string>(const std::string& root)>;

// The facts for the shell configuration directory `confDir`. Never fails:
// a probe that fails counts as false, empty, "unknown" or "Linux".
SystemFacts Detect(const std::string& confDir, const DetectDistribution& detectDistribution);

// The release file (/etc/os-release, else /usr/lib/os-release) as key and
// value, the value without the quotes around it; empty when neither opens.
std::map<std::string, std::string> osRelease();

namespace detail {
// The release file's lines read from `f`: what osRelease gives for it.
std::map<std::string, std::string> readRelease(std::FILE* f);
}  // namespace detail

// Those of `names` that pacman reports installed.
std::vector<std::string> pacmanInstalled(std::span<const std::string> names);

// The other desktop shells' packages, in the order they are looked for.
std::span<const std::string> otherShells();

}  // namespace nexil::installer
