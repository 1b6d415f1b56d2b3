// A run of a compositor's or manager's control program in the session's
// environment, whose failure carries what the program said.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/session/env.h"

namespace nexil::session {

// Runs `program` (found on this process's PATH) with `env`'s List as its
// whole environment, for at most 15 seconds, its standard output and error
// collected together. A failure reads "<program>: <why>: <output trimmed>".
std::expected<void, std::string> runCompositorCommand(const Env& env, std::string_view program,
                                                      const std::vector<std::string>& args);

}  // namespace nexil::session
