// How the payload's commands find the programs they run and word a child
// that did not succeed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/proc.h"

namespace nexil::payload::internal {

// The program `name` on PATH, or the words of a failed lookup.
std::expected<std::string, std::string> program(std::string_view name);

// Why a child did not succeed: "fork/exec PATH: ..." when it never
// started, else how it ended ("exit status 23", "signal: killed").
std::string childFailure(const base::proc::Spec& spec, const base::proc::Result& r);

}  // namespace nexil::payload::internal
