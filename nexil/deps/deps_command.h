// `nexil deps plan|install`: the installed shell's dependency catalogue
// planned for this distribution (or another), shown against what is
// installed, and installed through the package manager and the shell's
// setup script.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "nexil/deps/catalogue.h"
#include "nexil/deps/system.h"

namespace nexil::deps {

inline constexpr const char* kDepsUsage =
    "Usage: nexil deps plan|install [--distro D] [--no-audio] [--no-toolkit] [--no-screencapture] [--no-fonts] "
    "[--table PATH] [--json] [-y] [--dry-run]";

// What the command works through: the package tools, the directory of the
// shell's setup script (asked only by install) and the two streams it
// prints on. Children that talk to the user get this program's own
// standard streams.
struct DepsServices {
  System system;
  std::function<std::string()> setupDir;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The whole command over the words after `deps`; the exit code.
int runDeps(std::span<const std::string> args, const DepsServices& services);

// The first existing <shell dir>/<parts…> over the installed shell copies
// (the payload directories of this process's environment that hold a
// shell), or the empty text.
std::string installedFile(const std::vector<std::string>& parts);

// Installs what `plan` lacks: package sources and index, repository
// packages, an AUR helper and AUR packages, the due source builds.
// `wanted` says which optional groups are on, for the setup script.
int installPlan(const Plan& plan, const std::map<std::string, bool>& wanted, bool yes, bool dryRun,
                const DepsServices& services);

}  // namespace nexil::deps
