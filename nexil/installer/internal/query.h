// The outside programs the installer asks about the machine (sudo and the
// package managers) answer in English: their refusals and status lines
// are matched as text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.h"

namespace nexil::installer::internal {

// This process's environment with LC_ALL=C in place of any LC_ALL.
std::vector<std::string> cLocale();

// The program's path on PATH.
std::optional<std::string> lookPath(std::string_view name);

// Runs `program args…` in the C locale with nothing on standard input,
// standard output captured and standard error dropped, in a session of its
// own so that the limit takes whatever it started with it. Not started
// (with the reason in `error`) when the program is not on PATH.
base::proc::Result query(std::string_view program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit);

// Ran to the end and exited 0.
bool succeeded(const base::proc::Result& r);

// Runs sudo (`spec.path` set by this) with `args` in the C locale,
// standard input and output as `spec` has them.
base::proc::Result sudo(std::vector<std::string> args, std::chrono::milliseconds limit, base::proc::Spec& spec);

// `sudo ARGS…` answered with exit 0, asking nothing and printing nowhere;
// false without sudo.
bool sudoQuietly(std::vector<std::string> args, std::chrono::milliseconds limit);

// `sudo -n true` exits 0: sudo asks no password now.
bool sudoWithoutPassword();

}  // namespace nexil::installer::internal
