// Services of the dependency catalogue this build does not have yet. Each
// fails with a message naming what is missing, which its caller treats as
// it treats every failure of that service.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nexil::deps {

// What the release file says of the distribution.
struct Distribution {
  std::string Family = "unknown";
  std::string ID = "unknown";
  std::string Version;
  std::string PrettyName;
  std::string Manager = "unknown";
  std::string Codename;
  bool Immutable = false;
};

// Reads <root>/etc/os-release, else <root>/usr/lib/os-release, into `d`.
std::expected<void, std::string> DetectDistribution(const std::string& root, Distribution& d);

// The packages a distribution needs for a set of optional groups, in
// catalogue order, with the group each belongs to ("core" or optional).
struct Plan {
  std::vector<std::string> Packages;
  std::vector<std::string> AUR;
  std::map<std::string, std::string> Group;
};

// Reads the catalogue at `path` and plans it for `distro` with `wanted`.
std::expected<Plan, std::string> LoadPlan(const std::string& path, const std::string& distro,
                                          const std::set<std::string>& wanted);

// The plan's packages that are not installed yet (to install, missing from
// the repositories, missing from the user repository); none when the
// distribution has no known package manager.
std::expected<std::optional<std::set<std::string>>, std::string> MissingPackages(const std::string& distro,
                                                                                 const Plan& plan);

}  // namespace nexil::deps
