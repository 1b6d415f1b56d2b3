// Putting the launcher copy and the user unit back with a rolled-back
// runtime. Only files that are still exactly what the installed runtime
// made of them in a copy install are taken back; a launcher or unit the
// user replaced, or a link install's, stays theirs. Everything is read
// before the runtime is replaced and written only after, each file once
// more checked to be as it was read.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace nexil::session {

// The planned replacements; runs them in order and stops at the first
// failure. Must run in the process that prepared it.
using IntegrationRollback = std::function<std::expected<void, std::string>()>;

// `installed` is the runtime in place now, `replacement` the one that
// takes its place; BIN holds the launcher, `config` the user unit under
// systemd/user, `runtimeDir` the session's (for the user manager).
std::expected<IntegrationRollback, std::string> PrepareCopyIntegrationRollback(const std::string& installed,
                                                                             const std::string& replacement,
                                                                             const std::string& bin,
                                                                             const std::string& config,
                                                                             const std::string& runtimeDir);

}  // namespace nexil::session
