// The runit road of restart verification: the log reader that finds the
// supervised shell's own runtime and asks it for the log of that instance.
// Restarting and watching is Runit::restartAndVerify (runit.h).
#pragma once

#include <expected>
#include <string>

#include "nexil/session/env.h"
#include "nexil/session/runit.h"

namespace nexil::session {

// The log the shell instance with this pid has printed, read through the
// instance's own runtime (3 s within the deadline). It must belong to the
// same runtime directory as `env` and be indexed as an instance of an
// installed shell.
std::expected<std::string, std::string> runitInstanceLog(Deadline deadline, const Env& env, int pid);

}  // namespace nexil::session
