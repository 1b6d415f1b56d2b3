// One desktop entry per shell plugin (`nexil __plugin-entries`).
#pragma once

#include <expected>
#include <span>
#include <string>

#include "nexil/session/env.h"

namespace nexil::session {

// Keeps the plugins' desktop entries in step with `args`.
std::expected<void, std::string> SyncPluginEntries(Env& env, std::span<const std::string> args);

}  // namespace nexil::session
