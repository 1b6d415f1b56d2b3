// Whether the compositor a session names answers on its own IPC: one short
// query, bounded, with the session's environment as the query's whole
// environment.
#pragma once

#include <expected>
#include <string>

#include "nexil/session/env.h"

namespace nexil::session {

// Umbriel's socket, when the session lacks it, is derived from the display
// and stays set in `session` for what runs with it later.
std::expected<void, std::string> Probe(Env& session);

}  // namespace nexil::session
