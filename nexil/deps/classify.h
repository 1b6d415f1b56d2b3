// Which of a list of packages are installed, offered by the configured
// repositories, or nowhere to be found, asked of the distribution's own
// tools; and the setup script's `cli dependency-provider` helper, which
// offers these answers, the distribution and the privileged runner.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/writer.h"
#include "nexil/deps/system.h"

namespace nexil::deps {

struct RepositoryEntry {
  std::string State;   // "installed", "available" or "missing"
  std::string Package; // the name as asked
  bool operator==(const RepositoryEntry &) const = default;
};

// One entry per asked name, in the asked order; only `system.Query` runs.
// A name outside the package-name pattern fails before any query.
std::expected<std::vector<RepositoryEntry>, std::string>
ClassifyRepository(const System &system, const std::string &distribution,
                   const std::vector<std::string> &names);

// `nexil cli dependency-provider --probe | distro | classify DISTRO
// [PACKAGE…] | run MODE MANAGER ARG…`; the exit code.
int Command(std::span<const std::string> args, int input,
            base::proc::Writer &out, base::proc::Writer &err);

} // namespace nexil::deps
