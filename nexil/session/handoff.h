// The compositor's session handed to the user's service supervisor at
// login: the systemd user manager, turnstile's runit environment, or a
// plain runsvdir that this process becomes. The supervisor starts before
// the compositor and would otherwise never learn the graphical session's
// variables. Roads that end in another program (kbuildsycoca6, runsvdir,
// the polkit agent) replace this process with it and do not return.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/session/env.h"

namespace nexil::session {

// `mode` is "systemd", "turnstile", "runsvdir", or empty to choose by what
// answers.
std::expected<void, std::string> Handoff(Env& env, const std::string& mode);

// The variables a turnstile handoff publishes, in the order it names them.
const std::vector<std::string>& publishedVariables();

// execve(2) of `path` with `argv` and `env.List()`; returns only with the
// reason it could not.
std::string replaceProcess(const std::string& path, const std::vector<std::string>& argv, const Env& env);

}  // namespace nexil::session
