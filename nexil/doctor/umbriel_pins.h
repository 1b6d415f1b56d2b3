// The source pins of the Umbriel build and whether the installed build
// matches them. This build does not read them yet: the pins always fail
// to load, which the dependency check reads as a build to redo.
#pragma once

#include <expected>
#include <string>

#include "nexil/doctor/error.h"

namespace nexil::doctor {

struct UmbrielPins {
  std::string commit;
  std::string sha256;
  std::string portalCommit;
  std::string portalSha256;
};

// The pins of the checkout at `repo`.
std::expected<UmbrielPins, Error> LoadUmbrielPins(const std::string& repo);
// The build under `prefix`, recorded under `dataHome`, is the pinned one
// and runs.
bool UmbrielBuildCurrent(const std::string& prefix, const std::string& dataHome, const UmbrielPins& pins);

}  // namespace nexil::doctor
