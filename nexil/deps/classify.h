// Which of a list of packages are installed, offered by the configured
// repositories, or nowhere to be found, asked of the distribution's own
// tools; and the setup script's `cli dependency-provider` helper, which
// offers these answers, the distribution and the privileged runner.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/attached.h"
#include "nexil/deps/system.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

struct RepositoryEntry {
  std::string State;    // "installed", "available" or "missing"
  std::string Package;  // the name as asked
  bool operator==(const RepositoryEntry&) const = default;
};

// A name the package tools may be asked about: an ASCII letter or digit,
// then letters, digits and _.+@:=<>()/- only. Anything else could be
// taken by a tool for an option or a pattern.
bool validPackageName(std::string_view name);

// One entry per asked name, in the asked order (a name asked twice gives
// two); only `system.Query` runs, and none at all when a name is invalid
// ("invalid package name %q"). Distributions: arch, void, fedora, debian,
// ubuntu, aerynos and aerynos-repair.
std::expected<std::vector<RepositoryEntry>, std::string> ClassifyRepository(const System& system,
                                                                            const std::string& distribution,
                                                                            const std::vector<std::string>& names);

// `nexil cli dependency-provider --probe | distro | classify DISTRO
// [PACKAGE…] | run MODE MANAGER ARG…` on `streams` (`run` hands them to
// the package command); the exit code. Ending `ctx` ends a `run`.
int Command(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams);

}  // namespace nexil::deps
