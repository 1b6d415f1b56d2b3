// Services of the package managers this build does not have yet. Each
// fails with a message naming what is missing, which its caller treats as
// it treats every failure of that service.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>

#include "nexil/deps/catalogue.h"

namespace nexil::deps {

// The plan's packages that are not installed yet (to install, missing from
// the repositories, missing from the user repository); none when the
// distribution has no known package manager.
std::expected<std::optional<std::set<std::string>>, std::string> MissingPackages(const std::string& distro,
                                                                                 const Plan& plan);

}  // namespace nexil::deps
