// One distribution's package manager driven for a dependency plan: the
// index refresh, the sorting of the plan into what to install, what no
// repository offers, the missing AUR packages and the due source builds,
// the installs, and the check that an install really happened.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nexil/deps/catalogue.h"
#include "nexil/deps/system.h"

namespace nexil::deps {

struct Resolution {
  std::string Err; // the classification's failure; the lists are then empty
  std::vector<std::string> Install; // repository packages to install, each once
  std::vector<std::string>
      Missing; // offered nowhere, and unsatisfiable first choices
  std::vector<std::string> AUR;    // AUR packages not yet installed
  std::vector<std::string> Builds; // build recipes that are due
};

class Manager {
public:
  using InstallOp = std::function<std::expected<void, std::string>(
      const std::vector<std::string> &, bool yes)>;
  using RefreshOp = std::function<std::expected<void, std::string>(bool yes)>;

  Manager(System sys, std::string distro, InstallOp install, RefreshOp refresh)
      : sys(std::move(sys)), distro(std::move(distro)),
        install(std::move(install)), refresh(std::move(refresh)) {}

  const std::string &Distro() const { return distro; }

  std::expected<void, std::string> Refresh(bool yes) const;
  bool HasAURHelper() const;
  // `due` maps a build name to whether it is due; nullptr leaves Builds empty.
  Resolution Resolve(const Plan &plan,
                     const std::map<std::string, bool> *due) const;
  std::expected<void, std::string>
  InstallPackages(bool yes, const Resolution &resolution) const;
  std::expected<void, std::string>
  InstallAUR(bool yes, const Resolution &resolution) const;
  std::expected<void, std::string>
  VerifyPackages(const std::vector<std::string> &names) const;

private:
  System sys;
  std::string distro;
  InstallOp install;
  RefreshOp refresh;
};

// "no package manager for %q" outside the driver table.
std::expected<Manager, std::string> ManagerFor(const std::string &distribution,
                                               System system);

} // namespace nexil::deps
